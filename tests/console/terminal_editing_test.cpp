// railconsole on a terminal: the built program on a pseudo-terminal, keys typed as a terminal
// sends them, the device a simulator whose received bytes show what was really sent.
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "scratch_directory.h"
#include "tmux_terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::answers;
using rail::test::ConsoleOptions;
using rail::test::ConsoleProcess;
using rail::test::identification;
using rail::test::Outcome;
using rail::test::paste_marks_off;
using rail::test::paste_marks_on;
using rail::test::run_console;
using rail::test::same_terminal_mode;
using rail::test::TmuxTerminal;

const std::string enter = "\r";
const std::string up = "\x1b[A";
const std::string left = "\x1b[D";
const std::string backspace = "\x7f";
const std::string ctrl_c = "\x03";
const std::string ctrl_d = "\x04";
const std::string ctrl_r = "\x12";
const std::string ctrl_v = "\x16";
const std::string ctrl_z = "\x1a";
const std::string tab = "\t";

const std::string port_question = "Select port number: ";
const std::string command_prompt = "> ";
// The prompt as it starts a line; the editor's redraw of a line starts with "\r> ".
const std::string new_prompt = "\n> ";
// True when the terminal's bracketed paste was turned on and is off again.
bool paste_marks_off_at_the_end(const std::string& out) {
    const std::size_t on = out.rfind(paste_marks_on);
    const std::size_t off = out.rfind(paste_marks_off);
    return on != std::string::npos && off != std::string::npos && off > on;
}

// A terminal whose mode is not what libedit restores on its own (it turns ECHOCTL on), so a
// program that relied on that would leave it changed.
termios unusual_terminal_mode() {
    termios mode = rail::test::new_terminal_mode();
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    return mode;
}

// railconsole on a terminal, connected to `device` and waiting at its first "> ".
class Session {
  public:
    explicit Session(PtySimulator& device, std::vector<std::string> environment = {})
        : console_(ConsoleOptions{true, std::move(environment), unusual_terminal_mode()}) {
        EXPECT_TRUE(console_.wait_for_next(port_question)) << console_.out();
        console_.type(device.port_name() + enter);
        EXPECT_TRUE(console_.wait_for_next(new_prompt)) << console_.out();
    }

    // Types `keys` (ending with Enter) and waits for the next prompt.
    void send(const std::string& keys) {
        console_.type(keys);
        EXPECT_TRUE(console_.wait_for_next(new_prompt)) << console_.out();
    }

    // Ctrl+D at the prompt: the end of input.
    Outcome end() {
        console_.type(ctrl_d);
        return console_.finish();
    }

    ConsoleProcess& console() { return console_; }

  private:
    ConsoleProcess console_;
};

class ConsoleEditing : public ::testing::TestWithParam<const char*> {
  protected:
    std::vector<std::string> terminal_type() const { return {std::string("TERM=") + GetParam()}; }
};

TEST_P(ConsoleEditing, UpAndEnterSendsTheCommandAgain) {
    PtySimulator device(answers({{"IDN", identification}, {"KZT U01", {"1.5\r", 0ms, false}}}));
    Session session(device, terminal_type());

    session.send("KZT U01" + enter);
    session.send(up + enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT U01\rKZT U01\r");
    EXPECT_EQ(run.status, 0);
}

TEST_P(ConsoleEditing, AnEditedCommandIsSentAsShown) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device, terminal_type());

    session.send("KZT SET03 150" + enter);
    session.send(up + left + backspace + "6" + enter); // 150 -> 10 -> 160
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT SET03 150\rKZT SET03 160\r");
    EXPECT_EQ(run.status, 0);
}

TEST_P(ConsoleEditing, HistoryHoldsEachCommandOnceAndNoEmptyLineNorPortReply) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device, terminal_type());

    session.send(up + enter); // nothing to recall yet: the port typed before is not a command
    for (const std::string command : {"KZT A", "KZT B", "KZT B", ""})
        session.send(command + enter);
    session.send(up + up + enter); // KZT B once, then KZT A
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\r\rKZT A\rKZT B\rKZT B\r\rKZT A\r");
    EXPECT_EQ(run.status, 0);
}

