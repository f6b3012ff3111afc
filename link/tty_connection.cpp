// A local serial device through POSIX termios and ppoll.
#include "tty_connection.h"

#include "line_settings.h"
#include "link_error.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace rail::detail {

namespace {

[[noreturn]] void throw_open_error(const std::string& name, int error) {
    const std::string where = "Cannot open " + shown_name(name) + ": ";
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        throw OpenError(OpenError::Reason::NotFound,
                        where + "no such port. Check the name and that the device is plugged in.");
    case EACCES:
    case EPERM:
        throw OpenError(OpenError::Reason::PermissionDenied,
                        where + "permission denied. Add your user to the 'dialout' group "
                                "(sudo usermod -aG dialout $USER) and log in again.");
    case EBUSY:
    case EWOULDBLOCK:
        throw OpenError(OpenError::Reason::Busy,
                        where + "the port is busy, another program holds it. Close that "
                                "program's connection and try again.");
    case ENOTTY:
        throw OpenError(OpenError::Reason::NotASerialPort,
                        where + "it is not a serial port. Choose a serial device.");
    default:
        throw OpenError(OpenError::Reason::Other, where + std::strerror(error) + ".");
    }
}

[[noreturn]] void throw_io_error(const std::string& name, const char* what, int error) {
    if (error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == 0)
        throw DeviceGoneError("Lost the device on " + name + " while " + what +
                              ": it hung up or was unplugged. Check the cable and reconnect.");
    throw LinkError(std::string("Failed ") + what + " on " + name + ": " + std::strerror(error) +
                    ".");
}

bool same_device(int fd_a, int fd_b) {
    struct stat a {};
    struct stat b {};
    return fstat(fd_a, &a) == 0 && fstat(fd_b, &b) == 0 && a.st_rdev == b.st_rdev &&
           S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode);
}

int lock_exclusively(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

timespec to_timespec(double seconds) {
    const double whole = std::floor(seconds);
    return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

// One open serial device: the descriptor, its advisory lock and its line settings.
class TtyConnection final : public Connection {
  public:
    TtyConnection(int fd, const std::string& name, long baudrate, double read_timeout) noexcept
        : Connection(name, baudrate, read_timeout), fd_(fd),
          read_limit_(to_timespec(read_timeout)) {}
    ~TtyConnection() override {
        // After a write ran out of time: drop the output the device never took. The kernel
        // would otherwise wait for it to drain (up to 30 s on a USB serial port).
        if (drop_unsent_output_)
            tcflush(fd_, TCOFLUSH);
        ::close(fd_); // also releases the advisory lock
    }

    int fd() const noexcept { return fd_; }

    void write(std::string_view bytes, std::chrono::duration<double> limit, int cancel_fd) override;
    bool read_byte(char& byte, int cancel_fd) override;
    bool device_gone() override;
    std::size_t bytes_waiting() override;

  private:
    short wait_for(int cancel_fd, short events, const timespec* limit) const;

    int fd_;
    timespec read_limit_;
    bool drop_unsent_output_ = false;
};

// Waits for `events` on the port; the cancel descriptor, if any, is watched as well.
// Returns the port's revents, 0 on time-out.
short TtyConnection::wait_for(int cancel_fd, short events, const timespec* limit) const {
    pollfd fds[2] = {{fd_, events, 0}, {cancel_fd, POLLIN, 0}};
    const nfds_t count = cancel_fd >= 0 ? 2 : 1;
    const int ready = ppoll(fds, count, limit, nullptr);
    if (ready < 0) {
        if (errno == EINTR)
            throw_interrupted();
        throw_io_error(name(), "waiting", errno);
    }
    if (count == 2 && fds[1].revents != 0)
        throw_interrupted();
    return fds[0].revents;
}

void TtyConnection::write(std::string_view bytes, std::chrono::duration<double> limit,
                          int cancel_fd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            throw_interrupted();
        if (n < 0 && errno != EAGAIN)
            throw_io_error(name(), "writing", errno);
        // Output buffer full: wait for room, as a blocking write would, but not for ever.
        const std::chrono::duration<double> left = deadline - Clock::now();
        if (left.count() <= 0) {
            drop_unsent_output_ = true;
            throw_write_timeout("The device on " + name(), limit,
                                "Check that the device is switched on and working and that "
                                "its cable is plugged in, then reconnect.");
        }
        const timespec wait = to_timespec(left.count());
        const short revents = wait_for(cancel_fd, POLLOUT, &wait);
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (revents & POLLOUT) == 0)
            throw_io_error(name(), "writing", EIO);
    }
}

bool TtyConnection::read_byte(char& byte, int cancel_fd) {
    bool waited = false;
    for (;;) {
        const ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1)
            return true;
        if (n == 0)
            throw_io_error(name(), "reading", 0); // end of file on a tty: hang-up
        if (errno == EINTR)
            throw_interrupted();
        if (errno != EAGAIN)
            throw_io_error(name(), "reading", errno);
        if (waited)
            return false;
        // Nothing buffered: wait once for a byte (or a hang-up) up to the per-read limit.
        if (wait_for(cancel_fd, POLLIN, &read_limit_) == 0)
            return false;
        waited = true;
    }
}

bool TtyConnection::device_gone() {
    // No events asked for: poll reports only a hang-up or an error, never the bytes that wait.
    pollfd port{fd_, 0, 0};
    return poll(&port, 1, 0) > 0 && (port.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::size_t TtyConnection::bytes_waiting() {
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

} // namespace

std::unique_ptr<Connection> open_tty_connection(const std::string& path, long baudrate,
                                                double read_timeout, const Connection* held) {
    const int opened = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        throw_open_error(path, errno);
    auto candidate = std::make_unique<TtyConnection>(opened, path, baudrate, read_timeout);
    if (!isatty(opened))
        throw_open_error(path, ENOTTY);

    const auto* held_tty = dynamic_cast<const TtyConnection*>(held);
    if (held_tty != nullptr && same_device(held_tty->fd(), opened)) {
        // Reopening the port we hold: a duplicate of the held descriptor shares its lock, so
        // no other program can take the port between the release and the new connection.
        const int shared = fcntl(held_tty->fd(), F_DUPFD_CLOEXEC, 0);
        if (shared < 0)
            throw_open_error(path, errno);
        candidate = std::make_unique<TtyConnection>(shared, path, baudrate, read_timeout);
    } else if (const int error = lock_exclusively(opened); error != 0) {
        throw_open_error(path, error);
    }

    if (const int error = configure_line(candidate->fd(), baudrate); error != 0) {
        if (error == EINVAL)
            throw OpenError(OpenError::Reason::BadBaudRate,
                            "Cannot open " + path + ": the port does not accept " +
                                std::to_string(baudrate) + " baud. Choose another baud rate.");
        throw_open_error(path, error);
    }
    return candidate;
}

} // namespace rail::detail
