#include "descriptor_wait.h"

#include "stopped_time.h"

#include <cerrno>
#include <poll.h>

namespace rail::detail {

WaitOutcome wait_for_descriptor(int fd, short events, int cancel_fd,
                                std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    const nfds_t count = cancel_fd >= 0 ? 2 : 1;
    // A stop the program reported (Ctrl+Z until `fg`) moves the deadline on by its length.
    const auto stopped_before = stopped_time();
    const auto end = [&] { return deadline + (stopped_time() - stopped_before); };
    for (;;) {
        const auto left = end() - Clock::now();
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(
            left > Clock::duration::zero() ? left : Clock::duration::zero());
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole).count();
        const timespec limit{static_cast<time_t>(whole.count()),
                             left > Clock::duration::zero() ? static_cast<long>(nanoseconds) : 0};
        const int ready = ppoll(fds, count, &limit, nullptr);
        if (ready < 0 && errno == EINTR) {
            // Not a reason to stop: look again with the time that is left. When a stop that
            // the program did not report used it up, the wait ends without looking: what
            // arrived meanwhile stays whole for the next read, rather than its first byte
            // ending this one.
            if (Clock::now() >= end())
                return {WaitOutcome::Kind::TimedOut, 0, 0};
            continue;
        }
        if (ready < 0)
            return {WaitOutcome::Kind::Failed, 0, errno};
        if (count == 2 && fds[1].revents != 0)
            return {WaitOutcome::Kind::Cancelled, 0, 0};
        if (ready == 0 && Clock::now() < end())
            continue; // a stop was reported meanwhile: its time is added
        if (ready == 0)
            return {WaitOutcome::Kind::TimedOut, 0, 0};
        return {WaitOutcome::Kind::Ready, fds[0].revents, 0};
    }
}

} // namespace rail::detail
