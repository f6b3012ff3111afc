// The network side of the link: the exchange's rules (one byte per read, the waits, the
// failures) on top of a GensioStream, the one seam to the network library. Host names are
// resolved here, so that the library is handed numeric addresses only and nothing typed
// reaches it as syntax.
#include "network_connection.h"

#include "descriptor_wait.h"
#include "link_error.h"
#include "network_messages.h"
#include "sigpipe_block.h"
#include "tcp_liveness.h"

#include <netinet/in.h>
#include <poll.h>

namespace rail::detail {

namespace {

inline constexpr char telnet_iac = '\xFF';

// ser2net lets the device of a connection go a few milliseconds after the connection closed,
// and turns new clients of that device away until then. An open that follows a close to the
// same server this closely is tried again when turned away.
constexpr auto release_grace = 500ms;
constexpr auto retry_pause = 20ms;

// The last connection this process closed: the server's addresses and when.
struct LastClose {
    std::vector<Endpoint> endpoints;
    Clock::time_point when{};
};
LastClose last_close;

bool same_host(const std::vector<Endpoint>& a, const std::vector<Endpoint>& b) {
    const auto without_port = [](std::vector<Endpoint> list) {
        for (Endpoint& endpoint : list) {
            if (endpoint.family() == AF_INET)
                reinterpret_cast<sockaddr_in*>(&endpoint.address)->sin_port = 0;
            else
                reinterpret_cast<sockaddr_in6*>(&endpoint.address)->sin6_port = 0;
        }
        return list;
    };
    return share_an_endpoint(without_port(a), without_port(b));
}

// How a failed open ended: turned away by a server that this program closed a connection to
// a moment before, which may still be letting the device go.
bool may_still_be_releasing(const NetworkConnection& attempt, const std::vector<Endpoint>& server) {
    return attempt.turned_away() && !last_close.endpoints.empty() &&
           Clock::now() < last_close.when + release_grace &&
           same_host(server, last_close.endpoints);
}

// Looks up the host of `address` before `deadline`. Throws OpenError.
std::vector<Endpoint> look_up(const std::string& opening, const NetworkAddress& address,
                              int cancel_fd, Clock::time_point deadline) {
    check_ipv6_zone(opening, address);
    const LookupResult found =
        look_up_host(address.host, address.ipv6, address.port, deadline, cancel_fd);
    if (found.outcome != LookupResult::Outcome::Found)
        fail_lookup(opening, address, found);
    return found.endpoints;
}

} // namespace

std::unique_ptr<Connection> open_network_connection(const std::string& address, long baudrate,
                                                    double read_timeout, int cancel_fd,
                                                    Connection* held) {
    const NetworkAddress parsed = parse_network_address(address);
    const auto deadline = Clock::now() + connect_limit;
    const std::vector<Endpoint> endpoints = look_up(address, parsed, cancel_fd, deadline);
    if (auto* network = dynamic_cast<NetworkConnection*>(held);
        network != nullptr &&
        network->reopen(address, parsed, endpoints, baudrate, read_timeout, cancel_fd, deadline))
        return nullptr;
    for (;;) {
        auto connection = std::make_unique<NetworkConnection>(address, baudrate, read_timeout);
        try {
            SigpipeBlock block;
            connection->connect(parsed, endpoints, baudrate, cancel_fd, deadline);
            return connection;
        } catch (const OpenError&) {
            if (!may_still_be_releasing(*connection, endpoints))
                throw;
        }
        connection.reset();
        const auto pause = std::min(Clock::now() + retry_pause, deadline);
        if (wait_for_descriptor(cancel_fd, POLLIN, -1, pause).kind == WaitOutcome::Kind::Ready)
            fail_open(address, OpenError::Reason::Interrupted, "interrupted while connecting.");
    }
}

// ---- opening --------------------------------------------------------------------------------

void NetworkConnection::connect(const NetworkAddress& address, std::vector<Endpoint> endpoints,
                                long baudrate, int cancel_fd, Clock::time_point deadline) {
    address_ = address;
    endpoints_ = std::move(endpoints);
    opening_ = name();
    if (loop_.os() == nullptr)
        fail(OpenError::Reason::Other, "cannot start gensio's event loop (out of memory?).");
    if (!loop_.usable())
        fail(OpenError::Reason::Other, "out of memory for the network connection.");

    Connected connected = connect_first(loop_, endpoints_, address_.port, cancel_fd, deadline);
    if (connected.cancelled)
        fail(OpenError::Reason::Interrupted, "interrupted while connecting.");
    if (!connected.stream)
        fail_every_address(opening_, address_, connected.attempts);
    stream_ = std::move(connected.stream);
    socket_ = connected.socket;
    const auto start = Clock::now() - connected.took; // when the attempt kept was started
    // Probed while idle, and never delivering a write late: a network that goes silent
    // loses the device within seconds rather than when the system gives up (15 minutes).
    if (socket_ >= 0)
        keep_connection_honest(socket_);
    // Reading from the start: what a server says before it closes a connection it refuses
    // ("Port already in use") is the best explanation there is.
    if (address.protocol == NetworkAddress::Protocol::Raw) {
        stream_->start_raw();
    } else {
        const auto [wait, error] = stream_->start_telnet(cancel_fd, deadline);
        if (wait == Wait::Cancelled)
            fail(OpenError::Reason::Interrupted, "interrupted while connecting.");
        if (wait == Wait::TimedOut)
            fail(OpenError::Reason::Unreachable,
                 "the server on " + shown_host(opening_, address_.host) +
                     " took the connection but did not answer within " +
                     std::to_string(std::chrono::seconds(connect_limit).count()) +
                     " s. Check that ser2net runs there and the network between.");
        if (error) {
            if (error.kind == NetworkError::Kind::ClosedByServer)
                turned_away_by_server();
            fail_connect(opening_, address_, error, "");
        }
    }
    const auto connect_time = Clock::now() - start;

    if (address.protocol == NetworkAddress::Protocol::Rfc2217)
        set_line(baudrate, cancel_fd, deadline);
    else
        await_refusal(connect_time, cancel_fd);
    // Bytes that came before this program sent anything (a previous client's unread answer
    // that the server kept) answer nothing it will ask.
    stream_->loop().run_pending();
    stream_->discard_received();
    established_ = true;
}

void NetworkConnection::set_line(long baudrate, int cancel_fd, Clock::time_point deadline) {
    const LineOutcome line = stream_->set_line(baudrate, cancel_fd, deadline);
    if (line.offered && line.wait != Wait::Cancelled && line.closed)
        turned_away_by_server();
    check_line(opening_, address_, line, server_said_nothing());
}

void NetworkConnection::await_refusal(Clock::duration connect_time, int cancel_fd) {
    const auto deadline = Clock::now() + refusal_wait + 2 * connect_time;
    const ReceivedBytes& received = stream_->received();
    const auto refused_or_telnet = [&received] {
        return received.ended() || received.next_is(telnet_iac);
    };
    const Wait wait = stream_->loop().wait_until(refused_or_telnet, deadline, cancel_fd);
    if (wait == Wait::Cancelled)
        fail(OpenError::Reason::Interrupted, "interrupted while connecting.");
    if (received.ended())
        turned_away_by_server();
    if (wait == Wait::Done)
        fail(OpenError::Reason::WrongProtocol,
             "the server speaks telnet on this port. For ser2net's telnet(rfc2217) "
             "accepter type rfc2217:// instead of tcp://.");
}

bool NetworkConnection::reopen(const std::string& name, const NetworkAddress& address,
                               const std::vector<Endpoint>& endpoints, long baudrate,
                               double read_timeout, int cancel_fd, Clock::time_point deadline) {
    if (stream_ == nullptr || address.protocol != address_.protocol ||
        !share_an_endpoint(endpoints, endpoints_))
        return false;
    SigpipeBlock block;
    loop_.run_pending(); // a server that went away meanwhile has closed the connection
    if (stream_->received().ended())
        return false; // a new connection takes its place
    opening_ = name;
    if (address.protocol == NetworkAddress::Protocol::Rfc2217)
        set_line(baudrate, cancel_fd, deadline);
    reopened_as(name, baudrate, read_timeout);
    address_.host = address.host;
    return true;
}

NetworkConnection::~NetworkConnection() {
    if (stream_ == nullptr)
        return;
    stream_.reset();
    if (established_) {
        last_close.endpoints = endpoints_;
        last_close.when = Clock::now();
    }
}

void NetworkConnection::fail(OpenError::Reason reason, const std::string& why) const {
    fail_open(opening_, reason, why);
}

void NetworkConnection::turned_away_by_server() {
    turned_away_ = true;
    fail_turned_away(opening_, address_.host, quotable(stream_->received().unread()));
}

bool NetworkConnection::server_said_nothing() const {
    if (socket_ < 0)
        return false;
    const std::optional<std::uint64_t> received = bytes_received(socket_);
    return received && *received == 0;
}

void NetworkConnection::lost(const char* what) const {
    throw lost_connection(name(), what, stream_->received().end(), address_.host);
}

// ---- the exchange ---------------------------------------------------------------------------

void NetworkConnection::write(std::string_view bytes, std::chrono::duration<double> limit,
                              int cancel_fd) {
    SigpipeBlock block;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    while (!bytes.empty()) {
        if (stream_->received().ended())
            lost("writing");
        // A failure ends receiving, which the next round reports.
        bytes.remove_prefix(stream_->write_some(bytes));
        if (bytes.empty())
            break;
        // The server does not take more now: wait until it does.
        const Wait wait = stream_->wait_writable(deadline, cancel_fd);
        if (wait == Wait::Done)
            continue;
        stream_->drop_unsent_output();
        if (wait == Wait::Cancelled)
            throw_interrupted();
        throw_write_timeout("The server at " + unquoted_name(name()), limit,
                            "Check ser2net and the device on " + shown_host(name(), address_.host) +
                                ", then reconnect.");
    }
}

bool NetworkConnection::read_byte(char& byte, int cancel_fd) {
    const ReceivedBytes& received = stream_->received();
    if (received.waiting() == 0 && !received.ended()) {
        SigpipeBlock block; // the event loop may answer the server (telnet)
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(read_timeout()));
        const Wait wait =
            loop_.wait_until([&received] { return received.waiting() > 0 || received.ended(); },
                             deadline, cancel_fd);
        if (wait == Wait::Cancelled)
            throw_interrupted();
    }
    if (stream_->take(byte))
        return true;
    if (received.ended())
        lost("reading");
    return false;
}

std::size_t NetworkConnection::drop_unacknowledged() noexcept {
    return socket_ >= 0 ? drop_unacknowledged_at_close(socket_) : 0;
}

bool NetworkConnection::device_gone() {
    SigpipeBlock block;
    loop_.run_pending();                // takes what arrived into the buffer, and learns of a close
    return stream_->received().ended(); // a closed connection; what it delivered stays readable
}

std::size_t NetworkConnection::bytes_waiting() {
    SigpipeBlock block;
    loop_.run_pending();
    return stream_->received().waiting();
}

} // namespace rail::detail
