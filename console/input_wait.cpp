/*
 * Sleeps in poll() on the input, the interrupt pipe and any events descriptor, waking for the
 * watch's periodic check, and reports what ended the wait.
 */
#include "input_wait.h"

#include "interrupt_pipe.h"

#include <cerrno>
#include <poll.h>

namespace rail::console {

Wait wait_for_input(int fd, const InterruptPipe& interrupt, Watch& watch, int events_fd) {
    for (;;) {
        int timeout = -1;
        if (watch.lost) {
            const auto now = Clock::now();
            if (now >= watch.next_look) {
                watch.next_look = now + watch.period;
                if (watch.lost())
                    return Wait::Lost;
            }
            // Rounded up: with 0.4 ms left, a timeout of 0 would make poll() spin until the look
            // is due.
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
        // Tested before the input, so Ctrl+C wins when both are ready.
        if (fds[1].revents != 0)
            return Wait::Interrupt;
        if (events_fd >= 0 && fds[2].revents != 0)
            return Wait::Event;
        // Also nonzero on a hangup, which the caller's read then meets.
        if (fds[0].revents != 0)
            return Wait::Input;
    }
}

} // namespace rail::console
