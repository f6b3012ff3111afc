#include "line_reader.h"

#include <editline/readline.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <termios.h>
#include <unistd.h>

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

class LineReader::Source {
  public:
    virtual ~Source() = default;
    virtual Input read_line(std::string_view prompt, std::string& line) = 0;
    virtual void remember(const std::string&) {}
    virtual void forget() {}
    virtual bool editing() const noexcept { return false; }
};

namespace {

enum class Wait { Input, Interrupt, Failed };

// Waits until `fd` has input (or has ended) or Ctrl+C was pressed; the interrupt is left pending.
Wait wait_for_input(int fd, const InterruptPipe& interrupt) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {interrupt.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        return fds[1].revents != 0 ? Wait::Interrupt : Wait::Input;
    }
}

// A pipe, a file, or a terminal left as it is: the prompt is written as it stands and the
// bytes are taken as they come.
class PlainSource final : public LineReader::Source {
  public:
    PlainSource(std::FILE* in, std::FILE* out, InterruptPipe& interrupt)
        : fd_(fileno(in)), out_(out), interrupt_(interrupt) {}

    Input read_line(std::string_view prompt, std::string& line) override {
        std::fwrite(prompt.data(), 1, prompt.size(), out_);
        std::fflush(out_); // the prompt must be out before we wait, also on a pipe
        for (;;) {
            if (interrupt_.take())
                return Input::Interrupt;
            if (buffer_.next_line(line))
                return Input::Line;
            if (ended_)
                return buffer_.rest(line) ? Input::Line : Input::End;
            const Wait wait = wait_for_input(fd_, interrupt_);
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

// ---- The terminal's mode while a line is edited ----

// What the terminating signals need to put the terminal back: written only while no line is
// edited, read by the handlers while one is.
volatile std::sig_atomic_t line_being_edited = 0;
int edited_terminal = -1;
termios mode_before_editing{};

// SIGABRT is how a fatal error (std::terminate, abort) ends a program.
constexpr int terminating_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction terminating_before[std::size(terminating_signals)]{};

// Puts the terminal back, then lets the signal do what it would have done (the handler is
// reset to the default on entry, and the signal is delivered again when the handler returns).
extern "C" void restore_terminal_and_end(int signal_number) {
    const int saved = errno;
    if (line_being_edited != 0)
        tcsetattr(edited_terminal, TCSANOW, &mode_before_editing);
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

// Ctrl+Z, `fg` and a resized window while a line is typed. The handlers are in place only
// then: during an exchange a handled signal would cut the link's wait short (EINTR), so there
// the defaults apply (stop and continue transparently, ignore a resize).
termios mode_while_editing{};
int terminal_events = -1; // write end of the editor's event pipe

void tell_editor(char event) {
    [[maybe_unused]] const ssize_t n = ::write(terminal_events, &event, 1);
}

// Puts the terminal back for the shell, stops as the default action would, and takes the
// terminal again once continued (or at once, when no shell can continue a stopped program and
// the stop is dropped).
extern "C" void stop_with_terminal_restored(int) {
    const int saved = errno;
    tcsetattr(edited_terminal, TCSANOW, &mode_before_editing);
    struct sigaction stop_by_default {};
    stop_by_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_by_default.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop_by_default, &ours);
    sigset_t stop_signal;
    sigemptyset(&stop_signal);
    sigaddset(&stop_signal, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop_signal, nullptr);
    raise(SIGTSTP); // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop_signal, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    tcsetattr(edited_terminal, TCSANOW, &mode_while_editing);
    errno = saved;
}

// Continued after a stop (Ctrl+Z and `fg`, or SIGSTOP): the shell has had the terminal and
// written to it, so the editor takes it again and draws the line anew.
extern "C" void continue_editing(int) {
    const int saved = errno;
    tcsetattr(edited_terminal, TCSANOW, &mode_while_editing);
    tell_editor('r');
    errno = saved;
}

extern "C" void window_resized(int) {
    const int saved = errno;
    tell_editor('w');
    errno = saved;
}

constexpr int editing_signals[] = {SIGTSTP, SIGCONT, SIGWINCH};
using SignalHandler = void (*)(int);
constexpr SignalHandler editing_handlers[] = {stop_with_terminal_restored, continue_editing,
                                              window_resized};

// One line typed in the editor's mode: the terminal's mode is saved before the editor takes
// it, and put back exactly as it was (libedit's own restoring forces some flags on) whichever
// way the read ends.
class EditingSession {
  public:
    EditingSession(int fd, const std::string& prompt, rl_vcpfunc_t* on_line) : fd_(fd) {
        if (tcgetattr(fd_, &mode_before_editing) != 0)
            throw_system_error("Cannot read the terminal's mode");
        edited_terminal = fd_;
        line_being_edited = 1;
        rl_callback_handler_install(prompt.c_str(), on_line); // draws the prompt
        // libedit updates these only after a key; the new line is empty.
        rl_point = rl_end = 0;
        tcgetattr(fd_, &mode_while_editing);
        for (std::size_t i = 0; i < std::size(editing_signals); ++i) {
            sigaction(editing_signals[i], nullptr, &before_[i]);
            if (before_[i].sa_handler == SIG_IGN)
                continue; // Ctrl+Z ignored on purpose stays ignored
            struct sigaction action {};
            action.sa_handler = editing_handlers[i];
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART; // the editor's writes to the terminal go on
            sigaction(editing_signals[i], &action, nullptr);
        }
    }
    ~EditingSession() {
        for (std::size_t i = 0; i < std::size(editing_signals); ++i)
            sigaction(editing_signals[i], &before_[i], nullptr);
        // libedit leaves the terminal in line mode after a completed line unless the handler
        // is removed, so each line has its own install and removal.
        rl_callback_handler_remove();
        tcsetattr(fd_, TCSANOW, &mode_before_editing);
        line_being_edited = 0;
    }
    EditingSession(const EditingSession&) = delete;
    EditingSession& operator=(const EditingSession&) = delete;

  private:
    int fd_;
    struct sigaction before_[std::size(editing_signals)]{};
};

class EditorSource;
EditorSource* active_editor = nullptr; // libedit calls back through plain functions

// A terminal: lines are typed through libedit's callback interface, fed from our own wait on
// the terminal and the interrupt pipe.
class EditorSource final : public LineReader::Source {
  public:
    EditorSource(std::FILE* in, std::FILE* out, InterruptPipe& interrupt)
        : fd_(fileno(in)), out_(out), interrupt_(interrupt) {
        if (active_editor != nullptr)
            throw std::logic_error("Only one line editor can run at a time.");
        rl_instream = in;
        rl_outstream = out;
        // libedit's signal handlers would send each signal on to the whole process group.
        rl_catch_signals = 0;
        rl_getc_function = &read_key;
        rl_inhibit_completion = 1; // Tab goes into the command as it does without the editor
        initialize_without_rc_file();
        stifle_history(history_limit);
        if (pipe2(events_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw_system_error("Cannot create the pipe for the terminal's events");
        terminal_events = events_[1];
        active_editor = this;
        watch_terminating_signals();
    }

    ~EditorSource() override {
        unwatch_terminating_signals();
        active_editor = nullptr;
        rl_getc_function = nullptr;
        terminal_events = -1;
        ::close(events_[0]);
        ::close(events_[1]);
    }
    EditorSource(const EditorSource&) = delete;
    EditorSource& operator=(const EditorSource&) = delete;

    Input read_line(std::string_view prompt, std::string& line) override {
        std::fflush(out_);
        line_done_ = false;
        ended_ = false;
        failure_ = nullptr;
        const EditingSession session(fd_, std::string(prompt), &on_line);
        for (;;) {
            if (interrupt_.take())
                return Input::Interrupt;
            if (failure_)
                std::rethrow_exception(failure_);
            if (line_done_) {
                line.swap(line_);
                return Input::Line;
            }
            if (ended_)
                return Input::End;
            pollfd fds[3] = {
                {fd_, POLLIN, 0}, {interrupt_.fd(), POLLIN, 0}, {events_[0], POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno != EINTR)
                    ended_ = true;
                continue;
            }
            if (fds[1].revents != 0)
                continue; // taken above
            if (fds[2].revents != 0)
                follow_terminal_events();
            else if (fds[0].revents != 0)
                rl_callback_read_char(); // takes one key, and calls on_line when it ends a line
        }
    }

    void remember(const std::string& line) override {
        if (line.empty() || line == last_remembered_)
            return;
        add_history(line.c_str());
        last_remembered_ = line;
    }

    void forget() override {
        clear_history();
        last_remembered_.clear();
    }

    bool editing() const noexcept override { return true; }

  private:
    static constexpr int history_limit = 1000;

    void follow_terminal_events() {
        char events[16];
        ssize_t n = 0;
        while ((n = ::read(events_[0], events, sizeof events)) > 0) {
            const std::string_view happened(events, static_cast<std::size_t>(n));
            if (happened.find('w') != std::string_view::npos)
                rl_resize_terminal();
            if (happened.find('r') != std::string_view::npos)
                rl_forced_update_display();
        }
    }

    // libedit's rl_initialize() reads $EDITRC, or .editrc in $HOME; the program reads no
    // configuration, so both names are out of its environment while libedit starts.
    static void initialize_without_rc_file() {
        const auto take_variable = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr)
                return std::nullopt;
            std::string kept(value);
            unsetenv(name);
            return kept;
        };
        const auto home = take_variable("HOME");
        const auto editrc = take_variable("EDITRC");
        const int failed = rl_initialize();
        if (home)
            setenv("HOME", home->c_str(), 1);
        if (editrc)
            setenv("EDITRC", editrc->c_str(), 1);
        if (failed != 0)
            throw std::runtime_error("Cannot start line editing on the terminal.");
    }

    static void on_line(char* text) {
        EditorSource& self = *active_editor;
        if (text == nullptr) { // libedit's own end of input
            self.ended_ = true;
            return;
        }
        try {
            self.line_.assign(text);
            self.line_done_ = true;
        } catch (...) {
            self.failure_ = std::current_exception();
        }
        std::free(text);
    }

    static int read_key(std::FILE*) { return active_editor->next_key(); }

    // The next typed character for libedit, decoded from UTF-8. EOF on Ctrl+C (which stays
    // pending for read_line), at the end of input, and for Ctrl+D on an empty line: that ends
    // the input as it does without the editor, and is not drawn as "^D".
    int next_key() {
        std::mbstate_t state{};
        bool first_byte = true;
        for (;;) {
            unsigned char byte = 0;
            if (!read_byte(byte))
                return EOF;
            const cc_t end_key = mode_before_editing.c_cc[VEOF];
            if (first_byte && end_key != _POSIX_VDISABLE && byte == end_key && rl_end == 0) {
                ended_ = true;
                return EOF;
            }
            first_byte = false;
            wchar_t wide = 0;
            const std::size_t used =
                std::mbrtowc(&wide, reinterpret_cast<const char*>(&byte), 1, &state);
            if (used == static_cast<std::size_t>(-2))
                continue; // a character of several bytes
            if (used == static_cast<std::size_t>(-1))
                return 0xFFFD; // not UTF-8: shown as such, and refused with the line by the link
            return static_cast<int>(wide);
        }
    }

    bool read_byte(unsigned char& byte) {
        for (;;) {
            const Wait wait = wait_for_input(fd_, interrupt_);
            if (wait == Wait::Interrupt)
                return false; // read_line takes it
            if (wait == Wait::Failed) {
                ended_ = true;
                return false;
            }
            const ssize_t n = ::read(fd_, &byte, 1);
            if (n == 1)
                return true;
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            ended_ = true; // end of input, or a terminal that hung up
            return false;
        }
    }

    int fd_;
    std::FILE* out_;
    InterruptPipe& interrupt_;
    int events_[2] = {-1, -1}; // Ctrl+Z and `fg`, window size: what to redraw or measure
    std::string line_;
    bool line_done_ = false;
    bool ended_ = false;
    std::exception_ptr failure_;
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

Input LineReader::read_line(std::string_view prompt, std::string& line) {
    return source_->read_line(prompt, line);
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