TEST_P(ConsoleEditing, ThePortQuestionEditsAndRecallsTheLastReply) {
    PtySimulator device(answers({{"IDN", identification}}));
    ConsoleProcess console(ConsoleOptions{true, terminal_type(), std::nullopt});
    ASSERT_TRUE(console.wait_for_next(port_question));

    console.type(device.port_name() + "x" + enter);
    ASSERT_TRUE(console.wait_for_next("Invalid port name!")) << console.out();
    ASSERT_TRUE(console.wait_for_next(port_question)) << console.out();
    console.type(up + backspace + enter);
    ASSERT_TRUE(console.wait_for_next("Connected to: KZT 10 4 u")) << console.out();
    ASSERT_TRUE(console.wait_for_next(new_prompt));
    console.type(ctrl_d);
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\r");
    EXPECT_EQ(run.status, 0);
}

TEST_P(ConsoleEditing, EnterEndsASearchAndSendsTheFoundLineOnce) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device, terminal_type());

    session.send("KZT A1" + enter);
    session.send("KZT B2" + enter);
    session.send(ctrl_r + "A" + enter); // finds KZT A1
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT A1\rKZT B2\rKZT A1\r");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(, ConsoleEditing, ::testing::Values("xterm", "dumb"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ConsoleOnATerminal, CtrlCWithHalfALineTypedSendsNothingAndRestoresTheTerminal) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT SE");
    ASSERT_TRUE(console.wait_for_next("KZT SE")) << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    console.type(ctrl_c);
    const Outcome run = console.finish();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.raw(), "IDN\r");
    ASSERT_TRUE(run.terminal_mode.has_value());
    EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
}

// Every way the program can end while the terminal is its input: the terminal's mode
// afterwards is the mode it had before.
TEST(ConsoleOnATerminal, EveryWayOutRestoresTheTerminalMode) {
    struct WayOut {
        const char* name;
        std::function<void(ConsoleProcess&, PtySimulator&)> take;
        int status;
    };
    // Reaches the command prompt; the terminal is the editor's while it waits there.
    const auto at_prompt = [](ConsoleProcess& console, PtySimulator& device) {
        ASSERT_TRUE(console.wait_for_next(port_question));
        console.type(device.port_name() + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
        EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    };
    const auto at_question = [](ConsoleProcess& console, PtySimulator&) {
        ASSERT_TRUE(console.wait_for_next(port_question));
        EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    };
    // Reaches a place with `reach`, then types `keys`.
    const auto keys_at = [](auto reach, std::string keys) {
        return [reach, keys](ConsoleProcess& console, PtySimulator& device) {
            reach(console, device);
            console.type(keys);
        };
    };
    const auto signal_at_prompt = [at_prompt](int signal_number) {
        return [at_prompt, signal_number](ConsoleProcess& console, PtySimulator& device) {
            at_prompt(console, device);
            console.signal(signal_number);
        };
    };
    const WayOut ways_out[] = {
        {"end of input at the prompt", keys_at(at_prompt, ctrl_d), 0},
        {"end of input at the port question", keys_at(at_question, ctrl_d), 1},
        {"Ctrl+C at the port question", keys_at(at_question, ctrl_c), 130},
        {"Ctrl+C at the prompt", keys_at(at_prompt, ctrl_c), 0},
        {"Ctrl+C during an exchange",
         [at_prompt](ConsoleProcess& console, PtySimulator& device) {
             at_prompt(console, device);
             console.type("KZT SLOW" + enter);
             ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
             console.type(ctrl_c);
         },
         0},
        {"the device is gone", keys_at(at_prompt, "KZT OFF" + enter), 1},
        {"failed identification",
         [](ConsoleProcess& console, PtySimulator& device) {
             ASSERT_TRUE(console.wait_for_next(port_question));
             device.set_responder(answers({})); // a silent device
             console.type(device.port_name() + enter);
             ASSERT_TRUE(console.wait_for_next("Press Enter to exit.")) << console.out();
             console.type(enter);
         },
         1},
        {"SIGTERM at the prompt", signal_at_prompt(SIGTERM), 128 + SIGTERM},
        {"SIGHUP at the prompt", signal_at_prompt(SIGHUP), 128 + SIGHUP},
        {"SIGQUIT at the prompt", signal_at_prompt(SIGQUIT), 128 + SIGQUIT},
        {"a fatal error (SIGABRT) at the prompt", signal_at_prompt(SIGABRT), 128 + SIGABRT},
    };
    for (const WayOut& way_out : ways_out) {
        SCOPED_TRACE(way_out.name);
        PtySimulator device(answers({{"IDN", identification},
                                     {"KZT SLOW", Reply{"1.5\r", 2000ms, false}},
                                     {"KZT OFF", Reply{"", 0ms, true}}}));
        ConsoleProcess console(ConsoleOptions{true, {}, unusual_terminal_mode()});

        way_out.take(console, device);
        const Outcome run = console.finish();

        EXPECT_EQ(run.status, way_out.status) << run.out;
        EXPECT_TRUE(paste_marks_off_at_the_end(run.out)) << run.out;
        ASSERT_TRUE(run.terminal_mode.has_value());
        EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()))
            << "local flags now " << std::oct << run.terminal_mode->c_lflag << ", before "
            << console.start_mode().c_lflag;
    }
}

