#include "line_reader.h"

#include <histedit.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace rail::console {

// ---- Ctrl+C -------------------------------------------------------------------------------

namespace {

int interrupt_read_fd = -1;
int interrupt_write_fd = -1;
struct sigaction sigint_before {};

extern "C" void on_interrupt(int) {
    const int saved = errno;
    const char byte = 'i';
    [[maybe_unused]] const ssize_t n = ::write(interrupt_write_fd, &byte, 1);
    errno = saved;
}

[[noreturn]] void throw_system_error(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

InterruptPipe::InterruptPipe() {
    if (interrupt_read_fd >= 0)
        throw std::logic_error("Ctrl+C is already watched by another InterruptPipe.");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw_system_error("Cannot create the pipe that carries Ctrl+C");
    interrupt_read_fd = fds[0];
    interrupt_write_fd = fds[1];
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write returns at once
    if (sigaction(SIGINT, &action, &sigint_before) != 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        interrupt_read_fd = interrupt_write_fd = -1;
        errno = error;
        throw_system_error("Cannot watch for Ctrl+C");
    }
}

InterruptPipe::~InterruptPipe() {
    sigaction(SIGINT, &sigint_before, nullptr);
    ::close(interrupt_read_fd);
    ::close(interrupt_write_fd);
    interrupt_read_fd = interrupt_write_fd = -1;
}

int InterruptPipe::fd() const noexcept {
    return interrupt_read_fd;
}

bool InterruptPipe::take() noexcept {
    bool interrupted = false;
    char bytes[16];
    while (::read(interrupt_read_fd, bytes, sizeof bytes) > 0)
        interrupted = true;
    return interrupted;
}

// ---- Lines of a byte stream ---------------------------------------------------------------

void LineBuffer::append(const char* bytes, std::size_t count) {
    // Dropping the lines already taken only once they are half the buffer keeps the cost of
    // the moves proportional to the bytes taken.
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    bytes_.append(bytes, count);
}

bool LineBuffer::next_line(std::string& line) {
    const std::size_t end = bytes_.find('\n', start_ + scanned_);
    if (end == std::string::npos) {
        scanned_ = bytes_.size() - start_;
        return false;
    }
    if (start_ == 0 && end >= bytes_.size() / 2) {
        // A line that fills most of the buffer is not copied: the buffer itself is handed
        // over, and only the shorter rest after it is kept.
        std::string after = bytes_.substr(end + 1);
        line.swap(bytes_);
        line.resize(end);
        bytes_.swap(after);
    } else {
        line.assign(bytes_, start_, end - start_);
        start_ = end + 1;
    }
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool LineBuffer::rest(std::string& line) {
    if (start_ == bytes_.size())
        return false;
    line.assign(bytes_, start_);
    bytes_.clear();
    start_ = scanned_ = 0;
    return true;
}

// ---- Sources of lines ---------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// The check of LineReader::watch(), made while a read waits.
struct Watch {
    std::function<bool()> lost;
    std::chrono::milliseconds period{};
    Clock::time_point next_look{};
};

enum class Wait { Input, Interrupt, Failed, Lost, Event };

// Waits until `fd` has input (or has ended), Ctrl+C was pressed (the interrupt is left pending),
// `events_fd` (if any) is readable, or the watch finds its subject lost.
Wait wait_for_input(int fd, const InterruptPipe& interrupt, Watch& watch, int events_fd = -1) {
    for (;;) {
        int timeout = -1;
        if (watch.lost) {
            const auto now = Clock::now();
            if (now >= watch.next_look) {
                watch.next_look = now + watch.period;
                if (watch.lost())
                    return Wait::Lost;
            }
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(watch.next_look - now).count());
        }
        pollfd fds[3] = {{fd, POLLIN, 0}, {interrupt.fd(), POLLIN, 0}, {events_fd, POLLIN, 0}};
        const int ready = poll(fds, events_fd >= 0 ? 3 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (fds[1].revents != 0)
            return Wait::Interrupt;
        if (events_fd >= 0 && fds[2].revents != 0)
            return Wait::Event;
        if (fds[0].revents != 0)
            return Wait::Input;
    }
}

} // namespace

class LineReader::Source {
  public:
    virtual ~Source() = default;
    virtual Input read_line(std::string_view prompt, std::string& line, Tab tab) = 0;
    virtual void remember(const std::string&) {}
    virtual void forget() {}
    virtual bool editing() const noexcept { return false; }

    void watch(std::function<bool()> lost, std::chrono::milliseconds period) {
        watch_.lost = std::move(lost);
        watch_.period = period;
        watch_.next_look = Clock::now() + period;
    }

  protected:
    Watch watch_;
};

namespace {

// A pipe, a file, or a terminal left as it is: the prompt is written as it stands and the
// bytes are taken as they come.
class PlainSource final : public LineReader::Source {
  public:
    PlainSource(std::FILE* in, std::FILE* out, InterruptPipe& interrupt)
        : fd_(fileno(in)), out_(out), interrupt_(interrupt) {}

    Input read_line(std::string_view prompt, std::string& line, Tab) override {
        std::fwrite(prompt.data(), 1, prompt.size(), out_);
        std::fflush(out_); // the prompt must be out before we wait, also on a pipe
        for (;;) {
            if (interrupt_.take())
                return Input::Interrupt;
            if (buffer_.next_line(line))
                return Input::Line;
            if (ended_)
                return buffer_.rest(line) ? Input::Line : Input::End;
            const Wait wait = wait_for_input(fd_, interrupt_, watch_);
            if (wait == Wait::Lost)
                return Input::Lost;
            if (wait == Wait::Interrupt)
                continue; // taken above
            if (wait == Wait::Failed) {
                ended_ = true;
                continue;
            }
            const ssize_t n = ::read(fd_, chunk_.data(), chunk_.size());
            if (n > 0)
                buffer_.append(chunk_.data(), static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                ended_ = true;
        }
    }

  private:
    int fd_;
    std::FILE* out_;
    InterruptPipe& interrupt_;
    LineBuffer buffer_;
    bool ended_ = false;
    std::array<char, 65536> chunk_{};
};

// ---- Characters of the edited line ----

constexpr wchar_t replacement_character = 0xFFFD;
// The editor's line ends at a NUL character, so a quoted NUL is held as the sign for it
// (U+2400, which the terminal shows), and a typed U+2400 as a code that no typed character
// decodes to (a lone surrogate). Both go out as they were typed.
constexpr wchar_t quoted_nul = 0x2400;
constexpr wchar_t typed_nul_sign = 0xDC00;

// Typed bytes to characters. A byte that can neither start nor continue a UTF-8 character is
// one U+FFFD; a character cut short is one U+FFFD, and the byte that cut it short is looked at
// again, so no typed character is lost.
class Utf8Decoder {
  public:
    // Decodes the next character from bytes[at...], moving `at` past what it took. False when
    // the bytes end before a character is complete (the part seen is kept for the next call).
    bool next(const std::string& bytes, std::size_t& at, wchar_t& character) {
        while (at < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            if (needed_ > 0) {
                if ((byte & 0xC0) != 0x80) {
                    needed_ = 0; // cut short; the byte is taken anew below on the next call
                    character = replacement_character;
                    return true;
                }
                ++at;
                code_ = (code_ << 6) | (byte & 0x3Fu);
                if (--needed_ > 0)
                    continue;
                character = complete();
                return true;
            }
            ++at;
            if (byte < 0x80) {
                character = static_cast<wchar_t>(byte);
                return true;
            }
            if (byte >= 0xC2 && byte <= 0xDF)
                start(byte & 0x1Fu, 2);
            else if (byte >= 0xE0 && byte <= 0xEF)
                start(byte & 0x0Fu, 3);
            else if (byte >= 0xF0 && byte <= 0xF4)
                start(byte & 0x07u, 4);
            else {
                character = replacement_character;
                return true;
            }
        }
        return false;
    }

    // True while a character is begun but not complete.
    bool inside_character() const noexcept { return needed_ > 0; }

  private:
    void start(char32_t bits, int length) {
        code_ = bits;
        length_ = length;
        needed_ = length - 1;
    }

    wchar_t complete() const {
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code_ < smallest[length_] || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF))
            return replacement_character; // overlong, beyond Unicode, or a surrogate
        if (code_ == quoted_nul)
            return typed_nul_sign;
        return static_cast<wchar_t>(code_);
    }

    char32_t code_ = 0;
    int length_ = 0;
    int needed_ = 0;
};

void append_utf8(std::string& bytes, char32_t code) {
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | (code >> 6));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xE0 | (code >> 12));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (code >> 18));
        bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The bytes that the edited characters stand for.
