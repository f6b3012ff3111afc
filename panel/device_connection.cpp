/*
 * Turns a port name and a typed baud rate into a device to drive, a refusal, or neither. The baud
 * text is parsed before the port is touched, then the device is asked to identify itself, and its
 * figures are checked against what the panel can drive. Both unsuccessful results close the port
 * first; success returns with it open for the caller to use.
 */
#include "device_connection.h"

#include "panel_report.h"

#include <link_error.h>

#include <cmath>
#include <stdexcept>

long parse_baudrate(const QString& text, const std::string& port_name) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    // Blanks around the number are dropped, so " 9600 " gives 9600; empty text, "9600.5" or a
    // number too large for a long clears ok.
    const long baudrate = trimmed.toLong(&ok, 10);
    if (!ok)
        throw std::invalid_argument("Cannot open " + (port_name.empty() ? "the port" : port_name) +
                                    ": the baud rate \"" + text.toStdString() +
                                    "\" is not a whole number. Enter one such as 115200.");
    return baudrate;
}

std::optional<Refusal> refusal_for(double IDN_voltage, long IDN_channels) {
    // Tested before the voltage, so a device failing both is refused for its channels; 16 passes,
    // 17 does not.
    if (IDN_channels < 1 || IDN_channels > DeviceConnection::max_channels) {
        const std::string count = std::to_string(IDN_channels);
        return Refusal{from_std(count) + " channels (1 to 16 possible)",
                       "it reports " + count +
                           " channels, this panel drives 1 to 16. Use railconsole for it."};
    }
    // The negated comparison also catches NaN, which `IDN_voltage <= 0` would let by; isfinite
    // then stops infinity.
    if (!(IDN_voltage > 0) || !std::isfinite(IDN_voltage)) {
        const QString volts = QString::number(IDN_voltage);
        return Refusal{
            "full scale " + volts + " V (must be a number above 0 V)",
            "it reports a full scale of " + volts.toStdString() +
                " V, which must be a finite number above 0 V. Check its answer to IDN with "
                "railconsole."};
    }
    return std::nullopt;
}

ConnectOutcome DeviceConnection::connect(const std::string& port_name,
                                         const QString& baudrate_text) {
    const long baudrate = parse_baudrate(baudrate_text, port_name);
    port.open(port_name, baudrate); // failures end the handler with the window unchanged

    const auto id = identify();
    if (!id) {
        // Released, so that the port is free for another program while we show "Disconnected".
        port.close();
        report("No identification from the device on " + port_name + " after " +
               std::to_string(identification_attempts) +
               " attempts. Check the port, the baud rate and that the device is on.");
        return {};
    }
    if (auto refusal = refusal_for(id->full_scale, id->channels)) {
        port.close();
        // The port named, so the text stays true when a later Connect fails only on stderr.
        return {std::nullopt,
                Refusal{"Device on " + from_std(port_name) + " not supported:\n" + refusal->label,
                        "The device on " + port_name + " (\"" + IDN +
                            "\") is not supported: " + refusal->detail}};
    }
    return {id, std::nullopt};
}

std::optional<rail::Identification> DeviceConnection::identify() {
    // A link error or an unreadable answer uses up one attempt. IDN is set before parsing, so it
    // keeps an answer that could not be read, while a query that throws leaves the earlier text.
    for (int attempt = 0; attempt < identification_attempts; ++attempt) {
        try {
            IDN = std::string(rail::trim(port.query(rail::identify_command)));
            return rail::read_identification(IDN);
        } catch (const rail::LinkError&) {
        } catch (const rail::IdentificationError&) {
        }
    }
    return std::nullopt;
}