// Ctrl+Z at a shell: the terminal is the shell's while the program is stopped, and `fg` gives
// the editor the terminal and the half-typed line back.
TEST(ConsoleOnATerminal, CtrlZHandsTheTerminalBackAndFgTakesItAgain) {
    PtySimulator device(answers({{"IDN", identification}}));
    ConsoleOptions options{true, {}, unusual_terminal_mode()};
    options.job_control = true;
    ConsoleProcess console(options);
    ASSERT_TRUE(console.wait_for_next(port_question));
    console.type(device.port_name() + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
    console.type("KZT SE");
    ASSERT_TRUE(console.wait_for_next("KZT SE"));

    console.type("\x1a"); // Ctrl+Z
    ASSERT_TRUE(console.wait_until_stopped());
    EXPECT_TRUE(same_terminal_mode(console.terminal_mode(), console.start_mode()));
    ASSERT_TRUE(console.wait_for_next(paste_marks_off)) << "the shell gets its paste mode back";
    console.signal(SIGCONT); // what `fg` sends
    ASSERT_TRUE(console.wait_for_next(paste_marks_on)) << console.out();
    ASSERT_TRUE(console.wait_for_next("> KZT SE")) << "the line is drawn again: " << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    console.type("ND" + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
    console.type(ctrl_d);
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\rKZT SEND\r");
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.terminal_mode.has_value());
    EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
}

// Ctrl+Z while an exchange runs: the terminal is the shell's while the program is stopped, and
// after `fg` the exchange goes on and its answer is shown.
TEST(ConsoleOnATerminal, CtrlZDuringAnExchangeHandsTheTerminalBackAndTheExchangeGoesOn) {
    PtySimulator device(
        answers({{"IDN", identification}, {"KZT SLOW", Reply{"1.5\r", 250ms, false}}}));
    ConsoleOptions options{true, {}, unusual_terminal_mode()};
    options.job_control = true;
    ConsoleProcess console(options);
    ASSERT_TRUE(console.wait_for_next(port_question));
    console.type(device.port_name() + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();

    console.type("KZT SLOW" + enter);
    ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
    console.type(ctrl_z);
    ASSERT_TRUE(console.wait_until_stopped());
    EXPECT_TRUE(same_terminal_mode(console.terminal_mode(), console.start_mode()));
    console.signal(SIGCONT); // what `fg` sends
    ASSERT_TRUE(console.wait_for_next("1.5\r\n> ")) << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & (ECHO | ICANON), 0u) << "the editor's again";
    console.type(ctrl_d);
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\rKZT SLOW\r");
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.terminal_mode.has_value());
    EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
}

