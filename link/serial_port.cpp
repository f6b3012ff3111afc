#include "serial_port.h"

#include "command_set.h"
#include "network_address.h"
#include "network_connection.h"
#include "stopped_time.h"
#include "tty_connection.h"

#include <libserialport.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <utility>

namespace rail {

namespace {

// How long writing a command line of `bytes` bytes may take before the device counts as not
// taking data. A write normally returns at once, because the driver buffers the line; it
// waits only while the output buffer is full, and then for the line time of what did not fit
// (10 bits a byte: start, 8 data, stop). Twice the line time of the whole line covers that at
// any baud rate, so no command is cut: a 1000-character typed line at 9600 baud (1 ms a
// byte) has about 3 s. The second on top covers a USB adapter's latency and a loaded machine.
// A device that takes nothing ends a set-point write after about 1 s: the panel's window
// stays frozen that long, not for good. (A network server buffers far more than a driver;
// the same limit holds for it.)
std::chrono::duration<double> write_time_limit(std::size_t bytes, long baudrate) {
    const double line_time = static_cast<double>(bytes) * 10.0 / static_cast<double>(baudrate);
    return std::chrono::duration<double>(1.0 + 2.0 * line_time);
}

} // namespace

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
                        "Cannot open " + detail::shown_name(address) +
                            ": a port name cannot hold a NUL byte (shown as \\0). Enter the "
                            "device path alone, such as /dev/ttyUSB0.");
    if (baudrate <= 0 || baudrate > INT_MAX)
        throw OpenError(OpenError::Reason::BadBaudRate,
                        "Cannot open " + detail::shown_name(address) + ": " +
                            std::to_string(baudrate) +
                            " is not a baud rate. Use a positive whole number such as 115200.");
    if (!(read_timeout > 0) || !std::isfinite(read_timeout))
        throw std::invalid_argument("SerialPort::open: the read time limit must be positive");

    std::unique_ptr<Connection> candidate;
    if (detail::has_scheme(address)) {
        candidate = detail::open_network_connection(address, baudrate, read_timeout, cancel_fd_,
                                                    port.get());
        if (!candidate)
            return; // the held connection goes to that server port and took the new settings
    } else {
        candidate = detail::open_tty_connection(address, baudrate, read_timeout, port.get());
    }
    release(std::exchange(port, std::move(candidate)));
}

bool SerialPort::is_network() const {
    return port && detail::has_scheme(port->name());
}

bool SerialPort::device_lost() {
    return port && port->device_gone();
}

void SerialPort::close() noexcept {
    release(std::move(port));
}

void SerialPort::release(std::unique_ptr<Connection> held) noexcept {
    if (!held)
        return;
    undelivered_.clear();
    const std::size_t dropped = held->drop_unacknowledged();
    const std::string name = held->name();
    held.reset();
    if (dropped == 0)
        return;
    try {
        const std::string command = last_line_.substr(0, last_line_.size() - 1); // no CR
        std::string what = dropped < last_line_.size()
                               ? "the last " + std::to_string(dropped) + " bytes of the command "
                               : std::string("the command ");
        if (command.size() > 200)
            what += "\"" + command.substr(0, 200) + "...\" (a command of " +
                    std::to_string(command.size()) + " bytes)";
        else
            what += "\"" + command + "\"";
        if (dropped > last_line_.size())
            what +=
                " and " + std::to_string(dropped - last_line_.size()) + " bytes written before it";
        undelivered_ = "closing the connection to " + name + " dropped " + what +
                       ": the network had not delivered it to the server, so it was not "
                       "delivered and will not reach the device later.";
    } catch (...) {
        undelivered_.clear(); // out of memory: the close itself went as it should
    }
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
            conn.throw_interrupted();
    }

    late_bytes_ = conn.bytes_waiting();
    std::string line(command);
    line += '\r';
    last_line_ = line;
    conn.write(line, write_time_limit(line.size(), conn.baudrate()), cancel_fd_);
    const auto write_time = Clock::now();

    try {
        return read_answer(conn, write_time);
    } catch (LinkError& failure) {
        failure.set_command_sent(); // the caller must not take the command for unsent
        throw;
    }
}

std::string SerialPort::read_next_answer() {
    if (!port)
        throw NotOpenError("No serial port is open. Connect to a port before reading answers.");
    try {
        return read_answer(*port, Clock::now());
    } catch (LinkError& failure) {
        failure.set_command_sent();
        throw;
    }
}

std::string SerialPort::read_answer(Connection& conn, Clock::time_point write_time) const {
    const auto answer_limit = std::chrono::duration<double>(timeout);
    const auto stopped_before = stopped_time(); // a reported stop does not count (Ctrl+Z)
    std::string answer;
    int first_bad_byte = -1;
    for (;;) {
        char byte = 0;
        if (conn.read_byte(byte, cancel_fd_)) {
            const auto code = static_cast<unsigned char>(byte);
            if (code > 0x7F && first_bad_byte < 0)
                first_bad_byte = code;
            answer += byte;
        }
        const bool ended =
            (!answer.empty() && answer.back() == '\r') ||
            Clock::now() - write_time - (stopped_time() - stopped_before) > answer_limit;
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
