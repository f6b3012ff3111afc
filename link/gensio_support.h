// Shared pieces of the network side on libgensio: the process's one event loop, the system
// error behind gensio's "OS error", SIGPIPE kept away from the program, and small helpers.
#pragma once

#include <gensio/gensio.h>

#include <chrono>
#include <csignal>
#include <string>

namespace rail::detail {

using Clock = std::chrono::steady_clock;

// gensio may write to a socket whose peer has gone without suppressing SIGPIPE, which would
// end the program. Around the gensio calls that can write, SIGPIPE is blocked in this thread,
// and one that gensio raised is taken away again. Nothing is done when the caller blocks it
// already (and then nothing raised meanwhile is taken: it was pending for the caller).
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
        blocked_here_ = sigismember(&previous_, SIGPIPE) == 0;
    }
    ~SigpipeBlock() {
        if (!blocked_here_)
            return;
        // Unblocked before, so nothing was pending then: whatever is pending came from gensio.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec no_wait{0, 0};
            sigtimedwait(&pipe, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t previous_{};
    bool blocked_here_ = false;
};

// The system's text for the error behind gensio's last GE_OSERR on this thread, which gensio

// The system's text for the error behind gensio's last GE_OSERR on this thread, which gensio
// reports only as "OS error, see logs" and logs as "Unhandled OS error in <where>: <text> (<n>)".
extern thread_local std::string last_system_error;

// The descriptor of the last socket that gensio connected on this thread, -1 before the
// first. A TCP gensio with one address connects inside gensio_open, so after that call it is
// the new connection's socket.
extern thread_local int last_connecting_socket;

// The process's one gensio event loop. libgensio 2.6 keeps the first os funcs it is given in
// process-wide state and calls through them on every later allocation, so they are made on
// first use and kept until the process ends.
gensio_os_funcs* shared_os_funcs();

gensio_time to_gensio_time(Clock::duration left);

std::string error_text(int error);

// What a server said before it closed the connection, fit to quote: printable ASCII only,
// white space at both ends removed, at most 200 characters.
std::string quotable(const std::string& said);

} // namespace rail::detail
