// The signal handlers of the terminal while the editor has it, and the state they share with
// the program. (Ctrl+C's handler, which keeps the same protocol, is in interrupt_pipe.cpp.)
//
// The protocol, which each handler here keeps:
// - A handler reads only the globals of this file, and only those set before the handler is
//   installed; the program does not change them while a handler may run (terminal_armed and
//   terminal_taken are set once, after the modes they guard are in place, and cleared only
//   after the handlers that read them are put back).
// - A handler calls only async-signal-safe functions (write, tcsetattr, sigaction,
//   sigprocmask, sigpending, raise, clock_gettime, and the link's add_stopped_time, a lock-free
//   atomic add) and saves and restores errno.
// - A handler tells the program what happened only by writing one byte to a non-blocking
//   pipe: Ctrl+Z/`fg` and resizes to the event pipe, Ctrl+C to the interrupt pipe. The
//   program acts on the byte where it waits, never inside the handler.
#include "terminal_guard.h"

#include "stopped_time.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace rail::console {

namespace {

[[noreturn]] void throw_system_error(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// ---- State shared with the handlers -------------------------------------------------------

// From before the editor is started (it changes the mode) until it ends: put shell_mode back.
volatile std::sig_atomic_t terminal_armed = 0;
volatile std::sig_atomic_t terminal_taken = 0; // from the first prompt until the editor ends
int edited_terminal = -1;
termios shell_mode{};    // the terminal's mode before the editor took it
termios editor_mode{};   // the editor's mode: no echo, no line discipline, Ctrl+C and Ctrl+Z kept
int shown_terminal = -1; // where the editor writes: the terminal's paste mode is set there
// From the first prompt until the editor ends, when the terminal marks pastes (bracketed paste):
// the mode is on while the editor has the terminal and off while the shell has it.
volatile std::sig_atomic_t pastes_marked = 0;
int terminal_events = -1; // write end of the editor's event pipe

// SIGABRT is how a fatal error (std::terminate, abort) ends a program; SIGSEGV, SIGBUS, SIGFPE
// and SIGILL how a fault does. They end the program after the terminal is put back.
constexpr int terminating_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                       SIGSEGV, SIGBUS, SIGFPE,  SIGILL};
constexpr std::size_t first_fault_signal = 4; // from SIGSEGV on
struct sigaction terminating_before[std::size(terminating_signals)]{};

// Turns the terminal's bracketed paste on or off, when the editor uses it.
void mark_pastes(bool on) {
    if (pastes_marked == 0)
        return;
    static constexpr char paste_on[] = "\033[?2004h";
    static constexpr char paste_off[] = "\033[?2004l";
    [[maybe_unused]] const ssize_t n =
        ::write(shown_terminal, on ? paste_on : paste_off, sizeof paste_on - 1);
}

// ---- The handlers -------------------------------------------------------------------------

// Puts the terminal back, then lets the signal do what it would have done (the handler is
// reset to the default on entry, and the signal is delivered again when the handler returns),
// so that the exit status and a core dump stay as they were. A program stopped by Ctrl+Z has
// handed the shell its mode already: from the background it leaves the terminal alone, as
// changing it would stop the program again (SIGTTOU) and keep it from ending (`kill %1`).
extern "C" void restore_terminal_and_end(int signal_number) {
    const int saved = errno;
    if (terminal_armed != 0 && tcgetpgrp(edited_terminal) == getpgrp()) {
        sigset_t terminal_output;
        sigemptyset(&terminal_output);
        sigaddset(&terminal_output, SIGTTOU); // sent to the background between the two calls
        sigset_t before;
        sigprocmask(SIG_BLOCK, &terminal_output, &before);
        mark_pastes(false);
        tcsetattr(edited_terminal, TCSANOW, &shell_mode);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    raise(signal_number);
    errno = saved;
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
//
// The time from here until the editor has the terminal again is reported to the link as time
// stopped, so that an exchange waits after `fg` with the time it had left.
extern "C" void stop_with_terminal_restored(int) {
    const int saved = errno;
    timespec stopped_at{};
    clock_gettime(CLOCK_MONOTONIC, &stopped_at);
    mark_pastes(false);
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
    mark_pastes(true);
    timespec continued_at{};
    clock_gettime(CLOCK_MONOTONIC, &continued_at);
    add_stopped_time(std::chrono::seconds(continued_at.tv_sec - stopped_at.tv_sec) +
                     std::chrono::nanoseconds(continued_at.tv_nsec - stopped_at.tv_nsec));
    errno = saved;
}

// Continued after a stop (Ctrl+Z and `fg`, or SIGSTOP): the shell has had the terminal and
// written to it, so the editor takes it again and draws the line anew.
extern "C" void continue_editing(int) {
    const int saved = errno;
    tcsetattr(edited_terminal, TCSANOW, &editor_mode);
    mark_pastes(true);
    tell_editor('r');
    errno = saved;
}

extern "C" void window_resized(int) {
    const int saved = errno;
    tell_editor('w');
    errno = saved;
}

// Ctrl+Z, `fg` and a resized window, handled while the editor has the terminal.
constexpr int job_control_signals[] = {SIGTSTP, SIGCONT, SIGWINCH};
using Handler = void (*)(int);
constexpr Handler job_control_handlers[] = {stop_with_terminal_restored, continue_editing,
                                            window_resized};

} // namespace

// ---- The terminal -------------------------------------------------------------------------

TerminalGuard::TerminalGuard(int fd, int out_fd) : fd_(fd) {
    if (edited_terminal >= 0)
        throw std::logic_error("Only one line editor can run at a time.");
    if (tcgetattr(fd_, &shell_mode) != 0)
        throw_system_error("Cannot read the terminal's mode");
    if (pipe2(events_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw_system_error("Cannot create the pipe for the terminal's events");
    edited_terminal = fd_;
    shown_terminal = out_fd;
    terminal_events = events_[1];
    terminal_armed = 1;
    for (std::size_t i = 0; i < std::size(terminating_signals); ++i) {
        struct sigaction action {};
        sigaction(terminating_signals[i], nullptr, &terminating_before[i]);
        if (terminating_before[i].sa_handler == SIG_IGN)
            continue; // ignored on purpose (nohup): stays ignored
        // A fault already handled (by the sanitizers) keeps its handler and its report.
        if (i >= first_fault_signal && terminating_before[i].sa_handler != SIG_DFL)
            continue;
        action.sa_handler = restore_terminal_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(terminating_signals[i], &action, nullptr);
    }
}

TerminalGuard::~TerminalGuard() {
    stop_job_control();
    mark_pastes(false);
    pastes_marked = 0;
    tcsetattr(fd_, TCSANOW, &shell_mode); // also when the editor ended before the first prompt
    for (std::size_t i = 0; i < std::size(terminating_signals); ++i)
        sigaction(terminating_signals[i], &terminating_before[i], nullptr);
    terminal_armed = 0;
    terminal_taken = 0;
    edited_terminal = -1;
    shown_terminal = -1;
    terminal_events = -1;
    close_events();
}

void TerminalGuard::take(const termios& mode, bool mark_pasted) {
    editor_mode = mode;
    tcsetattr(fd_, TCSANOW, &editor_mode);
    pastes_marked = mark_pasted ? 1 : 0;
    mark_pastes(true);
    terminal_taken = 1;
    // From now on, also while an exchange runs (the link's waits go on after a signal):
    // Ctrl+Z hands the shell its terminal mode, and `fg` takes the editor's again.
    for (std::size_t i = 0; i < std::size(job_control_signals); ++i) {
        sigaction(job_control_signals[i], nullptr, &job_control_before_[i]);
        if (job_control_before_[i].sa_handler == SIG_IGN)
            continue; // Ctrl+Z ignored on purpose stays ignored
        struct sigaction action {};
        action.sa_handler = job_control_handlers[i];
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGCONT);
        action.sa_flags = SA_RESTART; // the editor's writes to the terminal go on
        sigaction(job_control_signals[i], &action, nullptr);
    }
    job_control_ = true;
}

bool TerminalGuard::taken() const noexcept {
    return terminal_taken != 0;
}

void TerminalGuard::stop_job_control() {
    if (!job_control_)
        return;
    for (std::size_t i = 0; i < std::size(job_control_signals); ++i)
        sigaction(job_control_signals[i], &job_control_before_[i], nullptr);
    job_control_ = false;
}

bool TerminalGuard::next_events(TerminalEvents& events) {
    char bytes[16];
    const ssize_t n = ::read(events_[0], bytes, sizeof bytes);
    if (n <= 0)
        return false;
    const std::string_view happened(bytes, static_cast<std::size_t>(n));
    events.resized = happened.find('w') != std::string_view::npos;
    events.continued = happened.find('r') != std::string_view::npos;
    return true;
}

void TerminalGuard::drop_events() {
    char bytes[16];
    while (::read(events_[0], bytes, sizeof bytes) > 0) {
    }
}

void TerminalGuard::close_events() noexcept {
    for (int& fd : events_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace rail::console
