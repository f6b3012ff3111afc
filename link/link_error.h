#pragma once

#include <stdexcept>
#include <string>

namespace rail {

// Every failure of the serial link is a LinkError; the subclasses let a caller tell the
// causes apart without parsing messages.
class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;

    // True when the whole command line had been written before the exchange failed: the
    // device may have acted on it; only its answer is missing or unreadable.
    bool command_sent() const noexcept { return command_sent_; }
    void set_command_sent() noexcept { command_sent_ = true; }

  private:
    bool command_sent_ = false;
};

// Opening a port failed; `reason` says why. The connection held before is untouched.
class OpenError : public LinkError {
  public:
    enum class Reason {
        NotFound,
        PermissionDenied,
        Busy, // held by another program, or by another client of the network server
        BadBaudRate,
        NotASerialPort,
        BadName,       // the name cannot name any port (it holds a NUL byte)
        BadAddress,    // a network address of a kind not offered, or malformed
        HostNotFound,  // the network host name does not resolve
        Refused,       // nothing listens on that network port
        Unreachable,   // the host did not answer in time, or cannot be reached
        WrongProtocol, // the server speaks another protocol than the address names
        Interrupted,   // Ctrl+C (the cancel descriptor or a signal) while opening
        Other
    };
    OpenError(Reason reason, const std::string& message) : LinkError(message), reason_(reason) {}
    Reason reason() const noexcept { return reason_; }

  private:
    Reason reason_;
};

// A command cannot go out as one device line: it holds a character outside 7-bit ASCII or a
// carriage return (the device's line terminator). Nothing was written.
class EncodeError : public LinkError {
  public:
    using LinkError::LinkError;
};

// A received byte is above 0x7F; the answer read so far is dropped.
class DecodeError : public LinkError {
  public:
    using LinkError::LinkError;
};

// A write did not end within its time limit: the device (or its adapter) does not take data.
// The command did not go out whole.
class WriteTimeoutError : public LinkError {
  public:
    using LinkError::LinkError;
};

// query() was called without an open connection.
class NotOpenError : public LinkError {
  public:
    using LinkError::LinkError;
};

// The device hung up or the port reported an I/O error (unplugged, powered off).
class DeviceGoneError : public LinkError {
  public:
    using LinkError::LinkError;
};

// The exchange was cut short by a signal or by the cancel descriptor (Ctrl+C in a console).
class InterruptedError : public LinkError {
  public:
    using LinkError::LinkError;
};

} // namespace rail
