// The network side of the link, on libgensio (the library ser2net itself is built on). Only
// the gensio_* files see gensio: its serial-control calls change between gensio versions.
//
// gensio is used asynchronously with a waiter of our own, not in its synchronous mode: every
// wait then also watches the cancel descriptor (Ctrl+C in a console), and the RFC 2217
// requests are answered while we wait (in synchronous mode they are not read and time out).
// The process has one gensio event loop (os funcs), shared by every connection; it runs only
// inside our calls, on the caller's thread. Host names are resolved here, so that gensio is
// handed numeric addresses only and nothing typed reaches it as syntax.
#include "network_connection.h"

#include "descriptor_wait.h"
#include "gensio_connection.h"
#include "host_lookup.h"
#include "link_error.h"
#include "network_address.h"

#include <netinet/in.h>
#include <poll.h>

namespace rail::detail {

namespace {

// ser2net lets the device of a connection go a few milliseconds after the connection closed,
// and turns new clients of that device away until then. An open that follows a close to the
// same server this closely is tried again when turned away.
constexpr auto release_grace = 500ms;
constexpr auto retry_pause = 20ms;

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
    const LookupResult found =
        look_up_host(address.host, address.ipv6, address.port, deadline, cancel_fd);
    const std::string where = "Cannot open " + shown_name(opening) + ": ";
    switch (found.outcome) {
    case LookupResult::Outcome::Found:
        return found.endpoints;
    case LookupResult::Outcome::Cancelled:
        throw OpenError(OpenError::Reason::Interrupted,
                        where + "interrupted while looking up host \"" + address.host + "\".");
    case LookupResult::Outcome::TimedOut:
        throw OpenError(OpenError::Reason::Unreachable,
                        where + "the lookup of host \"" + address.host + "\" did not end within " +
                            std::to_string(std::chrono::seconds(connect_limit).count()) +
                            " s. Check the network and its name server, or type the machine's "
                            "IP address.");
    case LookupResult::Outcome::Busy:
        throw OpenError(OpenError::Reason::Unreachable,
                        where + "cannot look up host \"" + address.host +
                            "\": " + std::to_string(lookup_thread_limit) +
                            " earlier lookups of host names still wait for the name server, and "
                            "no more are started until one ends. Check the network and its name "
                            "server, or type the machine's IP address.");
    case LookupResult::Outcome::Failed:
        break;
    }
    switch (found.error) {
    case EAI_AGAIN:
    case EAI_SYSTEM:
        throw OpenError(OpenError::Reason::Unreachable,
                        where + "cannot look up host \"" + address.host + "\" (" +
                            gai_strerror(found.error) +
                            "). Check the network, or type the machine's IP address.");
    default:
        throw OpenError(OpenError::Reason::HostNotFound,
                        where + "host \"" + address.host +
                            "\" not found. Check the name (or type the machine's IP address) "
                            "and the network.");
    }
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
            throw OpenError(OpenError::Reason::Interrupted, "Cannot open " + shown_name(address) +
                                                                ": interrupted while connecting.");
    }
}

} // namespace rail::detail
