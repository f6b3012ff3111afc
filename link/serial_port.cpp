#include "serial_port.h"

#include "command_set.h"
#include "network_address.h"
#include "network_connection.h"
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

std::string quoted(const std::string& name) {
    return name.empty() ? "\"\" (no port name)" : name;
}

[[noreturn]] void throw_interrupted(const std::string& name) {
    throw InterruptedError("The exchange on " + name + " was interrupted.");
}

} // namespace

std::vector<std::string> SerialPort::list_ports() const {
    sp_port** ports = nullptr;
    const sp_return result = sp_list_ports(&ports);
    if (result != SP_OK) {
        char* message = sp_last_error_message();
        std::string text = message ? message : "unknown error";
        sp_free_error_message(message);
        throw LinkError("Cannot list the serial ports: " + text + ".");
    }
    std::vector<std::string> names;
    for (sp_port** p = ports; *p != nullptr; ++p)
        names.emplace_back(sp_get_port_name(*p));
    sp_free_port_list(ports);
    return names;
}

void SerialPort::open(const std::string& address, long baudrate, double read_timeout) {
    if (baudrate <= 0 || baudrate > INT_MAX)
        throw OpenError(OpenError::Reason::BadBaudRate,
                        "Cannot open " + quoted(address) + ": " + std::to_string(baudrate) +
                            " is not a baud rate. Use a positive whole number such as 115200.");
    if (!(read_timeout > 0) || !std::isfinite(read_timeout))
        throw std::invalid_argument("SerialPort::open: the read time limit must be positive");

    std::unique_ptr<Connection> candidate;
    if (detail::has_scheme(address)) {
        if (port &&
            detail::reopen_network_connection(*port, address, baudrate, read_timeout, cancel_fd_))
            return;
        candidate = detail::open_network_connection(address, baudrate, read_timeout, cancel_fd_);
    } else {
        candidate = detail::open_tty_connection(address, baudrate, read_timeout, port.get());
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
    if (cancel_fd_ >= 0) {
        pollfd cancel{cancel_fd_, POLLIN, 0};
        if (poll(&cancel, 1, 0) > 0)
            throw_interrupted(conn.name());
    }

    std::string line(command);
    line += '\r';
    conn.write(line, cancel_fd_);
    const auto write_time = Clock::now();

    try {
        return read_answer(conn, write_time);
    } catch (LinkError& failure) {
        failure.set_command_sent(); // the caller must not take the command for unsent
        throw;
    }
}

std::string SerialPort::read_answer(Connection& conn, Clock::time_point write_time) const {
    const auto answer_limit = std::chrono::duration<double>(timeout);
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
