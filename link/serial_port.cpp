#include "serial_port.h"

#include "command_set.h"
#include "line_settings.h"

#include <libserialport.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace rail {

namespace {

// The name as a message shows it: a NUL byte would end the message's text there.
std::string quoted(const std::string& name) {
    if (name.empty())
        return "\"\" (no port name)";
    std::string shown;
    for (const char c : name)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

[[noreturn]] void throw_open_error(const std::string& name, int error) {
    const std::string where = "Cannot open " + quoted(name) + ": ";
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

[[noreturn]] void throw_interrupted(const std::string& name) {
    throw InterruptedError("The exchange on " + name + " was interrupted.");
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

// Waits for `events` on the port; the cancel descriptor, if any, is watched as well.
// Returns the port's revents, 0 on time-out.
short wait_for(const Connection& conn, int cancel_fd, short events, const timespec* limit) {
    pollfd fds[2] = {{conn.fd(), events, 0}, {cancel_fd, POLLIN, 0}};
    const nfds_t count = cancel_fd >= 0 ? 2 : 1;
    const int ready = ppoll(fds, count, limit, nullptr);
    if (ready < 0) {
        if (errno == EINTR)
            throw_interrupted(conn.name());
        throw_io_error(conn.name(), "waiting", errno);
    }
    if (count == 2 && fds[1].revents != 0)
        throw_interrupted(conn.name());
    return fds[0].revents;
}

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

timespec to_timespec(double seconds) {
    const double whole = std::floor(seconds);
    return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

// How long writing a command line of `bytes` bytes may take before the device counts as not
// taking data. A write normally returns at once, because the driver buffers the line; it
// waits only while the output buffer is full, and then for the line time of what did not fit
// (10 bits a byte: start, 8 data, stop). Twice the line time of the whole line covers that at
// any baud rate, so no command is cut: a 1000-character typed line at 9600 baud (1 ms a
// byte) has about 3 s. The second on top covers a USB adapter's latency and a loaded machine.
// A device that takes nothing ends a set-point write after about 1 s: the panel's window
// stays frozen that long, not for good.
Seconds write_time_limit(std::size_t bytes, long baudrate) {
    const double line_time = static_cast<double>(bytes) * 10.0 / static_cast<double>(baudrate);
    return Seconds(1.0 + 2.0 * line_time);
}

[[noreturn]] void throw_write_timeout(Connection& conn, Seconds limit) {
    conn.drop_unsent_output_on_close();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", limit.count());
    throw WriteTimeoutError("The device on " + conn.name() +
                            " does not take data: the command could not be written within " +
                            seconds +
                            " s and did not go out whole. Check that the device is switched on "
                            "and working and that its cable is plugged in, then reconnect.");
}

// Writes all of `bytes`, waiting for room while the output buffer is full, but not past
// `limit` from the start.
void write_all(Connection& conn, int cancel_fd, const std::string& bytes) {
    const Seconds limit = write_time_limit(bytes.size(), conn.baudrate());
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(conn.fd(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            throw_interrupted(conn.name());
        if (n < 0 && errno != EAGAIN)
            throw_io_error(conn.name(), "writing", errno);
        // Output buffer full: wait for room, as a blocking write would, but not for ever.
        const Seconds left = deadline - Clock::now();
        if (left.count() <= 0)
            throw_write_timeout(conn, limit);
        const timespec wait = to_timespec(left.count());
        const short revents = wait_for(conn, cancel_fd, POLLOUT, &wait);
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (revents & POLLOUT) == 0)
            throw_io_error(conn.name(), "writing", EIO);
    }
}

// Reads at most one byte, waiting at most `limit`. Returns false when none came in time.
bool read_byte(const Connection& conn, int cancel_fd, const timespec& limit, char& byte) {
    bool waited = false;
    for (;;) {
        const ssize_t n = ::read(conn.fd(), &byte, 1);
        if (n == 1)
            return true;
        if (n == 0)
            throw_io_error(conn.name(), "reading", 0); // end of file on a tty: hang-up
        if (errno == EINTR)
            throw_interrupted(conn.name());
        if (errno != EAGAIN)
            throw_io_error(conn.name(), "reading", errno);
        if (waited)
            return false;
        // Nothing buffered: wait once for a byte (or a hang-up) up to the per-read limit.
        if (wait_for(conn, cancel_fd, POLLIN, &limit) == 0)
            return false;
        waited = true;
    }
}

} // namespace

Connection::Connection(int fd, std::string name, long baudrate, double read_timeout) noexcept
    : fd_(fd), name_(std::move(name)), baudrate_(baudrate), read_timeout_(read_timeout) {}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), baudrate_(other.baudrate_),
      read_timeout_(other.read_timeout_), drop_unsent_output_(other.drop_unsent_output_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        baudrate_ = other.baudrate_;
        read_timeout_ = other.read_timeout_;
        drop_unsent_output_ = other.drop_unsent_output_;
    }
    return *this;
}

Connection::~Connection() {
    release();
}

void Connection::release() noexcept {
    if (fd_ < 0)
        return;
    if (drop_unsent_output_)
        tcflush(fd_, TCOFLUSH);
    ::close(fd_); // also releases the advisory lock
    fd_ = -1;
}

namespace detail {

std::string list_failure_cause(int code) {
    switch (code) {
    case SP_ERR_FAIL: {
        // Only after SP_ERR_FAIL does the library's error text describe this failure.
        char* message = sp_last_error_message();
        std::string text = message ? message : "the system reported a failure";
        sp_free_error_message(message);
        return text;
    }
    case SP_ERR_ARG:
        return "libserialport rejected its arguments (SP_ERR_ARG)";
    case SP_ERR_MEM:
        return "out of memory (SP_ERR_MEM)";
    case SP_ERR_SUPP:
        return "not supported on this system (SP_ERR_SUPP)";
    default:
        return "libserialport returned the unknown code " + std::to_string(code);
    }
}

} // namespace detail

std::vector<std::string> SerialPort::list_ports() const {
    sp_port** ports = nullptr;
    const sp_return result = sp_list_ports(&ports);
    if (result != SP_OK)
        throw LinkError("Cannot list the serial ports: " + detail::list_failure_cause(result) +
                        ".");
    std::vector<std::string> names;
    for (sp_port** p = ports; *p != nullptr; ++p)
        names.emplace_back(sp_get_port_name(*p));
    sp_free_port_list(ports);
    return names;
}

void SerialPort::open(const std::string& address, long baudrate, double read_timeout) {
    // The system takes a name up to its first NUL: the rest would be silently dropped and a
    // different port opened than the one named.
    if (address.find('\0') != std::string::npos)
        throw OpenError(OpenError::Reason::BadName,
                        "Cannot open " + quoted(address) +
                            ": a port name cannot hold a NUL byte (shown as \\0). Enter the "
                            "device path alone, such as /dev/ttyUSB0.");
    if (baudrate <= 0 || baudrate > INT_MAX)
        throw OpenError(OpenError::Reason::BadBaudRate,
                        "Cannot open " + quoted(address) + ": " + std::to_string(baudrate) +
                            " is not a baud rate. Use a positive whole number such as 115200.");
    if (!(read_timeout > 0) || !std::isfinite(read_timeout))
        throw std::invalid_argument("SerialPort::open: the read time limit must be positive");

    const int opened = ::open(address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        throw_open_error(address, errno);
    Connection candidate(opened, address, baudrate, read_timeout);
    if (!isatty(opened))
        throw_open_error(address, ENOTTY);

    if (port && same_device(port->fd(), opened)) {
        // Reopening the port we hold: a duplicate of the held descriptor shares its lock, so
        // no other program can take the port between the release and the new connection.
        const int shared = fcntl(port->fd(), F_DUPFD_CLOEXEC, 0);
        if (shared < 0)
            throw_open_error(address, errno);
        candidate = Connection(shared, address, baudrate, read_timeout);
    } else if (const int error = lock_exclusively(opened); error != 0) {
        throw_open_error(address, error);
    }

    if (const int error = detail::configure_line(candidate.fd(), baudrate); error != 0) {
        if (error == EINVAL)
            throw OpenError(OpenError::Reason::BadBaudRate,
                            "Cannot open " + address + ": the port does not accept " +
                                std::to_string(baudrate) + " baud. Choose another baud rate.");
        throw_open_error(address, error);
    }
    port = std::move(candidate); // releases (and so closes) the connection held before
}

void SerialPort::close() noexcept {
    port.reset();
}

std::string SerialPort::query(std::string_view command) {
    if (!port)
        throw NotOpenError("No serial port is open. Connect to a port before sending commands.");
    Connection& conn = *port;
    if (!is_ascii(command))
        throw EncodeError("Cannot send the command to " + conn.name() +
                          ": it holds characters outside 7-bit ASCII. Nothing was sent.");
    // The CR ends a command line for the device: one inside would send two commands while
    // only one answer is read, and every later answer would belong to the command before.
    if (command.find('\r') != std::string_view::npos)
        throw EncodeError("Cannot send the command to " + conn.name() +
                          ": it holds a carriage return (CR), which ends a command line for "
                          "the device. Nothing was sent; send each command on its own.");
    if (cancel_fd_ >= 0) {
        pollfd cancel{cancel_fd_, POLLIN, 0};
        if (poll(&cancel, 1, 0) > 0)
            throw_interrupted(conn.name());
    }

    std::string line(command);
    line += '\r';
    write_all(conn, cancel_fd_, line);
    const auto write_time = Clock::now();

    try {
        return read_answer(conn, write_time);
    } catch (LinkError& failure) {
        failure.set_command_sent(); // the caller must not take the command for unsent
        throw;
    }
}

std::string SerialPort::read_answer(const Connection& conn, Clock::time_point write_time) const {
    const timespec read_limit = to_timespec(conn.read_timeout());
    const auto answer_limit = std::chrono::duration<double>(timeout);
    std::string answer;
    int first_bad_byte = -1;
    for (;;) {
        char byte = 0;
        if (read_byte(conn, cancel_fd_, read_limit, byte)) {
            const auto code = static_cast<unsigned char>(byte);
            if (code > 0x7F && first_bad_byte < 0)
                first_bad_byte = code;
            answer += byte;
        }
        const bool ended =
            (!answer.empty() && answer.back() == '\r') || Clock::now() - write_time > answer_limit;
        if (!ended)
            continue;
        if (first_bad_byte >= 0) {
            // The garbled answer was read to its end, so its rest cannot pass for the
            // answer to the next command.
            char code[16];
            std::snprintf(code, sizeof code, "0x%02X", first_bad_byte);
            throw DecodeError("Received the byte " + std::string(code) + " from " + conn.name() +
                              ", which is not ASCII. Check the baud rate and the device.");
        }
        return answer;
    }
}

} // namespace rail
