/*
 * Sends changed set-points to the device channel by channel and records how each send went.
 * refresh_voltage compares the rounded field values with last_voltage, builds a command where they
 * differ and hands it to exchange, which reads and classifies the answer. An exception on the way
 * goes through failure_of into the report and ends the tick. A command cut short also sets
 * `stopped`, which blocks every later tick until new_connection clears it.
 */
#include "setpoint_poller.h"

#include <command_set.h>
#include <link_error.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <string_view>
#include <utility>

namespace {

// Works from the exception's type: only a rail::LinkError can say that the whole line went out, so
// any other exception, such as one thrown while the command was being built, counts as not sent.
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
             : " The set-point is sent again once the field changes, or on the next Connect.");
    return {index, std::move(message), sent,
            dynamic_cast<const rail::DeviceGoneError*>(&failure) != nullptr, cut};
}

// The device's answer that takes a set-point: ACK and its CR.
constexpr std::string_view acknowledgement = "\x06\r";

} // namespace

std::string quoted_answer(std::string_view answer) {
    // Only one closing CR goes; a CR elsewhere in the answer shows up as \x0D. So "\x15\r" becomes
    // "<NAK>".
    if (!answer.empty() && answer.back() == '\r')
        answer.remove_suffix(1);
    std::string text;
    for (const char byte : answer) {
        const auto code = static_cast<unsigned char>(byte);
        if (code == 0x06) {
            text += "<ACK>";
        } else if (code == 0x15) {
            text += "<NAK>";
        } else if (code < 0x20 || code > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            text += escaped;
        } else {
            text += byte;
        }
    }
    return text;
}

std::string unacknowledged_message(int index, const SentSetpoint& setpoint) {
    const std::time_t sent = std::chrono::system_clock::to_time_t(setpoint.sent_at);
    std::tm local{};
    // localtime_r fills the caller's own tm, whereas localtime would share one static buffer
    // between threads.
    localtime_r(&sent, &local);
    char at[16];
    std::strftime(at, sizeof at, "%H:%M:%S", &local);
    const std::string start = "Sent \"" + setpoint.command + "\" to channel " +
                              std::to_string(index + 1) + " at " + at + ", but ";
    if (setpoint.delivery == Delivery::Unanswered)
        return start + "the device did not answer within 0.3 s, so it may apply the set-point "
                       "late or not at all.";
    return start + "the device answered \"" + quoted_answer(setpoint.answer) +
           "\" instead of <ACK>, so it may or may not have taken the set-point.";
}

void SetpointPoller::new_connection() {
    stopped = false;
    // A channel still at Delivery::None is left alone: its stored 0 V stands, so a field at 0
    // sends nothing.
    for (SentSetpoint& last : last_voltage)
        last.unknown = last.delivery != Delivery::None && last.delivery != Delivery::Acknowledged;
}

void SetpointPoller::exchange(SentSetpoint& last) {
    std::string answer = port.query(last.command);
    // Whole answers that were waiting before the write belong to earlier commands (which got
    // them late): read on to this one's, so that the next answer is in step again.
    std::size_t late = port.late_bytes();
    // Example: the first answer is NAK and CR with late_bytes() at 2. Its two bytes bring `late`
    // to 0, and the next answer read is this command's own. An answer longer than the remaining
    // `late` began before the write and ended after it; the loop then stops with `late` above 0,
    // and even an ACK is recorded as OtherAnswer.
    while (late > 0 && !answer.empty() && answer.size() <= late && answer.back() == '\r') {
        late -= answer.size();
        answer = port.read_next_answer();
    }
    // Only an answer that began after the write answers this set-point.
    if (late == 0 && answer == acknowledgement)
        last.delivery = Delivery::Acknowledged;
    else
        last.delivery = answer.empty() ? Delivery::Unanswered : Delivery::OtherAnswer;
    last.answer = std::move(answer);
}

TickReport SetpointPoller::refresh_voltage(const Values& values, std::string_view IDN,
                                           const std::function<void()>& before_first_exchange) {
    const std::string identifier(rail::first_word(IDN));
    TickReport report;
    if (stopped)
        return report;
    bool exchanged = false;
    for (int i = 0; i < channel_count; ++i) {
        const double value = values[i];
        // Negative zero also equals 0, so it is stored and sent as plain 0.0.
        const double rounded = value == 0 ? 0.0 : rail::round_significant(value);
        SentSetpoint& last = last_voltage[i];
        if (rounded == last.volts && !last.unknown)
            continue;
        // Stored before the send: a set-point that failed is not repeated until it changes.
        last = SentSetpoint{};
        // The reset above cleared `unknown`, so from here on only a different rounded value, or
        // new_connection, makes this channel due again.
        last.volts = rounded;
        last.delivery = Delivery::NotSent;
        if (!exchanged && before_first_exchange)
            before_first_exchange();
        exchanged = true;
        try {
            last.command = rail::setpoint_command(identifier, i + 1, rounded);
            last.sent_at = std::chrono::system_clock::now();
            exchange(last);
        } catch (const std::exception& failure) {
            report.failure = failure_of(i, last.command, failure);
            last.delivery = report.failure->sent ? Delivery::SentUnconfirmed : Delivery::NotSent;
            // Only a command cut short blocks the following ticks. After other failures the next
            // tick skips this channel, whose value is already stored, and goes on to the later
            // ones.
            stopped = report.failure->cut;
            return report; // later channels are examined on the next tick
        }
        report.delivered.push_back(i);
    }
    return report;
}
