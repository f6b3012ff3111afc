#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace rail::test {

// Lines whose answers are several times what a pseudo-terminal holds (it takes about 20 KB;
// each identification answer is 15 bytes).
inline constexpr std::size_t flood = 5000;

// A client that opens the port and sends lines but never reads an answer.
class DeafClient {
  public:
    explicit DeafClient(const std::string& port)
        : fd_(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << "cannot open " << port;
    }
    ~DeafClient() { close(); }
    DeafClient(const DeafClient&) = delete;
    DeafClient& operator=(const DeafClient&) = delete;

    // Sends `line` CR `count` times; false when the simulator stopped taking them.
    bool send(const std::string& line, std::size_t count, std::chrono::milliseconds limit) {
        const std::string bytes = line + "\r";
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t sent = 0; sent < count;) {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return false;
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                pollfd out{fd_, POLLOUT, 0};
                poll(&out, 1, 50);
            }
            ++sent;
        }
        return true;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

} // namespace rail::test