std::string bytes_of(const wchar_t* begin, const wchar_t* end) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(end - begin));
    for (const wchar_t* c = begin; c != end; ++c) {
        if (*c == quoted_nul)
            bytes += '\0';
        else
            append_utf8(bytes, *c == typed_nul_sign ? quoted_nul : static_cast<char32_t>(*c));
    }
    return bytes;
}

// The characters that stand for `bytes` in the editor (the reverse of bytes_of).
std::wstring characters_of(const std::string& bytes) {
    std::wstring characters;
    Utf8Decoder decoder;
    std::size_t at = 0;
    wchar_t character = 0;
    while (decoder.next(bytes, at, character))
        characters += character == 0 ? quoted_nul : character;
    if (decoder.inside_character())
        characters += replacement_character; // cut short by the end
    return characters;
}

// ---- The terminal while the editor has it ----

// What the signal handlers need to give the terminal back and take it again: set before
// `terminal_taken` is, which stays set from the first prompt until the editor ends.
volatile std::sig_atomic_t terminal_taken = 0;
int edited_terminal = -1;
termios shell_mode{};     // the terminal's mode before the editor took it
termios editor_mode{};    // the editor's mode: no echo, no line discipline, Ctrl+C and Ctrl+Z kept
int terminal_events = -1; // write end of the editor's event pipe

