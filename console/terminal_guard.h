#pragma once

// The terminal while the editor has it: its mode from before put back on every way out, and
// Ctrl+Z, `fg` and a resized window told to the editor through a pipe. The signal handlers that
// do this are in terminal_guard.cpp.

#include <array>
#include <csignal>
#include <cstddef>
#include <termios.h>

namespace rail::console {

// What the signal handlers saw since the editor last looked.
struct TerminalEvents {
    bool resized = false;   // the window changed its size
    bool continued = false; // the program was stopped and continued: the shell had the terminal
};

// One per program (it owns the process's handlers for terminal signals).
class TerminalGuard {
  public:
    // Saves the mode of the terminal `fd` (written to as `out_fd`) as the shell had it and
    // creates the event pipe; from now on SIGTERM, SIGHUP, SIGQUIT, SIGABRT and the faults
    // (SIGSEGV, SIGBUS, SIGFPE, SIGILL) put that mode back before they end the program.
    // Construct it before anything changes the mode. Throws std::system_error when the mode
    // cannot be read or the pipe created, std::logic_error when another guard lives.
    TerminalGuard(int fd, int out_fd);
    // Puts back the signal handlers from before and the terminal's mode.
    ~TerminalGuard();
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

    // Gives the terminal `mode`, the editor's, and from now on hands it back to the shell while
    // Ctrl+Z has stopped the program and takes it again after `fg`. With `mark_pasted`, the
    // terminal's bracketed paste goes with the mode: on while the editor has the terminal (pasted
    // text then comes between ESC [ 200 ~ and ESC [ 201 ~), off whenever the shell has it.
    void take(const termios& mode, bool mark_pasted);
    bool taken() const noexcept;
    // Leaves Ctrl+Z, `fg` and window sizes to the handlers from before.
    void stop_job_control();

    // Readable while events are pending.
    int events_fd() const noexcept { return events_[0]; }
    // Reads the pending events (some of them when many are pending). False when none were.
    bool next_events(TerminalEvents& events);
    // Forgets the pending events.
    void drop_events();

  private:
    static constexpr std::size_t job_control_signal_count = 3; // SIGTSTP, SIGCONT, SIGWINCH

    void close_events() noexcept;

    int fd_;
    int events_[2] = {-1, -1};
    bool job_control_ = false;
    std::array<struct sigaction, job_control_signal_count> job_control_before_{};
};

} // namespace rail::console