// Without a shell that could continue it, the system drops the stop: editing goes on in the
// editor's mode.
TEST(ConsoleOnATerminal, CtrlZWithoutAShellLeavesTheEditorItsTerminal) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT SE");
    ASSERT_TRUE(console.wait_for_next("KZT SE")); // read: Ctrl+Z drops keys not yet read
    console.type("\x1a"
                 "N"); // Ctrl+Z, then a key
    ASSERT_TRUE(console.wait_for_next("N")) << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    session.send("D" + enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT SEND\r");
    EXPECT_EQ(run.status, 0);
}

// Resizing the window (SIGWINCH) neither disturbs the line being typed nor cuts an exchange
// short, which a handled signal would (the link takes an interrupted wait for Ctrl+C).
TEST(ConsoleOnATerminal, AResizedWindowChangesNothing) {
    PtySimulator device(
        answers({{"IDN", identification}, {"KZT U01", Reply{"1.5\r", 150ms, false}}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT U0");
    ASSERT_TRUE(console.wait_for_next("KZT U0"));
    console.signal(SIGWINCH);
    console.type("1" + enter);
    ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
    console.signal(SIGWINCH); // while the answer is awaited
    ASSERT_TRUE(console.wait_for_next("1.5\r\n> ")) << console.out();
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT U01\r");
    EXPECT_EQ(run.status, 0);
}

// What the terminal shows is what the pipes carry, with the typed lines echoed where they
// were typed: the editor adds nothing to plain typing.
TEST(ConsoleOnATerminal, ShowsTheSameTranscriptAsOnPipes) {
    PtySimulator device; // a 16-channel bipolar 500 V device named KZSIM
    const std::vector<std::string> typed = {device.port_name(), "IDN",           "KZSIM SET01 0.3",
                                            "KZSIM U01",        "KZSIM SET99 1", ""};
    std::string piped;
    for (const std::string& line : typed)
        piped += line + "\n";
    const std::string pipe_out = run_console(piped).out;
    device.clear();

    ConsoleProcess console(true);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        ASSERT_TRUE(console.wait_for_next(i == 0 ? port_question : command_prompt))
            << console.out();
        console.type(typed[i] + enter);
    }
    ASSERT_TRUE(console.wait_for_next(command_prompt));
    console.type(ctrl_d);
    const Outcome run = console.finish();

    std::string expected;
    std::size_t from = 0;
    for (const std::string& line : typed) {
        const std::string& prompt = &line == &typed.front() ? port_question : command_prompt;
        const std::size_t at = pipe_out.find(prompt, from);
        ASSERT_NE(at, std::string::npos) << pipe_out;
        expected += pipe_out.substr(from, at + prompt.size() - from) + line + "\n";
        from = at + prompt.size();
    }
    expected += pipe_out.substr(from);
    std::string on_terminal;
    for (const char c : expected)
        on_terminal += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Besides, the terminal marks pastes from the first prompt until the end.
    std::string shown = run.out;
    const std::size_t marks_on = shown.find(paste_marks_on);
    ASSERT_NE(marks_on, std::string::npos) << run.out;
    shown.erase(marks_on, paste_marks_on.size());
    const std::size_t marks_off = shown.find(paste_marks_off);
    ASSERT_NE(marks_off, std::string::npos) << run.out;
    shown.erase(marks_off, paste_marks_off.size());
    EXPECT_EQ(shown, on_terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.raw(), "IDN\rIDN\rKZSIM SET01 0.3\rKZSIM U01\rKZSIM SET99 1\r\r");
}

// A line of any length goes out whole and exactly, typed one key at a time or pasted at once.
// (libedit's readline emulation wrote into freed memory from 1 KiB on, and broke the heap
// after some editing on lines of 4 to 5 KiB.)
class LongLines : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

// `length` characters, not all alike, with spaces, none of them a key that edits.
std::string long_line(std::size_t length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i)
        line += i % 7 == 6 ? ' ' : static_cast<char>('A' + (i * 31 + i / 26) % 26);
    return line;
}

TEST_P(LongLines, AreSentWholeAndExactly) {
    const auto [length, key_by_key] = GetParam();
    PtySimulator device([](const std::string& line) {
        return line == "IDN" ? identification : Reply{"OK\r", 0ms, false};
    });
    Session session(device);
    ConsoleProcess& console = session.console();
    const std::string line = long_line(length);

    // After a little editing, which is what made the heap break.
    session.send("KZT U01" + left + left + backspace + "0" + enter);
    if (key_by_key)
        console.type_key_by_key(line + enter);
    else
        console.type(line + enter);
    EXPECT_TRUE(console.wait_for_next(new_prompt, 30s)) << console.out().size();
    session.send("KZT U02" + enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT 001\r" + line + "\rKZT U02\r");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(, LongLines,
                         ::testing::Combine(::testing::Values(1, 1023, 1024, 1030, 4097, 5000,
                                                              100'000),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_typed" : "_pasted");
                         });

// valgrind sees what the sanitizers cannot, inside libedit: long lines at both prompts, after
// some editing, leave no invalid read or write behind.
TEST(ConsoleUnderValgrind, LongLinesAtBothPromptsTouchNoFreedMemory) {
#ifdef RAIL_SANITIZE
    GTEST_SKIP() << "valgrind cannot run a program built with the sanitizers";
#endif
    if (access("/usr/bin/valgrind", X_OK) != 0)
        GTEST_SKIP() << "valgrind is not installed (scripts/deps installs it)";
    PtySimulator device([](const std::string& line) {
        return line == "IDN" ? identification : Reply{"OK\r", 0ms, false};
    });
    ConsoleOptions options{true, {}, std::nullopt};
    options.wrapper = {"/usr/bin/valgrind", "-q", "--error-exitcode=99"};
    ConsoleProcess console(options);
    constexpr auto slow = 60s; // valgrind, on a loaded machine
    const std::string name_line = long_line(1030);

    ASSERT_TRUE(console.wait_for_next(port_question, slow)) << console.out();
    console.type(name_line + enter);
    ASSERT_TRUE(console.wait_for_next("Invalid port name!", slow)) << console.out();
    ASSERT_TRUE(console.wait_for_next(port_question, slow)) << console.out();
    console.type(device.port_name() + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt, slow)) << console.out();
    for (const std::size_t length : {1030u, 4500u}) {
        console.type("KZT U01" + left + backspace + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt, slow)) << console.out();
        console.type(long_line(length) + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt, slow)) << console.out();
    }
    console.type(ctrl_d);
    const Outcome run = console.finish(slow);

    EXPECT_EQ(run.status, 0) << "valgrind found errors (99):\n" << run.out;
    EXPECT_EQ(device.raw(),
              "IDN\rKZT U1\r" + long_line(1030) + "\rKZT U1\r" + long_line(4500) + "\r");
}