// SIGABRT is how a fatal error (std::terminate, abort) ends a program.
constexpr int terminating_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction terminating_before[std::size(terminating_signals)]{};

// Puts the terminal back, then lets the signal do what it would have done (the handler is
// reset to the default on entry, and the signal is delivered again when the handler returns).
extern "C" void restore_terminal_and_end(int signal_number) {
    const int saved = errno;
    if (terminal_taken != 0)
        tcsetattr(edited_terminal, TCSANOW, &shell_mode);
    raise(signal_number);
    errno = saved;
}

void watch_terminating_signals() {
    for (std::size_t i = 0; i < std::size(terminating_signals); ++i) {
        struct sigaction action {};
        sigaction(terminating_signals[i], nullptr, &terminating_before[i]);
        if (terminating_before[i].sa_handler == SIG_IGN)
            continue; // ignored on purpose (nohup): stays ignored
        action.sa_handler = restore_terminal_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(terminating_signals[i], &action, nullptr);
    }
}

void unwatch_terminating_signals() {
    for (std::size_t i = 0; i < std::size(terminating_signals); ++i)
        sigaction(terminating_signals[i], &terminating_before[i], nullptr);
}

void tell_editor(char event) {
    [[maybe_unused]] const ssize_t n = ::write(terminal_events, &event, 1);
}

