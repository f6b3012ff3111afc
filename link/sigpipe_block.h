#pragma once

#include <csignal>
#include <pthread.h>

namespace rail::detail {

// The network library may write to a socket whose peer has gone without suppressing SIGPIPE, which
// would end the program. Around the library calls that can write, SIGPIPE is blocked in this
// thread, and one that it raised is taken away again. Nothing is done when the caller blocks it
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
        // Unblocked before, so nothing was pending then: whatever is pending came from the library.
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

} // namespace rail::detail
