#include "stalled_device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace rail::test {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("Cannot set up the stalled device: ") + what + ": " +
                             std::strerror(errno));
}

} // namespace

StalledDevice::StalledDevice(std::string first_answer) : first_answer_(std::move(first_answer)) {
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0)
        fail("posix_openpt");
    char name[128];
    if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
        ptsname_r(master_fd_, name, sizeof name) != 0) {
        ::close(master_fd_);
        fail("unlockpt");
    }
    port_name_ = name;
    slave_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_fd_ < 0) {
        ::close(master_fd_);
        fail("open slave");
    }
    termios tio{};
    tcgetattr(slave_fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_fd_, TCSANOW, &tio);
    if (!first_answer_.empty())
        device_ = std::thread([this] { answer_first_line(); });
}

StalledDevice::~StalledDevice() {
    stopping_ = true;
    if (device_.joinable())
        device_.join();
    ::close(slave_fd_);
    ::close(master_fd_);
}

void StalledDevice::answer_first_line() {
    std::string line;
    while (!stopping_) {
        pollfd in{master_fd_, POLLIN, 0};
        if (poll(&in, 1, 20) <= 0)
            continue;
        char byte = 0;
        if (::read(master_fd_, &byte, 1) != 1)
            return;
        if (byte != '\r')
            continue;
        // One line in, one answer out; from now on nothing is read.
        // Marked before the write: the program may read the answer and go on before this
        // thread runs again.
        answered_ = true;
        const std::string answer = first_answer_ + '\r';
        if (::write(master_fd_, answer.data(), answer.size()) !=
            static_cast<ssize_t>(answer.size()))
            answered_ = false;
        return;
    }
}

std::size_t StalledDevice::fill() {
    // The kernel takes a small write where a large one no longer fits, and room can reappear
    // a moment after the buffer first reports full: fill with ever smaller writes until a
    // round after a pause takes nothing.
    std::size_t written = 0;
    for (;;) {
        std::size_t round = 0;
        for (const std::size_t size : {4096, 256, 16, 1}) {
            const std::string chunk(size, 'F');
            ssize_t n = 0;
            while ((n = ::write(slave_fd_, chunk.data(), chunk.size())) > 0)
                round += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                fail("write");
        }
        written += round;
        if (round == 0)
            return written;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool StalledDevice::takes_data() {
    // A probe the size of a set-point line: whether poll() reports room on a pseudo-terminal
    // depends on how the kernel's buffers are cut, a write tells.
    const std::string probe(24, 'P');
    return ::write(slave_fd_, probe.data(), probe.size()) > 0;
}

void StalledDevice::send(const std::string& bytes) {
    if (::write(master_fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail("write to the program");
}

std::string StalledDevice::drain() {
    std::string queued;
    char chunk[4096];
    for (;;) {
        pollfd in{master_fd_, POLLIN, 0};
        if (poll(&in, 1, 50) <= 0)
            return queued;
        const ssize_t n = ::read(master_fd_, chunk, sizeof chunk);
        if (n <= 0)
            return queued;
        queued.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace rail::test