// Keys that put something unusual into the line, and Ctrl+D.
TEST(ConsoleOnATerminal, QuotedKeysNonUtf8BytesAndCtrlDKeepWhatWasTyped) {
    struct Case {
        const char* name;
        std::string keys;  // typed at the prompt, ending with Enter
        std::string sent;  // what the device receives after IDN
        std::string shown; // a text the terminal shows, or a message
    };
    const Case cases[] = {
        {"quoted Ctrl+J stays in the line", "A" + ctrl_v + "\n" + "B" + enter, "A\nB\r", ""},
        {"quoted Ctrl+@ (NUL) stays in the line", "A" + ctrl_v + std::string(1, '\0') + "B" + enter,
         std::string("A\0B\r", 4), ""},
        {"quoted Enter is refused by the link", "A" + ctrl_v + "\r" + "B" + enter, "",
         "holds a carriage return"},
        {"a byte that is not UTF-8 keeps the next key", "\xe9x" + left + backspace + enter, "x\r",
         ""},
        {"a byte that is not UTF-8 is one replacement character", "K\xe9x" + enter, "",
         "K\xef\xbf\xbdx"},
        {"Ctrl+D on a line does nothing", "AB" + ctrl_d + "C" + enter, "ABC\r", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PtySimulator device(answers({{"IDN", identification}}));
        Session session(device);

        session.send(test.keys);
        const Outcome run = session.end();

        EXPECT_EQ(device.raw(), "IDN\r" + test.sent);
        EXPECT_NE(run.out.find(test.shown), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("^D"), std::string::npos) << run.out;
        if (test.sent.empty()) {
            EXPECT_NE(run.out.find("Nothing was sent"), std::string::npos) << run.out;
        }
        EXPECT_EQ(run.status, 0);
    }
}

TEST(ConsoleOnATerminal, CtrlDAfterDeletingTheTypedTextEndsTheInput) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("AB");
    ASSERT_TRUE(console.wait_for_next("AB"));
    console.type(backspace + backspace);
    const Outcome run = session.end();

    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("^D"), std::string::npos) << run.out;
    EXPECT_EQ(device.raw(), "IDN\r");
}

