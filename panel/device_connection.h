#pragma once

#include <command_set.h>
#include <serial_port.h>

#include <QString>

#include <optional>
#include <string>

// Why the panel cannot drive an identified device: a short text for the status label and a
// sentence for standard error.
struct Refusal {
    QString label;
    std::string detail;
};

// What a Connect that opened the port came to: a device to drive, a device refused, or
// neither (no identification; the port is released again).
struct ConnectOutcome {
    std::optional<rail::Identification> device;
    std::optional<Refusal> refusal;
};

// The connection's steps: open the port, identify the device, refuse one the panel cannot
// drive, and release the port again. Holds the program's `port` and `IDN`.
class DeviceConnection {
  public:
    static constexpr int identification_attempts = 2;
    static constexpr int max_channels = 16;

    // Opens `port_name` at the baud rate typed in `baudrate_text` and identifies the device.
    // A port that cannot be opened, or a baud rate that is not a whole number, throws with
    // nothing changed; a device that gives no identification or is refused leaves the port
    // released again (and the reason on standard error).
    ConnectOutcome connect(const std::string& port_name, const QString& baudrate_text);
    // Releases the port.
    void close() noexcept { port.close(); }
    // What the last close dropped of the written set-points, for the user; empty when nothing.
    const std::string& undelivered() const noexcept { return port.undelivered(); }

    rail::SerialPort port;
    std::string IDN; // trimmed identification answer of the last attempt

  private:
    std::optional<rail::Identification> identify();
};

// Why a device of `IDN_channels` channels and `IDN_voltage` volts full scale cannot be driven;
// none when it can.
std::optional<Refusal> refusal_for(double IDN_voltage, long IDN_channels);

// The baud chooser's text as a decimal whole number; throws std::invalid_argument naming
// `port_name` when it is not one.
long parse_baudrate(const QString& text, const std::string& port_name);
