// A host name with more than one address, given by the link's injected resolver: every
// address is tried within the open's one time limit, the first connection that comes up is
// kept and the others are closed before anything is sent on them. When none comes up, the
// reason names each address and what happened to it.
#include "delaying_relay.h"
#include "host_lookup.h"
#include "link_test_support.h"
#include "loopback.h"
#include "network_connection.h"
#include "pty_simulator.h"
#include "ser2net_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using rail::OpenError;
using rail::detail::Endpoint;
using rail::detail::LookupResult;
using rail::detail::NetworkAddress;
using rail::detail::NetworkConnection;
using rail::detail::parse_network_address;
using rail::sim::PtySimulator;
using rail::sim::Ser2netServer;
using rail::test::contains;
using rail::test::echo_ok;
using rail::test::open_error_of;
using rail::test::seconds_since;
using Clock = std::chrono::steady_clock;

// "labpc" is ::1 and then 127.0.0.1, as a hosts file or a name server may give them;
// nothing else resolves.
int labpc_resolver(const char* host, const char* service, const addrinfo*, addrinfo** result) {
    if (std::strcmp(host, "labpc") != 0)
        return EAI_NONAME;
    const addrinfo hints{AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM, 0, 0, nullptr, nullptr, nullptr};
    addrinfo* first = nullptr;
    addrinfo* second = nullptr;
    if (getaddrinfo("::1", service, &hints, &first) != 0)
        return EAI_FAIL;
    if (getaddrinfo("127.0.0.1", service, &hints, &second) != 0) {
        freeaddrinfo(first);
        return EAI_FAIL;
    }
    addrinfo* last = first;
    while (last->ai_next != nullptr)
        last = last->ai_next;
    last->ai_next = second;
    *result = first;
    return 0;
}

// A port of ::1 that drops connection requests, as a host behind a filter does: it listens
// with no room in its queue, which one connection fills.
class SilentIpv6Port {
  public:
    SilentIpv6Port() {
        listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
            bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listening socket on ::1");
        port_ = ntohs(address.sin6_port);
        filler_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler_ < 0 ||
            connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot fill the queue of ::1");
    }
    ~SilentIpv6Port() {
        ::close(filler_);
        ::close(listener_);
    }
    SilentIpv6Port(const SilentIpv6Port&) = delete;
    SilentIpv6Port& operator=(const SilentIpv6Port&) = delete;

    unsigned port() const noexcept { return port_; }

    // Makes room in the queue, then counts the connections that come up within `limit` (the
    // system retries a dropped request after 1 s and 3 s).
    int connections_within(std::chrono::milliseconds limit) {
        const int taken = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); // the filler
        if (taken >= 0)
            ::close(taken);
        int count = 0;
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            pollfd watched{listener_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 1) {
                if (const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                    ++count;
                    ::close(fd);
                }
            }
        }
        return count;
    }

  private:
    int listener_ = -1;
    int filler_ = -1;
    unsigned port_ = 0;
};

std::vector<Endpoint> labpc_endpoints(unsigned port) {
    const LookupResult found =
        rail::detail::look_up_host("labpc", false, port, Clock::now() + 5s, -1, labpc_resolver);
    EXPECT_EQ(found.outcome, LookupResult::Outcome::Found);
    return found.endpoints;
}

// Opens `address` (whose host is labpc) as the link does after the lookup.
std::unique_ptr<NetworkConnection> connect_to_labpc(const std::string& address) {
    const NetworkAddress parsed = parse_network_address(address);
    auto connection = std::make_unique<NetworkConnection>(address, 115200, 1.0);
    connection->connect(parsed, labpc_endpoints(parsed.port), 115200, -1, Clock::now() + 5s);
    return connection;
}

std::string answer_of(rail::Connection& connection, const std::string& command) {
    connection.write(command + "\r", 1s, -1);
    std::string answer;
    char byte = 0;
    while (answer.find('\r') == std::string::npos && connection.read_byte(byte, -1))
        answer += byte;
    return answer;
}

class AddressRace : public testing::TestWithParam<Ser2netServer::Protocol> {};

INSTANTIATE_TEST_SUITE_P(Ser2net, AddressRace,
                         testing::Values(Ser2netServer::Protocol::Raw,
                                         Ser2netServer::Protocol::Rfc2217),
                         [](const auto& info) {
                             return std::string(
                                 info.param == Ser2netServer::Protocol::Raw ? "Raw" : "Rfc2217");
                         });

TEST_P(AddressRace, TheAddressThatAnswersIsKeptAndTheSilentOneLeftAlone) {
    PtySimulator device(echo_ok());
    Ser2netServer server(device.port_name());
    SilentIpv6Port silent;
    // The server, reached at 127.0.0.1 on the port that ::1 drops.
    rail::test::DelayingRelay server_at_127(server.port(GetParam()), 0ms, silent.port());
    const std::string scheme = GetParam() == Ser2netServer::Protocol::Raw ? "tcp" : "rfc2217";
    const auto start = Clock::now();
    auto connection = connect_to_labpc(scheme + "://labpc:" + std::to_string(silent.port()));
    const double took = seconds_since(start);
    EXPECT_GE(took, 0.2) << "127.0.0.1 started before ::1 had its moment";
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(answer_of(*connection, "A"), "A-OK\r");
    EXPECT_EQ(silent.connections_within(4s), 0) << "the attempt on ::1 was left connecting";
    EXPECT_EQ(device.lines(), std::vector<std::string>{"A"});
}

TEST(AddressRace, WhenNoneConnectsEveryAddressIsNamedWithWhatHappened) {
    SilentIpv6Port silent;
    // Nothing listens on 127.0.0.1 at that port: refused.
    const std::string address = "tcp://labpc:" + std::to_string(silent.port());
    const auto start = Clock::now();
    const OpenError error = open_error_of([&] { connect_to_labpc(address); });
    const double took = seconds_since(start);
    EXPECT_EQ(error.reason(), OpenError::Reason::Unreachable) << error.what();
    EXPECT_TRUE(contains(error.what(), "'" + address + "'")) << error.what();
    EXPECT_TRUE(contains(error.what(), "::1 did not answer")) << error.what();
    EXPECT_TRUE(contains(error.what(), "127.0.0.1 refused the connection")) << error.what();
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 6.0);
}

} // namespace
