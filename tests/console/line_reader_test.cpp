// The console's input on its own: the line buffer, plain reading from a pipe, and the editor on
// a pseudo-terminal in this process.
#include "line_reader.h"

#include <gtest/gtest.h>
#include <histedit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using rail::console::Input;
using rail::console::InterruptPipe;
using rail::console::LineBuffer;
using rail::console::LineReader;

// Every complete line, then the rest, of `text` fed to a LineBuffer in pieces of `piece` bytes.
std::vector<std::string> lines_of(const std::string& text, std::size_t piece) {
    LineBuffer buffer;
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        buffer.append(text.data() + at, std::min(piece, text.size() - at));
        while (buffer.next_line(line))
            lines.push_back(line);
    }
    if (buffer.rest(line))
        lines.push_back("(rest) " + line);
    return lines;
}

TEST(LineBuffer, SplitsAtEachLineBreakHoweverTheBytesArrive) {
    const std::string text = "IDN\nKZT U01\r\n\n\rA\rB\r\n\r\nlast";
    const std::vector<std::string> expected = {"IDN", "KZT U01", "", "\rA\rB", "", "(rest) last"};
    for (std::size_t piece = 1; piece <= text.size(); ++piece)
        EXPECT_EQ(lines_of(text, piece), expected) << "pieces of " << piece << " bytes";
}

TEST(LineBuffer, KeepsLongLinesAndManyLinesWhole) {
    std::string long_line(3'000'000, 'x');
    for (std::size_t i = 0; i < long_line.size(); i += 997)
        long_line[i] = static_cast<char>('a' + i % 26);
    std::string many;
    std::vector<std::string> expected = {"first", long_line};
    for (int i = 0; i < 20'000; ++i) {
        many += "KZT SET01 " + std::to_string(i) + "\n";
        expected.push_back("KZT SET01 " + std::to_string(i));
    }
    const std::string text = "first\n" + long_line + "\r\n" + many;
    for (const std::size_t piece : {4096u, 65536u, 12345u})
        EXPECT_EQ(lines_of(text, piece), expected) << "pieces of " << piece << " bytes";
}

// A pipe as standard input and a temporary file as standard output.
class PlainReading : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        in_ = fdopen(fds[0], "r");
        writer_ = fds[1];
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
    }
    void TearDown() override {
        std::fclose(in_);
        std::fclose(out_);
        if (writer_ >= 0)
            ::close(writer_);
    }
    void type(const std::string& text) {
        ASSERT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void end_input() {
        ::close(writer_);
        writer_ = -1;
    }
    std::string shown() {
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        for (int c = std::fgetc(out_); c != EOF; c = std::fgetc(out_))
            text += static_cast<char>(c);
        return text;
    }

    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    int writer_ = -1;
    InterruptPipe interrupt_;
};

TEST_F(PlainReading, ShowsThePromptsAsTheyAreAndReadsToTheEnd) {
    LineReader reader(in_, out_, interrupt_);
    ASSERT_FALSE(reader.editing());
    type("IDN\r\nKZT U01\nlast");
    end_input();

    std::string line;
    EXPECT_EQ(reader.read_line("Select port number: ", line), Input::Line);
    EXPECT_EQ(line, "IDN");
    EXPECT_EQ(reader.read_line("> ", line), Input::Line);
    EXPECT_EQ(line, "KZT U01");
    EXPECT_EQ(reader.read_line("> ", line), Input::Line);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(reader.read_line("> ", line), Input::End);
    EXPECT_EQ(shown(), "Select port number: > > > ");
}

TEST_F(PlainReading, CtrlCEndsTheWaitOnceAndReadingGoesOn) {
    LineReader reader(in_, out_, interrupt_);
    std::thread presser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::raise(SIGINT);
    });
    std::string line;
    EXPECT_EQ(reader.read_line("> ", line), Input::Interrupt);
    presser.join();

    type("IDN\n");
    EXPECT_EQ(reader.read_line("> ", line), Input::Line) << "the interrupt was taken";
    EXPECT_EQ(line, "IDN");
}

