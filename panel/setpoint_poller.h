#pragma once

#include <serial_port.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the last set-point of a channel went.
enum class Delivery {
    None,            // nothing was sent to the channel since the program started
    Acknowledged,    // the device answered ACK
    Unanswered,      // the whole command went out; no answer came within the time limit
    OtherAnswer,     // the whole command went out; the device answered something else
    SentUnconfirmed, // the whole command went out, but its answer failed
    NotSent,         // the command did not go out (whole)
};

// The last set-point attempted on a channel: its rounded value, and how its send went.
struct SentSetpoint {
    double volts = 0;
    Delivery delivery = Delivery::None;
    std::string command;                             // as sent, without its CR
    std::string answer;                              // as received: empty when none came
    std::chrono::system_clock::time_point sent_at{}; // just before the write
    // Attempted on an earlier connection and not acknowledged: what the device holds is not
    // known, so the first tick of a connection sends the field's value.
    bool unknown = false;
};

// A set-point that failed on a tick.
struct SendFailure {
    int index = 0;       // channel position, 0 for channel 1
    std::string message; // what failed and what it means, for standard error and a tooltip
    bool sent = false;   // the whole line went out; only its answer failed
    bool device_gone = false;
    bool cut = false; // the line did not go out whole: part of it may wait at the device
};

// What a channel's mark says of a set-point that went out whole but was not acknowledged
// (Delivery::Unanswered or Delivery::OtherAnswer): what was sent, when, and what came back.
std::string unacknowledged_message(int index, const SentSetpoint& setpoint);

// An answer as text fit to quote: printable characters as they are, ACK and NAK by their names,
// other bytes as \xHH; the CR that ends it left out.
std::string quoted_answer(std::string_view answer);

// What a tick did, for the window to show.
struct TickReport {
    // Channels whose set-point went out without a failure, in order; how each was answered is
    // in last_sent().
    std::vector<int> delivered;
    std::optional<SendFailure> failure; // the channel at which the tick ended
};

// Keeps the device's set-points in step with the channel fields: on each tick it sends a
// set-point command for every channel whose rounded value differs from the one last sent,
// channel 1 first, and nothing for the others. Made once for the program's `port`; what it
// remembers outlives every connection.
class SetpointPoller {
  public:
    static constexpr int channel_count = 16;
    using Values = std::array<double, channel_count>;

    explicit SetpointPoller(rail::SerialPort& port) : port(port) {}

    // One tick over the fields' `values`, addressed with the first word of `IDN`. A failed
    // exchange ends the tick at that channel; the later ones are examined on the next tick.
    // `before_first_exchange` runs once, before the first command goes out. After a command
    // that did not go out whole, nothing more is sent on this connection.
    TickReport refresh_voltage(const Values& values, std::string_view IDN,
                               const std::function<void()>& before_first_exchange = {});

    // A connection was opened: what stopped the sending on the one before no longer holds, and
    // every channel whose last set-point was not acknowledged is sent again on the first tick.
    void new_connection();
    // True once a command did not go out whole on this connection: the device may hold part of
    // it without its CR, and a next command would be read as its end.
    bool sending_stopped() const { return stopped; }

    // The set-point last sent to a channel (0 V at start). On one connection a set-point that
    // failed is not sent again until its field changes.
    const SentSetpoint& last_sent(int index) const { return last_voltage[index]; }

  private:
    // Sends `last`'s command and records what came back.
    void exchange(SentSetpoint& last);

    std::array<SentSetpoint, channel_count> last_voltage{};
    rail::SerialPort& port;
    bool stopped = false;
};
