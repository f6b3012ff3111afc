// Setting the line over RFC 2217, and the refusal a raw port may answer with.
#include "gensio_connection.h"

#include <algorithm>

namespace rail::detail {

// Puts the serial line behind an open connection into the wanted state, or finds out whether a raw
// port turns the caller away. Over RFC 2217, five requests go out together, their callbacks fill
// settings_, and one wait collects the answers. The outcome is then judged from the most general
// failure to the most specific, and the first that fits ends the open through fail_open. A raw
// port cannot confirm anything, so there a quiet wait counts as success.
void NetworkConnection::set_line(long baudrate, int cancel_fd, Clock::time_point deadline) {
    sergensio* serial = gensio_to_sergensio(io_);
    if (serial == nullptr)
        fail_open(OpenError::Reason::Other, "the connection offers no serial-port control.");
    // gensio keeps a pointer to each element until it reports, which can be after this call has
    // failed, so the elements live in the connection and must stay in place.
    settings_ = {SettingRequest{this, "the baud rate", static_cast<unsigned>(baudrate)},
                 SettingRequest{this, "8 data bits", 8},
                 SettingRequest{this, "no parity", SERGENSIO_PARITY_NONE},
                 SettingRequest{this, "1 stop bit", 1},
                 SettingRequest{this, "no flow control", SERGENSIO_FLOWCONTROL_NONE}};
    using Request = int (*)(sergensio*, unsigned, sergensio_done, void*);
    // Same order as settings_: index i pairs a request with its wanted value.
    const Request requests[] = {sergensio_baud, sergensio_datasize, sergensio_parity,
                                sergensio_stopbits, sergensio_flowcontrol};
    // All five go out at once; the server answers each with the value it set.
    for (std::size_t i = 0; i < settings_.size(); ++i) {
        if (const int error = requests[i](serial, settings_[i].wanted, on_setting, &settings_[i]);
            error != 0) {
            // A request that could not be sent gets no callback; unless it counts as answered
            // here, the wait would last until the deadline.
            settings_[i].error = error;
            settings_[i].answered = true;
        }
    }
    const auto all_answered = [this] {
        for (const SettingRequest& request : settings_)
            if (!request.answered)
                return false;
        return true;
    };
    // A closed connection ends the wait too, since no more answers can come. That also gives
    // Wait::Done, so receive_error_ is checked before any answer is read.
    const Wait wait =
        wait_until([&] { return all_answered() || receive_error_ != 0; }, deadline, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while setting up the line.");
    if (receive_error_ != 0)
        refuse_closed();

    const std::string raw_address = "tcp://" +
                                    (address_.ipv6 ? "[" + address_.host + "]" : address_.host) +
                                    ":" + std::to_string(address_.port);
    // A server that sent nothing at all, not even its side of the telnet negotiation, has not
    // refused serial-port control: it or the network does not answer (a stopped ser2net), or
    // it takes the bytes without a word (a raw port).
    const bool no_answer = wait == Wait::TimedOut || std::any_of(settings_.begin(), settings_.end(),
                                                                 [](const SettingRequest& request) {
                                                                     return request.error != 0;
                                                                 });
    // Must come before the two WrongProtocol checks below, which would otherwise claim these cases
    // and blame the protocol.
    if (no_answer && server_said_nothing())
        fail_open(OpenError::Reason::Unreachable,
                  "the server on " + host_ + " port " + std::to_string(address_.port) +
                      " took the connection but has sent nothing since. ser2net there may be "
                      "stopped or hung, or the network between does not answer: check them and "
                      "try again. (A raw TCP port says nothing either: for one, type " +
                      raw_address + ".)");
    const std::string advice = "Is it an RFC 2217 port, such as ser2net's telnet(rfc2217) "
                               "accepter? For a raw TCP port type " +
                               raw_address + ".";
    if (wait == Wait::TimedOut)
        fail_open(OpenError::Reason::WrongProtocol,
                  "the server did not answer the serial-port settings within " +
                      std::to_string(std::chrono::seconds(connect_limit).count()) + " s. " +
                      advice);
    for (const SettingRequest& request : settings_) {
        if (request.error != 0)
            fail_open(OpenError::Reason::WrongProtocol,
                      "the server did not take the serial-port settings (" +
                          cause_of(request.error) + "). " + advice);
    }
    // The baud rate has its own reason, so it is compared before the general loop. Asked for
    // 250000 and answered 230400, the open fails with BadBaudRate and names both numbers.
    const SettingRequest& baud = settings_[0];
    if (baud.answer != baud.wanted)
        fail_open(OpenError::Reason::BadBaudRate,
                  "the server refused " + std::to_string(baud.wanted) + " baud (it set " +
                      std::to_string(baud.answer) + "). Choose a baud rate that the device on " +
                      host_ + " takes.");
    for (const SettingRequest& request : settings_) {
        if (request.answer != request.wanted)
            fail_open(OpenError::Reason::Other,
                      std::string("the server refused ") + request.what + " (it answered " +
                          std::to_string(request.answer) +
                          "). Check the serial device and ser2net on " + host_ + ".");
    }
}

void NetworkConnection::await_refusal(Clock::duration connect_time, int cancel_fd) {
    // Allows for a slow network: a connect time of 200 ms adds 400 ms to refusal_wait.
    const auto deadline = Clock::now() + refusal_wait + 2 * connect_time;
    const auto refused_or_telnet = [this] {
        // Only looks at the first unread byte and leaves it in received_ for the later reads. Any
        // other byte does not end the wait.
        return receive_error_ != 0 ||
               (received_.size() > read_at_ && received_[read_at_] == telnet_iac);
    };
    const Wait wait = wait_until(refused_or_telnet, deadline, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while connecting.");
    // Comes before the telnet check because a close also ends the wait as Done. A timeout passes
    // both checks, and the port is accepted as raw.
    if (receive_error_ != 0)
        refuse_closed();
    if (wait == Wait::Done)
        fail_open(OpenError::Reason::WrongProtocol,
                  "the server speaks telnet on this port. For ser2net's telnet(rfc2217) "
                  "accepter type rfc2217:// instead of tcp://.");
}

} // namespace rail::detail
