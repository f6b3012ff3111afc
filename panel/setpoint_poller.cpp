#include "setpoint_poller.h"

#include <command_set.h>
#include <link_error.h>

#include <exception>

namespace {

SendFailure failure_of(int index, const std::string& command, const std::exception& failure) {
    // Once the whole line went out the device may have taken the set-point: say only what is
    // known.
    const auto* link_failure = dynamic_cast<const rail::LinkError*>(&failure);
    const bool sent = link_failure != nullptr && link_failure->command_sent();
    const bool cut = dynamic_cast<const rail::WriteTimeoutError*>(&failure) != nullptr;
    const std::string channel = std::to_string(index + 1);
    std::string message =
        (sent ? "Sent \"" + command + "\" to channel " + channel +
                    ", but its answer failed, so the device may or may not have taken it: "
              : "Could not send \"" + command + "\" to channel " + channel + ": ") +
        failure.what() +
        (cut ? " The device may hold part of this command, and would read the next one as its "
               "end: nothing more is sent on this connection. Check the device's set-points, "
               "then press Disconnect and Connect."
             : " The set-point is sent again once the field changes.");
    return {index, std::move(message), sent,
            dynamic_cast<const rail::DeviceGoneError*>(&failure) != nullptr, cut};
}

} // namespace

TickReport SetpointPoller::refresh_voltage(const Values& values, std::string_view IDN,
                                           const std::function<void()>& before_first_exchange) {
    const std::string identifier(rail::first_word(IDN));
    TickReport report;
    if (stopped)
        return report;
    bool exchanged = false;
    for (int i = 0; i < channel_count; ++i) {
        const double value = values[i];
        const double rounded = value == 0 ? 0.0 : rail::round_significant(value);
        SentSetpoint& last = last_voltage[i];
        if (rounded == last.volts)
            continue;
        // Stored before the send: a set-point that failed is not repeated until it changes.
        last.volts = rounded;
        if (!exchanged && before_first_exchange)
            before_first_exchange();
        exchanged = true;
        std::string command;
        try {
            command = rail::setpoint_command(identifier, i + 1, rounded);
            port.query(command);
        } catch (const std::exception& failure) {
            report.failure = failure_of(i, command, failure);
            last.delivery = report.failure->sent ? Delivery::SentUnconfirmed : Delivery::NotSent;
            stopped = report.failure->cut;
            return report; // later channels are examined on the next tick
        }
        last.delivery = Delivery::Sent;
        report.delivered.push_back(i);
    }
    return report;
}