// Keys typed while an exchange runs are not echoed into the answer: they begin the next line,
// where they can still be edited.
TEST(ConsoleOnATerminal, KeysTypedDuringAnExchangeBeginTheNextLine) {
    PtySimulator device(answers({{"IDN", identification},
                                 {"KZT SLOW", Reply{"1.5\r", 200ms, false}},
                                 {"KZT U02", Reply{"2.5\r", 0ms, false}}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT SLOW" + enter);
    ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
    console.type("KZT U01" + backspace + "2");
    ASSERT_TRUE(console.wait_for_next("1.5\r\n> KZT U01")) << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & ECHO, 0u);
    session.send(enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT SLOW\rKZT U02\r");
    EXPECT_NE(run.out.find("KZT SLOW\r\n1.5\r\n> KZT U01"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2\r\n2.5\r\n> "), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0);
}

// The device hung up while a command is typed: the program says so at once and ends, the
// typed text stays on the screen, and the terminal is as it was.
TEST(ConsoleOnATerminal, ADeviceLostWhileACommandIsTypedEndsTheProgram) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT SE");
    ASSERT_TRUE(console.wait_for_next("KZT SE"));
    device.hang_up();
    ASSERT_TRUE(console.wait_for_next("Lost the device", 2s)) << console.out();
    const Outcome run = console.finish();

    EXPECT_NE(run.out.find("> KZT SE\r\nrailconsole: Lost the device on " + device.port_name()),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 1);
    ASSERT_TRUE(run.terminal_mode.has_value());
    EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
}

// Tab completes device paths at the port question; at the prompt it is typed.
TEST(ConsoleOnATerminal, TabCompletesPathsAtThePortQuestionOnly) {
    PtySimulator device(answers({{"IDN", identification}}));
    const rail::test::ScratchDirectory scratch;
    const std::filesystem::path by_id = std::filesystem::path(scratch.path()) / "by-id";
    std::filesystem::create_directory(by_id);
    std::filesystem::create_symlink(device.port_name(), by_id / "usb-KZ_series_0042-if00");
    std::ofstream(by_id / "usb-other-device") << "";
    ConsoleProcess console(true);
    ASSERT_TRUE(console.wait_for_next(port_question));

    console.type(scratch.path() + "/b" + tab); // the only name: by-id/
    ASSERT_TRUE(console.wait_for_next("y-id/")) << console.out();
    console.type("usb-" + tab); // two names: listed
    ASSERT_TRUE(console.wait_for_next("usb-KZ_series_0042-if00  usb-other-device"))
        << console.out();
    console.type("K" + tab + enter);
    ASSERT_TRUE(console.wait_for_next("Connected to: KZT 10 4 u")) << console.out();
    ASSERT_TRUE(console.wait_for_next(new_prompt));
    console.type("KZT" + tab + "A" + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
    console.type(ctrl_d);
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\rKZT\tA\r");
    EXPECT_EQ(run.status, 0);
}

// Ctrl+Z and `fg` of a job whose shell runs railconsole from a wrapper (`sh -c`, a script):
// the shell sees the wrapper stop and may take the terminal back, and `fg` may continue the
// job, before railconsole has handed the terminal back. Every stop ends at an editable line.
TEST(ConsoleOnATerminal, CtrlZAndFgUnderAWrapperAlwaysComeBackToTheLine) {
    const std::vector<std::vector<std::string>> wrappers = {
        {"/bin/sh", "-c", "\"$0\"; echo rc=$?"},
        {"/bin/bash", "-c", "\"$0\"; echo rc=$?"},
    };
    constexpr int cycles = 50;
    for (const auto& wrapper : wrappers) {
        SCOPED_TRACE(wrapper.front());
        PtySimulator device(answers({{"IDN", identification}}));
        ConsoleOptions options{true, {}, unusual_terminal_mode()};
        options.job_control = true;
        options.fg_at_once = true;
        options.wrapper = wrapper;
        ConsoleProcess console(options);
        ASSERT_TRUE(console.wait_for_next(port_question));
        console.type(device.port_name() + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();

        for (int cycle = 1; cycle <= cycles; ++cycle) {
            const std::string mark = "[" + std::to_string(cycle) + "]";
            console.type("\x15" + mark); // Ctrl+U first: the line stays within one row
            ASSERT_TRUE(console.wait_for_next(mark)) << "cycle " << cycle << ": " << console.out();
            console.type(ctrl_z);
            ASSERT_TRUE(console.wait_for_fg(cycle)) << "cycle " << cycle;
            // The line drawn again: the editor has the terminal back (as a user sees it).
            ASSERT_TRUE(console.wait_for_next(new_prompt.substr(1)))
                << "cycle " << cycle << ": " << console.out();
        }
        console.type("!" + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
        console.type(ctrl_d);
        const Outcome run = console.finish();

        EXPECT_EQ(device.raw(), "IDN\r[" + std::to_string(cycles) + "]!\r");
        EXPECT_NE(run.out.find("rc=0"), std::string::npos) << run.out;
        ASSERT_TRUE(run.terminal_mode.has_value());
        EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
    }
}

// A window resized while a line longer than a row is typed: the line is drawn anew for the new
// width, and the answer comes below it, not over it.
TEST(ConsoleInTmux, AWindowResizedWhileALongLineIsTypedKeepsTheLine) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed (scripts/deps installs it)";
    for (const int new_width : {60, 130}) {
        SCOPED_TRACE("resized to " + std::to_string(new_width) + " columns");
        PtySimulator device(answers({{"IDN", identification}}));
        const TmuxTerminal terminal(std::string(RAILCONSOLE_PATH) + "; sleep 60", 100, 40);
        ASSERT_TRUE(terminal.wait_for(port_question)) << terminal.screen();
        terminal.run("send-keys -t console " + device.port_name() + " Enter");
        ASSERT_TRUE(terminal.wait_for("\n> ")) << terminal.screen();
        const std::string line = long_line(199);

        terminal.run("send-keys -t console -l '" + line + "'");
        ASSERT_TRUE(terminal.wait_for(line.substr(180))) << terminal.screen();
        terminal.run("resize-window -t console -x " + std::to_string(new_width));
        std::this_thread::sleep_for(300ms); // the program redraws the line
        terminal.run("send-keys -t console Enter");
        ASSERT_TRUE(terminal.wait_for("<Timeout>")) << terminal.screen();

        EXPECT_NE(terminal.screen().find("\n> " + line + "\n<Timeout>\n> "), std::string::npos)
            << terminal.screen();
        EXPECT_EQ(device.raw(), "IDN\r" + line + "\r");
    }
}

// The program reads no configuration: key bindings in libedit's rc file ($EDITRC or
// ~/.editrc) or in GNU readline's (~/.inputrc) change nothing.
TEST(ConsoleOnATerminal, ReadsNoEditorConfiguration) {
    const rail::test::ScratchDirectory scratch;
    const std::filesystem::path home = scratch.path();
    // Would turn the key z into Backspace. (A string binding, bind -s, would do as well, but
    // libedit leaks its string, which the sanitizer build reports.)
    const std::string binding = "bind z ed-delete-prev-char\n";
    std::ofstream(home / ".editrc") << binding;
    std::ofstream(home / "editrc") << binding;
    std::ofstream(home / ".inputrc") << "\"z\": \"SET99\"\n";
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device, {"HOME=" + home.string(), "EDITRC=" + (home / "editrc").string()});

    session.send("KZT z" + enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT z\r");
    EXPECT_EQ(run.status, 0);
}

} // namespace