// Ctrl+Z: puts the terminal back for the shell and stops as the default action would; once
// continued the editor takes the terminal again. SIGCONT is blocked while this runs, so a
// continue that came before the stop is still pending here: under `sh -c` the shell may take
// the terminal back before this handler has put its mode back, the mode change then stops the
// program (SIGTTOU) and `fg` continues it. Stopping once more after that would wait for a second
// `fg` that nobody sends, so a SIGTSTP that a SIGCONT has already answered stops nothing.
extern "C" void stop_with_terminal_restored(int) {
    const int saved = errno;
    tcsetattr(edited_terminal, TCSANOW, &shell_mode);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGCONT) == 0) {
        struct sigaction stop_by_default {};
        stop_by_default.sa_handler = SIG_DFL;
        sigemptyset(&stop_by_default.sa_mask);
        struct sigaction ours {};
        sigaction(SIGTSTP, &stop_by_default, &ours);
        sigset_t stop_signal;
        sigemptyset(&stop_signal);
        sigaddset(&stop_signal, SIGTSTP);
        sigprocmask(SIG_UNBLOCK, &stop_signal, nullptr);
        raise(SIGTSTP); // stopped here until SIGCONT (dropped when no shell can continue us)
        sigprocmask(SIG_BLOCK, &stop_signal, nullptr);
        sigaction(SIGTSTP, &ours, nullptr);
    }
    tcsetattr(edited_terminal, TCSANOW, &editor_mode);
    errno = saved;
}

// Continued after a stop (Ctrl+Z and `fg`, or SIGSTOP): the shell has had the terminal and
// written to it, so the editor takes it again and draws the line anew.
extern "C" void continue_editing(int) {
    const int saved = errno;
    tcsetattr(edited_terminal, TCSANOW, &editor_mode);
    tell_editor('r');
    errno = saved;
}

extern "C" void window_resized(int) {
    const int saved = errno;
    tell_editor('w');
    errno = saved;
}

// Ctrl+Z, `fg` and a resized window, handled while the editor has the terminal.
class JobControlSignals {
  public:
    JobControlSignals() {
        for (std::size_t i = 0; i < std::size(signals); ++i) {
            sigaction(signals[i], nullptr, &before_[i]);
            if (before_[i].sa_handler == SIG_IGN)
                continue; // Ctrl+Z ignored on purpose stays ignored
            struct sigaction action {};
            action.sa_handler = handlers[i];
            sigemptyset(&action.sa_mask);
            sigaddset(&action.sa_mask, SIGCONT);
            action.sa_flags = SA_RESTART; // the editor's writes to the terminal go on
            sigaction(signals[i], &action, nullptr);
        }
    }
    ~JobControlSignals() {
        for (std::size_t i = 0; i < std::size(signals); ++i)
            sigaction(signals[i], &before_[i], nullptr);
    }
    JobControlSignals(const JobControlSignals&) = delete;
    JobControlSignals& operator=(const JobControlSignals&) = delete;

  private:
    static constexpr int signals[] = {SIGTSTP, SIGCONT, SIGWINCH};
    using Handler = void (*)(int);
    static constexpr Handler handlers[] = {stop_with_terminal_restored, continue_editing,
                                           window_resized};
    struct sigaction before_[std::size(signals)]{};
};

