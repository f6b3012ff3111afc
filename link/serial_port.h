#pragma once

#include "connection.h"
#include "link_error.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rail {

// The programs' only road to the device: lists ports, opens one, carries one
// command/answer exchange at a time and releases the port again.
class SerialPort {
  public:
    static constexpr long default_baudrate = 115200;
    static constexpr double default_timeout = 0.3;

    SerialPort() = default;

    // Device paths of the serial ports the system reports, in enumeration order.
    std::vector<std::string> list_ports() const;

    // Opens `address` raw 8N1 without flow control. The address is a device path, or a device
    // on another machine served by ser2net or another network serial server:
    // rfc2217://HOST:PORT (RFC 2217: the baud rate and 8N1 are set on the remote port) or
    // tcp://HOST:PORT and socket://HOST:PORT (a raw TCP port: the server's line settings
    // hold). The new connection replaces the held one only once it is fully set up; on any
    // failure an OpenError is thrown and the earlier connection stays as it was. A name
    // holding a NUL byte names no port and is refused. A read time limit that is not a
    // positive finite number is the caller's mistake, not a failure of the port:
    // std::invalid_argument, nothing opened or changed.
    void open(const std::string& address, long baudrate = default_baudrate,
              double read_timeout = default_timeout);

    // Releases the held connection, if any. Never fails. Over the network, what was written
    // and has not reached the server is dropped with it (see undelivered()), never delivered
    // later.
    void close() noexcept;

    // What the last release of a connection (close, or an open that replaced it) dropped of
    // the written commands because the network had not delivered it, as a sentence for the
    // user; empty when it dropped nothing.
    const std::string& undelivered() const noexcept { return undelivered_; }

    // Writes `command` and a CR, then reads the answer one byte at a time until a CR
    // arrives or more than `timeout` seconds have passed since the write. The answer is
    // returned raw (with its CR when one came). A command holding a CR or a character outside
    // 7-bit ASCII is refused with an EncodeError before anything is written. A write that the
    // device (or the network server) does not take in time (about 1 s for a short command)
    // ends with a WriteTimeoutError.
    std::string query(std::string_view command);

    // True when a connection is open but its device is gone (hung up, unplugged, or the
    // network server closed the connection). Neither waits nor reads: bytes that wait for the
    // next answer stay where they are. False when nothing is open.
    bool device_lost();

    // How many bytes had arrived unread before the last query() wrote its command: late bytes
    // of an earlier exchange, which that answer then began with. 0 before any query.
    std::size_t late_bytes() const noexcept { return late_bytes_; }

    // Reads one more answer without writing anything, as query() reads its answer: until a CR,
    // or until more than `timeout` seconds have passed since this call. For a caller whose
    // query() answer was only late bytes, to read on to the answer to its own command. Its
    // failures count as failures of that command after it was sent (LinkError::command_sent()).
    std::string read_next_answer();

    bool is_open() const noexcept { return port != nullptr; }
    // True when the open port is a device on another machine (a network address).
    bool is_network() const;
    // Name of the open port, empty when nothing is open.
    std::string port_name() const { return port ? port->name() : std::string(); }

    // A descriptor that, once readable, ends a running or starting exchange with an
    // InterruptedError (a console's Ctrl+C writes to a pipe), and the opening of a network
    // address with an OpenError (reason Interrupted). -1 to disable.
    //
    // It is the only thing that ends a wait of the link early. A signal that interrupts a wait
    // (SIGSTOP and SIGCONT, Ctrl+Z and `fg`, SIGTSTP, SIGWINCH, or any other whose handler
    // returns) never ends it: the wait goes on with the time it has left, so a console may
    // handle Ctrl+Z or a resized terminal during an exchange. The time of a stop that the
    // program reports (stopped_time.h) is not counted against the wait or the answer limit.
    // A program whose terminating signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) should end an
    // exchange lets their handlers write a byte to this descriptor (a self-pipe), as
    // railconsole's Ctrl+C does; signals left at their default action end the program anyway.
    void set_cancel_fd(int fd) noexcept { cancel_fd_ = fd; }

    // The answer time limit of query(), in seconds.
    const double timeout = default_timeout;

  private:
    using Clock = std::chrono::steady_clock; // monotonic: clock changes cannot distort a wait

    // Steps 3 to 7 of an exchange: the answer, read one byte at a time after the write.
    std::string read_answer(Connection& conn, Clock::time_point write_time) const;
    // Releases `held`, noting in undelivered_ what its close dropped.
    void release(std::unique_ptr<Connection> held) noexcept;

    std::unique_ptr<Connection> port; // empty when nothing is open
    int cancel_fd_ = -1;
    std::size_t late_bytes_ = 0;
    std::string last_line_; // the last command written, with its CR
    std::string undelivered_;
};

namespace detail {

// Why listing the ports failed, for a libserialport return code. The library's own error
// text is defined only after SP_ERR_FAIL; the other codes are named.
std::string list_failure_cause(int code);

} // namespace detail

} // namespace rail
