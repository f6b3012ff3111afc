#pragma once

#include "device_connection.h"
#include "setpoint_poller.h"

#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// railpanel's session with the device, in one place: whether it is connected and how it goes,
// the program's `port` and `IDN`, the device identified, and what was last sent to each channel
// (`last_voltage`, which outlives every connection). The window shows it; only the button's
// click and the timer's tick change it.
class PanelSession {
  public:
    static constexpr int channel_count = SetpointPoller::channel_count;

    enum class State {
        Disconnected,
        Connected,
        NotAnswering,   // a set-point got no answer; until one is acknowledged
        DeviceLost,     // the device went away; until Disconnect
        SendingStopped, // a command did not go out whole; until Disconnect
    };

    // Opens `port_name` at the baud rate typed in `baudrate_text` and identifies the device.
    // Returns true once connected. A port that cannot be opened, or a baud rate that is not a
    // whole number, throws with nothing changed; a device that gives no identification or is
    // refused leaves the session disconnected (a refusal to show in refusal()).
    bool connect(const std::string& port_name, const QString& baudrate_text);
    // Releases the port; what was sent is remembered.
    void disconnect();
    // One tick of the poller over the fields' `values`; failures go to standard error.
    // `before_first_exchange` runs once, before the first command goes out.
    void tick(const SetpointPoller::Values& values,
              const std::function<void()>& before_first_exchange = {});

    State state() const { return state_; }
    bool connected() const { return state_ != State::Disconnected; }
    // The trimmed identification answer of the last attempt.
    const std::string& IDN() const { return connection_.IDN; }
    // The device connected now, or last connected; none before the first connection.
    const std::optional<rail::Identification>& device() const { return device_; }
    // Why the device of the last Connect was refused, until the next Connect or Disconnect.
    const std::optional<Refusal>& refusal() const { return refusal_; }
    // The last set-point attempted on each channel, and how it went.
    const SentSetpoint& last_sent(int index) const { return poller_.last_sent(index); }
    // Why a channel's last set-point on this connection may not be what the device holds: it
    // failed or was not acknowledged. None once one is acknowledged, and after Disconnect.
    const std::optional<SendFailure>& send_failure(int index) const {
        return send_failures_[index];
    }
    // Since when the device has not answered (State::NotAnswering): the time the first set-point
    // that got no answer was sent.
    std::chrono::system_clock::time_point not_answering_since() const {
        return not_answering_since_;
    }

    std::vector<std::string> list_ports() const { return connection_.port.list_ports(); }
    bool port_open() const { return connection_.port.is_open(); }
    // The program's one port, for a watchdog that ends a hung exchange.
    rail::SerialPort& port() { return connection_.port; }

  private:
    void note_failure(const SendFailure& failure);
    // How the device answered the set-point of channel `index`.
    void note_answer(int index);
    // The first trouble stays until Disconnect.
    void enter_trouble(State trouble);
    void note_device_lost();

    DeviceConnection connection_;
    SetpointPoller poller_{connection_.port};
    State state_ = State::Disconnected;
    std::optional<rail::Identification> device_;
    std::optional<Refusal> refusal_;
    std::array<std::optional<SendFailure>, channel_count> send_failures_{};
    bool device_lost_reported_ = false;
    std::chrono::system_clock::time_point not_answering_since_{};
};
