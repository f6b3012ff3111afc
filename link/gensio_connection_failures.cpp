// How the failures of opening and of the exchange are told.
#include "gensio_connection.h"

#include "tcp_liveness.h"

namespace rail::detail {

// Turns the error codes and state kept by the connection into the exceptions its callers see.
// Failures of opening end in fail_open, which names the address in opening_, so that must be set
// beforehand; a connection lost in an exchange ends in lost instead. When no address connects,
// fail_every_address hands a single finished attempt to fail_connect, which picks the reason from
// the gensio code, and sums up several attempts in one message. The throwing methods never return,
// so their callers need no break or return after them.
void NetworkConnection::fail_open(OpenError::Reason reason, const std::string& why) const {
    throw OpenError(reason, "Cannot open " + shown_name(opening_) + ": " + why);
}

// last_system_error is shared rather than kept per connection or attempt, so it must hold the text
// of this very failure when this is called. Without a text, or for any other code, gensio's own
// wording is used.
std::string NetworkConnection::cause_of(int error) const {
    if (error == GE_OSERR && !last_system_error.empty())
        return last_system_error;
    return error_text(error);
}

// Tells a refusal by what the server sent before it closed: the unread bytes are copied, not
// taken. A text containing "in use" gives Busy, any other text or none gives Other.
void NetworkConnection::refuse_closed() {
    // Set before the throw, since the caller can ask turned_away() only once the open has failed.
    turned_away_ = true;
    const std::string said = quotable(received_.substr(read_at_));
    if (said.find("in use") != std::string::npos)
        fail_open(OpenError::Reason::Busy,
                  "the server turned this client away (\"" + said +
                      "\"). ser2net serves a port to one client at a time and another client "
                      "holds it: close that connection and try again.");
    if (!said.empty())
        fail_open(OpenError::Reason::Other,
                  "the server closed the connection at once, saying \"" + said +
                      "\". Check the device and ser2net's configuration on " + host_ + ".");
    // Closed before it said anything we could read (over telnet, while the options were
    // still being agreed): either cause is possible.
    fail_open(OpenError::Reason::Other,
              "the server closed the connection at once. ser2net does so when another client "
              "holds the port (it serves one client at a time) or when it cannot open the "
              "device on " +
                  host_ + ": close the other connection or check the device, and try again.");
}

void NetworkConnection::fail_connect(int error) {
    switch (error) {
    case GE_REMCLOSE:
        refuse_closed();
    case GE_CONNREFUSE:
        fail_open(OpenError::Reason::Refused, "the connection to " + host_ + " port " +
                                                  std::to_string(address_.port) +
                                                  " was refused. Is ser2net running on " + host_ +
                                                  " and listening on that port?");
    // These three share one message; cause_of tells them apart in the brackets.
    case GE_HOSTDOWN:
    case GE_TIMEDOUT:
    case GE_OSERR:
        fail_open(OpenError::Reason::Unreachable,
                  host_ + " cannot be reached (" + cause_of(error) +
                      "). Check that the machine is on and the network between.");
    default:
        fail_open(OpenError::Reason::Other, cause_of(error) + ".");
    }
}

std::string NetworkConnection::attempt_outcome(const ConnectAttempt& attempt) const {
    const std::string where = attempt.endpoint.numeric_host();
    // Must come before the test of done: an attempt that was never started is not done either, and
    // would be reported as not answering.
    if (attempt.started == Clock::time_point{})
        return where + " was not tried";
    if (!attempt.done)
        return where + " did not answer";
    switch (attempt.error) {
    case GE_CONNREFUSE:
        return where + " refused the connection";
    case GE_OSERR:
        // With no text recorded, the break leads to the general wording below.
        if (!attempt.system_error.empty())
            return where + " cannot be reached (" + attempt.system_error + ")";
        break;
    default:
        break;
    }
    return where + " cannot be reached (" + error_text(attempt.error) + ")";
}

void NetworkConnection::fail_every_address() {
    const std::string limit = std::to_string(std::chrono::seconds(connect_limit).count());
    if (attempts_.size() == 1) {
        const ConnectAttempt& only = *attempts_.front();
        if (!only.done)
            fail_open(OpenError::Reason::Unreachable,
                      "no answer from " + host_ + " within " + limit +
                          " s. Check that the machine is on and reachable, and that no firewall "
                          "blocks port " +
                          std::to_string(address_.port) + ".");
        // fail_connect gets only the code and finds the text through cause_of, so this attempt's
        // own text is put back first; another attempt or event may have changed it.
        last_system_error = only.system_error;
        fail_connect(only.error);
    }
    std::string outcomes;
    bool all_refused = true;
    for (const auto& attempt : attempts_) {
        outcomes += (outcomes.empty() ? "" : "; ") + attempt_outcome(*attempt);
        // One address that timed out, was not tried or failed otherwise clears this for good. With
        // one refusal and one silent address, the reason is Unreachable and the message lists both
        // outcomes.
        all_refused = all_refused && attempt->done && attempt->error == GE_CONNREFUSE;
    }
    if (all_refused)
        fail_open(OpenError::Reason::Refused,
                  "every address of " + host_ + " refused the connection to port " +
                      std::to_string(address_.port) + " (" + outcomes +
                      "). Is ser2net running on " + host_ + " and listening on that port?");
    fail_open(OpenError::Reason::Unreachable,
              "no connection to " + host_ + " port " + std::to_string(address_.port) + " within " +
                  limit + " s: " + outcomes +
                  ". Check that the machine is on and reachable, that ser2net listens on that "
                  "port, and that no firewall blocks it.");
}

bool NetworkConnection::server_said_nothing() const {
    if (socket_ < 0)
        return false;
    // An unknown count gives false, as a missing socket does: silence is reported only when the
    // count is known to be 0.
    const std::optional<std::uint64_t> received = bytes_received(socket_);
    return received && *received == 0;
}

// write stores its error in receive_error_ before it calls this, so the cause covers sending as
// well as receiving. read_byte calls it only once the buffered bytes are used up.
void NetworkConnection::lost(const char* what) const {
    const std::string cause = receive_error_ == GE_REMCLOSE || receive_error_ == 0
                                  ? "the server closed it"
                                  : "the connection failed (" + cause_of(receive_error_) + ")";
    throw DeviceGoneError("Lost the connection to " + name() + " while " + what + ": " + cause +
                          ". ser2net may have stopped or lost the device on " + host_ +
                          ", or the network failed. Check them and reconnect.");
}

} // namespace rail::detail
