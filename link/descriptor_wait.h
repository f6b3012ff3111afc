#pragma once

#include <chrono>

namespace rail::detail {

// What ended a wait for a descriptor.
struct WaitOutcome {
    enum class Kind { Ready, Cancelled, TimedOut, Failed };
    Kind kind = Kind::TimedOut;
    short revents = 0; // when Ready: what poll reported for the descriptor
    int error = 0;     // when Failed: errno
};

// Waits until `fd` reports `events` (or a hang-up or error), `cancel_fd` (when not -1) is
// readable, or `deadline` has passed. A signal that interrupts the wait does not end it: Ctrl+Z
// and `fg`, SIGSTOP and SIGCONT or a resized terminal let it go on with the time it has left
// (none when a stop outlasted it: then it ends as timed out, without looking again). A stop
// that the program reports (stopped_time.h) does not count: the deadline moves on by it.
// Only the cancel descriptor ends it early, which is why a program's handlers for the signals
// that should end an exchange write to it.
WaitOutcome wait_for_descriptor(int fd, short events, int cancel_fd,
                                std::chrono::steady_clock::time_point deadline);

} // namespace rail::detail
