/*
 * A thread waits on a promise for the time limit and, if that runs out first, writes one byte to
 * the pipe whose read end the port has as its cancel descriptor.
 */
#include "cancel_after.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace rail::test {

CancelAfter::CancelAfter(SerialPort& port, std::chrono::milliseconds limit) : port_(port) {
    if (pipe2(cancel_, O_CLOEXEC) != 0)
        throw std::runtime_error("CancelAfter: cannot create a pipe");
    port_.set_cancel_fd(cancel_[0]);
    thread_ = std::thread([this, limit, ended = ended_.get_future()] {
        if (ended.wait_for(limit) == std::future_status::timeout) {
            [[maybe_unused]] const ssize_t n = ::write(cancel_[1], "c", 1);
        }
    });
}

CancelAfter::~CancelAfter() {
    // Wakes the thread at once, so that the join does not wait out the limit.
    ended_.set_value();
    thread_.join();
    port_.set_cancel_fd(-1);
    ::close(cancel_[0]);
    ::close(cancel_[1]);
}

} // namespace rail::test
