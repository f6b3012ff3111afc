#pragma once

#include "link_error.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace rail {

// One open connection to the device: a local serial port or a port served over the network.
// It moves bytes and nothing else; the exchange built on it (the command, the answer up to its
// CR, the time limit) is SerialPort's. Destroying it releases (closes) the connection.
//
// Both operations watch `cancel_fd` (when not -1) while they wait: once it is readable, they
// end with an InterruptedError. A signal that interrupts the wait does not end it: the wait
// goes on with the time it has left. A write cut short by either way out (the time limit or
// the cancel descriptor) drops what the system still holds of it for the device, never what
// came from the device. Failures are LinkErrors: DeviceGoneError when the device or the
// connection to it is gone.
class Connection {
  public:
    Connection(std::string name, long baudrate, double read_timeout) noexcept
        : name_(std::move(name)), baudrate_(baudrate), read_timeout_(read_timeout) {}
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The address it was opened with: a device path or a network address.
    const std::string& name() const noexcept { return name_; }
    // The baud rate it was opened with (over a raw network port, the server's rate holds).
    long baudrate() const noexcept { return baudrate_; }
    // Seconds that one read_byte waits at most.
    double read_timeout() const noexcept { return read_timeout_; }

    // Writes every byte of `bytes`, waiting while the other side does not take them, but not
    // past `limit`: then a WriteTimeoutError (the bytes did not go out whole).
    virtual void write(std::string_view bytes, std::chrono::duration<double> limit,
                       int cancel_fd) = 0;

    // Takes one received byte, waiting at most read_timeout() for one to arrive. False when
    // none came in time. Bytes behind it stay in the connection for the next read.
    virtual bool read_byte(char& byte, int cancel_fd) = 0;

    // True when the device or the connection to it is gone (hung up, unplugged, the server
    // closed the connection). Looks without waiting and without taking or dropping any byte:
    // bytes that wait are kept for the next read.
    virtual bool device_gone() = 0;

    // Received bytes not yet read, counted without taking them.
    virtual std::size_t bytes_waiting() = 0;

    // Called just before the connection is released: makes the close drop what was written but
    // has not reached the other side, rather than let the system deliver it later, and returns
    // how many bytes that is. A local port has nothing in flight that could arrive late.
    virtual std::size_t drop_unacknowledged() noexcept { return 0; }

    // Ends an exchange that the cancel descriptor or a signal cut short.
    [[noreturn]] void throw_interrupted() const {
        throw InterruptedError("The exchange on " + name_ + " was interrupted.");
    }

  protected:
    // Ends a write that did not go out within `limit`. `peer` says who did not take the data
    // ("The device on /dev/ttyUSB0"), `advice` what to check.
    [[noreturn]] static void throw_write_timeout(const std::string& peer,
                                                 std::chrono::duration<double> limit,
                                                 const std::string& advice) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", limit.count());
        std::string message =
            peer + " does not take data: the command could not be written within ";
        message += seconds;
        message += " s and did not go out whole. " + advice;
        throw WriteTimeoutError(message);
    }

    // The same connection, opened again under `name` with new settings.
    void reopened_as(std::string name, long baudrate, double read_timeout) {
        name_ = std::move(name);
        baudrate_ = baudrate;
        read_timeout_ = read_timeout;
    }

  private:
    std::string name_;
    long baudrate_;
    double read_timeout_;
};

namespace detail {

// A port name as a message shows it: in single quotes, so that a stray space is seen
// ('/dev/ttyUSB0 '); an empty name is said to be one, and a NUL byte, which would end the
// message's text there, is shown as \0. A name longer than 200 characters is shown by its
// first 200 and its length, so that a pasted text does not flood the message.
inline std::string shown_name(const std::string& name) {
    if (name.empty())
        return "'' (no port name)";
    constexpr std::size_t shown_characters = 200;
    std::string shown = "'";
    std::size_t characters = 0;
    for (const char c : name) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > shown_characters)
            return shown + "...' (a name of " + std::to_string(name.size()) + " bytes)";
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    return shown + "'";
}

// True when shown_name shortens `name`: it is longer than 200 characters.
inline bool shortened_when_shown(const std::string& name) {
    std::size_t characters = 0;
    for (const char c : name)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > 200)
            return true;
    return false;
}

// A part of the typed name `whole` for a message that shows `whole` as well: in double quotes
// when the whole name is shown in full, else named by `what` alone ("the host"), so that a
// long name is shown once, shortened, and not again in full.
inline std::string quoted_part(const std::string& whole, std::string_view part, const char* what) {
    if (shortened_when_shown(whole))
        return what;
    return "\"" + std::string(part) + "\"";
}

} // namespace detail

} // namespace rail
