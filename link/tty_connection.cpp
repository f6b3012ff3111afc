// A local serial device through POSIX termios and ppoll.
#include "tty_connection.h"

#include "descriptor_wait.h"
#include "line_settings.h"
#include "link_error.h"
#include "own_terminal.h"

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

using Clock = std::chrono::steady_clock;

// One open serial device: the descriptor, its advisory lock and its line settings.
class TtyConnection final : public Connection {
  public:
    TtyConnection(int fd, const std::string& name, long baudrate, double read_timeout) noexcept
        : Connection(name, baudrate, read_timeout), fd_(fd),
          read_limit_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(read_timeout))) {}
    ~TtyConnection() override { ::close(fd_); } // also releases the advisory lock

    int fd() const noexcept { return fd_; }

    void write(std::string_view bytes, std::chrono::duration<double> limit, int cancel_fd) override;
    bool read_byte(char& byte, int cancel_fd) override;
    bool device_gone() override;
    std::size_t bytes_waiting() override;

  private:
    short wait_for(int cancel_fd, short events, Clock::time_point deadline);
    [[noreturn]] void drop_output_and_throw_interrupted();

    int fd_;
    Clock::duration read_limit_;
};

// Waits for `events` on the port until `deadline`; the cancel descriptor, if any, is watched
// as well. Returns the port's revents, 0 on time-out.
short TtyConnection::wait_for(int cancel_fd, short events, Clock::time_point deadline) {
    const WaitOutcome outcome = wait_for_descriptor(fd_, events, cancel_fd, deadline);
    switch (outcome.kind) {
    case WaitOutcome::Kind::Ready:
        return outcome.revents;
    case WaitOutcome::Kind::TimedOut:
        return 0;
    case WaitOutcome::Kind::Cancelled:
        if (events == POLLOUT)
            drop_output_and_throw_interrupted();
        throw_interrupted();
    case WaitOutcome::Kind::Failed:
        break;
    }
    throw_io_error(name(), "waiting", outcome.error);
}

// A command cut short must not reach the device later, glued to the front of the next one (or
// as a truncated value ended by its own CR): what the system still holds for the port is
// dropped. Bytes that came from the device stay, for the next answer. What a USB adapter
// already took cannot be recalled.
void TtyConnection::drop_output_and_throw_interrupted() {
    tcflush(fd_, TCOFLUSH);
    throw_interrupted();
}

void TtyConnection::write(std::string_view bytes, std::chrono::duration<double> limit,
                          int cancel_fd) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw_io_error(name(), "writing", errno);
        // Output buffer full: wait for room, as a blocking write would, but not for ever.
        if (Clock::now() >= deadline) {
            // Dropped at once, also so that the kernel need not wait for it to drain when the
            // port is closed (up to 30 s on a USB serial port).
            tcflush(fd_, TCOFLUSH);
            throw_write_timeout("The device on " + name(), limit,
                                "Check that the device is switched on and working and that "
                                "its cable is plugged in, then reconnect.");
        }
        const short revents = wait_for(cancel_fd, POLLOUT, deadline);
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
            continue;
        if (errno != EAGAIN)
            throw_io_error(name(), "reading", errno);
        if (waited)
            return false;
        // Nothing buffered: wait once for a byte (or a hang-up) up to the per-read limit.
        if (wait_for(cancel_fd, POLLIN, Clock::now() + read_limit_) == 0)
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
    if (is_own_terminal(opened))
        throw OpenError(OpenError::Reason::NotASerialPort,
                        "Cannot open " + shown_name(path) +
                            ": it is this program's own terminal, not a device's port. Choose "
                            "the device's serial port.");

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
                            "Cannot open " + shown_name(path) + ": the port does not accept " +
                                std::to_string(baudrate) + " baud. Choose another baud rate.");
        throw_open_error(path, error);
    }
    return candidate;
}

} // namespace rail::detail