// Columns that the editor gives `character` when it starts at `column`.
std::size_t columns_of(wchar_t character, std::size_t column) {
    if (character == L'\t')
        return 8 - column % 8;
    if (character < 0x20 || character == 0x7F)
        return 2; // ^X
    if (iswprint(static_cast<wint_t>(character)) == 0)
        return character > 0xFFFF ? 8 : 7; // \U+XXXX
    const int width = wcwidth(character);
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

// ---- The editor ----

struct EditLineEnd {
    void operator()(EditLine* editor) const {
        // el_end would put back the terminal's mode of el_init() with TCSAFLUSH, dropping what
        // was typed ahead for the shell; the terminal is put back by EditorSource instead.
        el_set(editor, EL_EDITMODE, 0);
        el_end(editor);
    }
};
struct HistoryEnd {
    void operator()(HistoryW* history) const { history_wend(history); }
};

// A terminal: lines are typed through libedit's own interface (el_wgets, one key per call in
// unbuffered mode), its keys read from our own wait on the terminal, Ctrl+C and the terminal's
// events. libedit's readline emulation is not used: its narrow-character conversion buffer is
// reallocated under a pointer it still holds once a line is longer than 1 KiB.
class EditorSource final : public LineReader::Source {
  public:
    EditorSource(std::FILE* in, std::FILE* out, InterruptPipe& interrupt)
        : fd_(fileno(in)), out_(out), interrupt_(interrupt) {
        if (edited_terminal >= 0)
            throw std::logic_error("Only one line editor can run at a time.");
        if (tcgetattr(fd_, &shell_mode) != 0)
            throw_system_error("Cannot read the terminal's mode");
        if (pipe2(events_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw_system_error("Cannot create the pipe for the terminal's events");
        history_.reset(history_winit());
        editor_.reset(el_init("railconsole", in, out, stderr));
        if (!history_ || !editor_) {
            close_events();
            throw std::runtime_error("Cannot start line editing on the terminal.");
        }
        history_w(history_.get(), &event_, H_SETSIZE, history_limit);
        set_up_editor();
        edited_terminal = fd_;
        terminal_events = events_[1];
        watch_terminating_signals();
    }

    ~EditorSource() override {
        job_control_.reset();
        editor_.reset();
        if (terminal_taken != 0)
            tcsetattr(fd_, TCSANOW, &shell_mode);
        terminal_taken = 0;
        unwatch_terminating_signals();
        edited_terminal = -1;
        terminal_events = -1;
        close_events();
    }
    EditorSource(const EditorSource&) = delete;
    EditorSource& operator=(const EditorSource&) = delete;

    Input read_line(std::string_view prompt, std::string& line, Tab tab) override {
        std::fflush(out_);
        prompt_.assign(prompt.begin(), prompt.end());
        line_done_ = ended_ = lost_ = false;
        bind_keys(tab);
        start_line();
        for (;;) {
            if (interrupt_.take()) {
                move_to_end();
                return Input::Interrupt;
            }
            if (line_done_) {
                const LineInfoW* typed = el_wline(editor_.get());
                line = bytes_of(typed->buffer, typed->lastchar);
                std::fputc('\n', out_);
                std::fflush(out_);
                return Input::Line;
            }
            if (ended_)
                return Input::End;
            if (lost_) {
                move_to_end();
                return Input::Lost;
            }
            int count = 0;
            el_wgets(editor_.get(), &count); // takes one key (or a key sequence) and acts on it
        }
    }

    void remember(const std::string& line) override {
        if (line.empty() || line == last_remembered_)
            return;
        const std::wstring characters = characters_of(line);
        history_w(history_.get(), &event_, H_ENTER, characters.c_str());
        last_remembered_ = line;
    }

    void forget() override {
        history_w(history_.get(), &event_, H_CLEAR);
        last_remembered_.clear();
    }

    bool editing() const noexcept override { return true; }

  private:
    static constexpr int history_limit = 1000;

    static EditorSource& of(EditLine* editor) {
        void* self = nullptr;
        el_get(editor, EL_CLIENTDATA, &self);
        return *static_cast<EditorSource*>(self);
    }

    void set_up_editor() {
        EditLine* editor = editor_.get();
        el_wset(editor, EL_CLIENTDATA, this);
        el_wset(editor, EL_EDITOR, L"emacs");
        el_wset(editor, EL_SIGNAL, 0); // libedit's handlers would send signals to the group
        el_wset(editor, EL_PROMPT, &prompt_of);
        el_wset(editor, EL_GETCFN, &read_character);
        el_wset(editor, EL_HIST, history_w, history_.get());
        el_wset(editor, EL_ADDFN, L"rail-accept-line", L"Ends the line", &accept_line);
        el_wset(editor, EL_ADDFN, L"rail-end-of-input", L"Ends the input on an empty line",
                &end_of_input);
        el_wset(editor, EL_ADDFN, L"rail-quoted-insert", L"Inserts the next key as it is",
                &quoted_insert);
        el_wset(editor, EL_ADDFN, L"rail-complete-path", L"Completes a device path",
                &complete_path);
    }

    // The keys, bound anew for each line: libedit binds some keys after the terminal's
    // characters (erase, kill, reprint, ...) when it sees them change.
    void bind_keys(Tab tab) {
        static constexpr const wchar_t* bindings[][2] = {
            {L"^M", L"rail-accept-line"},    {L"^J", L"rail-accept-line"},
            {L"^D", L"rail-end-of-input"},   {L"^V", L"rail-quoted-insert"},
            {L"^A", L"ed-move-to-beg"},      {L"^E", L"ed-move-to-end"},
            {L"^K", L"ed-kill-line"},        {L"^U", L"em-kill-line"},
            {L"^W", L"ed-delete-prev-word"}, {L"^Y", L"em-yank"},
            {L"^R", L"em-inc-search-prev"},  {L"\\e[1~", L"ed-move-to-beg"},
            {L"\\e[4~", L"ed-move-to-end"},  {L"\\e[7~", L"ed-move-to-beg"},
            {L"\\e[8~", L"ed-move-to-end"},  {L"\\e[H", L"ed-move-to-beg"},
            {L"\\e[F", L"ed-move-to-end"},   {L"\\eOH", L"ed-move-to-beg"},
            {L"\\eOF", L"ed-move-to-end"},   {L"\\e[3~", L"ed-delete-next-char"},
            {L"\\e[1;5C", L"em-next-word"},  {L"\\e[1;5D", L"ed-prev-word"},
            {L"\\e[5C", L"em-next-word"},    {L"\\e[5D", L"ed-prev-word"},
            {L"\\e\\e[C", L"em-next-word"},  {L"\\e\\e[D", L"ed-prev-word"},
        };
        for (const auto& binding : bindings)
            el_wset(editor_.get(), EL_BIND, binding[0], binding[1], nullptr);
        el_wset(editor_.get(), EL_BIND, L"^I",
                tab == Tab::CompletesPaths ? L"rail-complete-path" : L"ed-insert", nullptr);
    }

    // Turning unbuffered mode off and on empties the line and draws the prompt. Editing is
    // disabled in between so that libedit leaves the terminal in its mode: switching to the
    // normal mode and back would echo keys typed ahead that arrive at that moment, and let the
    // terminal's line discipline act on them.
    void start_line() {
        drop_terminal_events(); // of the time between prompts: the prompt is drawn for now
        EditLine* editor = editor_.get();
        el_wset(editor, EL_EDITMODE, 0);
        el_wset(editor, EL_UNBUFFERED, 0);
        el_wset(editor, EL_EDITMODE, 1);
        el_wset(editor, EL_UNBUFFERED, 1); // takes the terminal the first time, draws the prompt
        if (terminal_taken != 0)
            return;
        // libedit's mode maps CR to LF and LF to CR on input, so that a quoted Enter would give
        // a LF and a quoted Ctrl+J a CR: keys come as typed instead.
        tcgetattr(fd_, &editor_mode);
        editor_mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL | IGNCR);
        tcsetattr(fd_, TCSANOW, &editor_mode);
        terminal_taken = 1;
        // From now on, also while an exchange runs (the link's waits go on after a signal):
        // Ctrl+Z hands the shell its terminal mode, and `fg` takes the editor's again.
        job_control_.emplace();
    }

    // Puts the cursor behind the line, so that what follows is written below it.
    void move_to_end() {
        el_wpush(editor_.get(), L"\x05"); // Ctrl+E, acted on without reading a key
        int count = 0;
        el_wgets(editor_.get(), &count);
    }

    static wchar_t* prompt_of(EditLine* editor) { return of(editor).prompt_.data(); }

    static int read_character(EditLine* editor, wchar_t* character) {
        return of(editor).next_character(*character) ? 1 : 0;
    }

    // Enter: the line is done; the cursor goes behind it first, for the line break after it.
    static unsigned char accept_line(EditLine* editor, int) {
        of(editor).line_done_ = true;
        const LineInfoW* line = el_wline(editor);
        el_cursor(editor, static_cast<int>(line->lastchar - line->cursor));
        return CC_CURSOR;
    }

    // Ctrl+D: the end of input on an empty line; on any other line nothing happens.
    static unsigned char end_of_input(EditLine* editor, int) {
        const LineInfoW* line = el_wline(editor);
        if (line->buffer == line->lastchar)
            of(editor).ended_ = true;
        return CC_NORM;
    }

    // Ctrl+V: the next key goes into the line as it is, Enter, Ctrl+J and Ctrl+@ included.
    static unsigned char quoted_insert(EditLine* editor, int) {
        wchar_t character = 0;
        if (el_wgetc(editor, &character) != 1)
            return CC_NORM; // Ctrl+C or the end of input while waiting for the key
        const wchar_t text[] = {character == 0 ? quoted_nul : character, 0};
        return el_winsertstr(editor, text) == 0 ? CC_REFRESH : CC_ERROR;
    }

    // Tab at the port question: completes the device path before the cursor as far as the
    // names in its directory agree, and lists them when they agree no further.
    static unsigned char complete_path(EditLine* editor, int) {
        const LineInfoW* line = el_wline(editor);
        const std::string typed = bytes_of(line->buffer, line->cursor);
        const std::size_t slash = typed.rfind('/');
        const std::string directory = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
        const std::string start = typed.substr(directory.size());
        std::vector<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(directory.empty() ? "." : directory, error),
             end;
             !error && entry != end; entry.increment(error)) {
            std::string name = entry->path().filename().string();
            if (name.compare(0, start.size(), start) != 0 || (start.empty() && name[0] == '.'))
                continue;
            if (std::filesystem::is_directory(entry->path(), error))
                name += '/';
            names.push_back(std::move(name));
        }
        if (names.empty())
            return CC_ERROR; // a beep
        std::sort(names.begin(), names.end());
        std::size_t common = names.front().size(); // what every name begins with
        for (const std::string& name : names) {
            std::size_t same = 0;
            while (same < common && same < name.size() && name[same] == names.front()[same])
                ++same;
            common = same;
        }
        if (common > start.size()) {
            const std::wstring added =
                characters_of(names.front().substr(start.size(), common - start.size()));
            return el_winsertstr(editor, added.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
        }
        if (names.size() == 1)
            return CC_NORM;
        of(editor).list_below(names);
        return CC_NORM;
    }

    // Writes `names` below the line and draws the prompt and the line again under them.
    void list_below(const std::vector<std::string>& names) {
        const LineInfoW* line = el_wline(editor_.get());
        const std::size_t columns = terminal_columns();
        const std::size_t rows_below = columns == 0 ? 0
                                                    : columns_up_to(line->lastchar) / columns -
                                                          columns_up_to(line->cursor) / columns;
        std::string text(rows_below + 1, '\n');
        for (const std::string& name : names)
            text += name + "  ";
        text += '\n';
        std::fputs(text.c_str(), out_);
        el_wset(editor_.get(), EL_REFRESH);
    }

    std::size_t terminal_columns() const {
        winsize size{};
        return ioctl(fd_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    }

    // Columns from the start of the prompt to `position` in the line.
    std::size_t columns_up_to(const wchar_t* position) const {
        std::size_t column = prompt_.size();
        for (const wchar_t* c = el_wline(editor_.get())->buffer; c != position; ++c)
            column += columns_of(*c, column);
        return column;
    }

    // A resized window: the terminal has moved the line's rows to the new width, so the
    // cursor goes up to the prompt's row by the new width, the rows from there on are cleared,
    // and the editor draws the prompt and the line there for the new size. A terminal that
    // cannot move the cursor up gets them on a new row.
    void redraw_after_resize() {
        const char* up = nullptr;
        const char* clear_down = nullptr;
        el_get(editor_.get(), EL_GETTC, "up", &up);
        el_get(editor_.get(), EL_GETTC, "cd", &clear_down);
        const std::size_t columns = terminal_columns();
        std::string moves = "\r";
        if (columns > 0 && up != nullptr && *up != '\0' && clear_down != nullptr &&
            *clear_down != '\0') {
            const std::size_t rows_up = columns_up_to(el_wline(editor_.get())->cursor) / columns;
            for (std::size_t i = 0; i < rows_up; ++i)
                moves += up;
            moves += clear_down;
        } else {
            moves += '\n';
        }
        std::fputs(moves.c_str(), out_);
        el_resize(editor_.get());
        el_wset(editor_.get(), EL_REFRESH);
    }

    void drop_terminal_events() {
        char events[16];
        while (::read(events_[0], events, sizeof events) > 0) {
        }
    }

    void follow_terminal_events() {
        char events[16];
        ssize_t n = 0;
        while ((n = ::read(events_[0], events, sizeof events)) > 0) {
            const std::string_view happened(events, static_cast<std::size_t>(n));
            if (happened.find('w') != std::string_view::npos)
                redraw_after_resize();
            else if (happened.find('r') != std::string_view::npos)
                el_wset(editor_.get(), EL_REFRESH); // after `fg`: on the row the shell left
        }
    }

    // The next typed character for libedit. False (libedit's end of input) on Ctrl+C, which
    // stays pending for read_line, at the end of input, and when the watch found its subject
    // lost.
    bool next_character(wchar_t& character) {
        for (;;) {
            if (decoder_.next(typed_, typed_at_, character))
                return true;
            if (!read_typed())
                return false;
        }
    }

    // Reads what was typed into typed_, waiting for it.
    bool read_typed() {
        typed_.erase(0, typed_at_);
        typed_at_ = 0;
        for (;;) {
            switch (wait_for_input(fd_, interrupt_, watch_, events_[0])) {
            case Wait::Interrupt:
                return false; // read_line takes it
            case Wait::Lost:
                lost_ = true;
                return false;
            case Wait::Failed:
                ended_ = true;
                return false;
            case Wait::Event:
                follow_terminal_events();
                continue;
            case Wait::Input:
                break;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                typed_.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            ended_ = true; // end of input, or a terminal that hung up
            return false;
        }
    }

    void close_events() {
        for (int& fd : events_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    int fd_;
    std::FILE* out_;
    InterruptPipe& interrupt_;
    int events_[2] = {-1, -1}; // Ctrl+Z and `fg`, window size: what to redraw
    std::unique_ptr<HistoryW, HistoryEnd> history_;
    HistEventW event_{};
    std::unique_ptr<EditLine, EditLineEnd> editor_;
    std::optional<JobControlSignals> job_control_; // from the first prompt on
    std::wstring prompt_;
    std::string typed_; // read from the terminal, not yet taken by the editor
    std::size_t typed_at_ = 0;
    Utf8Decoder decoder_;
    bool line_done_ = false;
    bool ended_ = false;
    bool lost_ = false;
    std::string last_remembered_;
};

// Editing needs a terminal on both sides; with echo off libedit would not edit but block.
bool can_edit(std::FILE* in, std::FILE* out) {
    termios mode{};
    return isatty(fileno(in)) && isatty(fileno(out)) && tcgetattr(fileno(in), &mode) == 0 &&
           (mode.c_lflag & ECHO) != 0;
}

} // namespace

// ---- LineReader ---------------------------------------------------------------------------

LineReader::LineReader(std::FILE* in, std::FILE* out, InterruptPipe& interrupt) {
    // Typed characters are decoded with the built-in UTF-8 character set (LC_CTYPE only; no
    // locale is taken from the environment).
    if (can_edit(in, out) && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr)
        source_ = std::make_unique<EditorSource>(in, out, interrupt);
    else
        source_ = std::make_unique<PlainSource>(in, out, interrupt);
}

LineReader::~LineReader() = default;

Input LineReader::read_line(std::string_view prompt, std::string& line, Tab tab) {
    return source_->read_line(prompt, line, tab);
}

void LineReader::watch(std::function<bool()> lost, std::chrono::milliseconds period) {
    source_->watch(std::move(lost), period);
}

void LineReader::remember(const std::string& line) {
    source_->remember(line);
}

void LineReader::forget() {
    source_->forget();
}

bool LineReader::editing() const noexcept {
    return source_->editing();
}

} // namespace rail::console
