/*
 * Turns what the connection and the poller report into one session state and a failure mark per
 * channel. Between connect() and disconnect(), tick() passes the field values to the poller, then
 * notes the answers to delivered set-points, then a failed send, then a lost device. A missing
 * answer is lifted by a later acknowledgement, while a lost device or a cut command outlasts
 * further ticks.
 */
#include "panel_session.h"

#include "panel_report.h"

#include <utility>

bool PanelSession::connect(const std::string& port_name, const QString& baudrate_text) {
    const ConnectOutcome outcome = connection_.connect(port_name, baudrate_text);
    if (outcome.refusal) {
        refusal_ = outcome.refusal;
        report(outcome.refusal->detail);
    }
    // Without a device, state_ stays as it was and device_ still holds the one connected before.
    if (!outcome.device)
        return false;
    device_ = outcome.device;
    refusal_.reset();
    state_ = State::Connected;
    device_lost_reported_ = false;
    poller_.new_connection();
    return true;
}

void PanelSession::disconnect() {
    connection_.close();
    if (const std::string& dropped = connection_.undelivered(); !dropped.empty())
        report(dropped);
    state_ = State::Disconnected;
    refusal_.reset();
    // A failure speaks of the device just released.
    send_failures_.fill(std::nullopt);
}

void PanelSession::tick(const SetpointPoller::Values& values,
                        const std::function<void()>& before_first_exchange) {
    if (!connected())
        return;
    const TickReport tick = poller_.refresh_voltage(values, connection_.IDN, before_first_exchange);
    for (const int index : tick.delivered)
        note_answer(index);
    if (tick.failure)
        note_failure(*tick.failure);
    // Asked on every tick, also when nothing was sent: a device that nobody changes a value
    // for may be gone too.
    if (connection_.port.device_lost())
        note_device_lost();
}

void PanelSession::note_answer(int index) {
    const SentSetpoint& setpoint = poller_.last_sent(index);
    if (setpoint.delivery == Delivery::Acknowledged) {
        send_failures_[index].reset();
        // An acknowledgement on one channel ends NotAnswering for the whole session, but the marks
        // of other channels stay until their own is acknowledged.
        if (state_ == State::NotAnswering)
            state_ = State::Connected;
        return;
    }
    // The whole command went out: the device may or may not have taken it.
    SendFailure mark{index, unacknowledged_message(index, setpoint), true, false, false};
    // Only the first unanswered set-point while Connected is reported and sets the time; later
    // ones just replace their channel's mark, so a silent device is not reported again and again.
    if (setpoint.delivery == Delivery::Unanswered && state_ == State::Connected) {
        state_ = State::NotAnswering;
        not_answering_since_ = setpoint.sent_at;
        report(mark.message);
    } else if (setpoint.delivery == Delivery::OtherAnswer) {
        report(mark.message);
    }
    send_failures_[index] = std::move(mark);
}

void PanelSession::note_failure(const SendFailure& failure) {
    report(failure.message);
    send_failures_[failure.index] = failure;
    // Comes before the cut check because enter_trouble() keeps the first trouble: with both flags
    // set, the state becomes DeviceLost, not SendingStopped.
    if (failure.device_gone)
        note_device_lost();
    if (failure.cut)
        enter_trouble(State::SendingStopped);
}

void PanelSession::note_device_lost() {
    if (device_lost_reported_)
        return;
    device_lost_reported_ = true;
    report("The device on " + connection_.port.port_name() +
           " is gone (unplugged, switched off, or its network connection closed). Press "
           "Disconnect, then Connect once it is back.");
    enter_trouble(State::DeviceLost);
}

void PanelSession::enter_trouble(State trouble) {
    if (state_ == State::Connected || state_ == State::NotAnswering)
        state_ = trouble;
}