// The editor in this process on a pseudo-terminal; keys are typed from another thread once the
// prompt is drawn (the editor has the terminal then). One editor serves the whole suite: libedit
// loses a few bytes each time it is started again in a process (railconsole starts it once).
class EditorReading : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK); // see Typist
        in_ = fdopen(slave_, "r");
        out_ = fdopen(dup(slave_), "w");
        interrupt_ = new InterruptPipe;
        reader_ = new LineReader(in_, out_, *interrupt_);
    }
    static void TearDownTestSuite() {
        delete reader_;
        delete interrupt_;
        std::fclose(in_);
        std::fclose(out_);
        ::close(master_);
    }
    void SetUp() override { reader_->forget(); }

    // Types `keys`, `piece` bytes a write, once `prompt` was drawn, and reads what the editor
    // shows until join(): an editor that echoes a long line stops reading once nobody reads
    // what it shows.
    class Typist {
      public:
        Typist(std::string prompt, std::string keys, std::size_t piece)
            : thread_([this, prompt = std::move(prompt), keys = std::move(keys), piece] {
                  type(prompt, keys, piece);
              }) {}
        ~Typist() { join(); }
        Typist(const Typist&) = delete;
        Typist& operator=(const Typist&) = delete;

        void join() {
            done_ = true;
            if (thread_.joinable())
                thread_.join();
        }

      private:
        void type(const std::string& prompt, std::string_view keys, std::size_t piece) {
            std::string shown;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            std::string_view nothing;
            while (shown.find(prompt) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                exchange(shown, nothing, piece);
            while (!done_)
                exchange(shown, keys, piece);
        }
        // Reads what is shown and writes the next piece of `keys` as the terminal allows.
        static void exchange(std::string& shown, std::string_view& keys, std::size_t piece) {
            pollfd fd{master_, static_cast<short>(POLLIN | (keys.empty() ? 0 : POLLOUT)), 0};
            if (poll(&fd, 1, 10) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0)
                shown.append(buffer, static_cast<std::size_t>(n));
            if ((fd.revents & POLLOUT) != 0) {
                const ssize_t written = ::write(master_, keys.data(), std::min(piece, keys.size()));
                if (written > 0)
                    keys.remove_prefix(static_cast<std::size_t>(written));
            }
        }

        std::atomic<bool> done_{false};
        std::thread thread_;
    };

    static std::unique_ptr<Typist> type_after(std::string prompt, std::string keys,
                                              std::size_t piece = SIZE_MAX) {
        return std::make_unique<Typist>(std::move(prompt), std::move(keys), piece);
    }

    static inline int master_ = -1;
    static inline int slave_ = -1;
    static inline std::FILE* in_ = nullptr;
    static inline std::FILE* out_ = nullptr;
    static inline InterruptPipe* interrupt_ = nullptr;
    static inline LineReader* reader_ = nullptr;
};

TEST_F(EditorReading, EditsRecallsAndEndsOnCtrlDAtAnEmptyLine) {
    LineReader& reader = *reader_;
    ASSERT_TRUE(reader.editing());
    std::string line;

    auto typist = type_after("> ", "KZT SET03 150\r");
    EXPECT_EQ(reader.read_line("> ", line), Input::Line);
    typist->join();
    EXPECT_EQ(line, "KZT SET03 150");
    reader.remember(line);

    typist = type_after("> ", "\x1b[A\x1b[D\x7f"
                              "6\r"); // Up, Left, Backspace, 6, Enter
    EXPECT_EQ(reader.read_line("> ", line), Input::Line);
    typist->join();
    EXPECT_EQ(line, "KZT SET03 160");

    typist = type_after("> ", "\x04"); // Ctrl+D
    EXPECT_EQ(reader.read_line("> ", line), Input::End);
    typist->join();
}

// Lines of any length, at the port question and at the command prompt, typed one key at a
// time or pasted at once, come out whole and exactly.
TEST_F(EditorReading, LongLinesComeOutWholeAtBothPrompts) {
    std::string line;
    for (const std::size_t length : {1u, 1023u, 1024u, 1030u, 4097u, 5000u, 100'000u}) {
        std::string typed;
        for (std::size_t i = 0; i < length; ++i)
            typed += i % 5 == 4 ? ' ' : static_cast<char>('a' + (i * 7 + i / 26) % 26);
        for (const char* prompt : {"Select port number: ", "> "}) {
            for (const std::size_t piece : {std::size_t{1}, SIZE_MAX}) {
                SCOPED_TRACE(std::to_string(length) + " characters at \"" + prompt + "\", " +
                             (piece == 1 ? "typed" : "pasted"));
                auto typist = type_after(prompt, typed + "\r", piece);
                EXPECT_EQ(reader_->read_line(prompt, line), Input::Line);
                typist->join();
                EXPECT_EQ(line, typed);
                reader_->remember(line);
            }
        }
    }
}

// The key binding that the end-to-end test puts into the rc files really binds the key when
// libedit reads it, so that test shows that railconsole does not read them.
TEST(EditorConfiguration, TheRcFileBindingOfTheEndToEndTestWorksWhenRead) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* in = fdopen(slave, "r");
    std::FILE* out = fdopen(dup(slave), "w");
    EditLine* editor = el_init("test", in, out, stderr);
    ASSERT_NE(editor, nullptr);
    el_set(editor, EL_EDITOR, "emacs");
    const std::filesystem::path rc_file =
        std::filesystem::temp_directory_path() / ("railconsole-editrc-" + std::to_string(getpid()));
    std::ofstream(rc_file) << "bind z ed-delete-prev-char\n";
    EXPECT_EQ(el_source(editor, rc_file.c_str()), 0);
    std::filesystem::remove(rc_file);

    const std::string keys = "KZT z\r";
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    int count = 0;
    const char* line = el_gets(editor, &count);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line, static_cast<std::size_t>(count)), "KZT\n");

    el_end(editor);
    std::fclose(in);
    std::fclose(out);
    ::close(master);
}

} // namespace
