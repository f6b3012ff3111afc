// A network that goes silent under an open connection (loopback taken down in a network
// namespace of the test's own): the device counts as lost within seconds, and a command that
// did not get through is never delivered afterwards. A slow network that works is no loss,
// and a server that takes the connection but never answers is said to be one that does not
// answer.
#include "delaying_relay.h"
#include "in_own_network.h"
#include "link_test_support.h"
#include "loopback.h"
#include "pty_simulator.h"
#include "ser2net_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using rail::OpenError;
using rail::SerialPort;
using rail::sim::PtySimulator;
using rail::sim::Ser2netServer;
using rail::test::contains;
using rail::test::echo_ok;
using rail::test::open_error_of;
using rail::test::seconds_since;
using rail::test::set_loopback;
using Clock = std::chrono::steady_clock;
using Protocol = Ser2netServer::Protocol;

// Calls device_lost() every 50 ms until it says so; the seconds that took, or a large number
// when it did not within `limit`.
double seconds_until_lost(SerialPort& port, std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (Clock::now() < start + limit) {
        if (port.device_lost())
            return seconds_since(start);
        std::this_thread::sleep_for(50ms);
    }
    return 1e9;
}

// The simulated device behind a real ser2net, opened over `protocol`, after one exchange that
// shows the connection works.
struct EchoOverSer2net {
    explicit EchoOverSer2net(Protocol protocol) {
        port.open(server.address(protocol));
        EXPECT_EQ(port.query("A"), "A-OK\r");
    }
    PtySimulator device{echo_ok()};
    Ser2netServer server{device.port_name()};
    SerialPort port;
};

class SilentNetwork : public testing::TestWithParam<Protocol> {};

INSTANTIATE_TEST_SUITE_P(Ser2net, SilentNetwork, testing::Values(Protocol::Raw, Protocol::Rfc2217),
                         [](const auto& info) {
                             return std::string(info.param == Protocol::Raw ? "Raw" : "Rfc2217");
                         });

TEST_P(SilentNetwork, AnIdleConnectionIsLostWithinSecondsWithNothingSent) {
    IN_OWN_NETWORK({
        EchoOverSer2net link(GetParam());
        auto& [device, server, port] = link;
        // Idle on a working network for longer than a silent one takes to be noticed: the
        // probes are answered, and they carry nothing for the device.
        EXPECT_GT(seconds_until_lost(port, 7s), 100.0) << "lost on a working network";
        set_loopback(false);
        const double took = seconds_until_lost(port, 20s);
        set_loopback(true);
        std::printf("[ measured ] idle connection (%s) lost %.2f s after the network went "
                    "silent\n",
                    GetParam() == Protocol::Raw ? "raw" : "RFC 2217", took);
        EXPECT_LT(took, 6.5);
        EXPECT_EQ(device.raw(), "A\r") << "a probe reached the device";
    });
}

TEST_P(SilentNetwork, ACommandThatDidNotGetThroughIsNeverDeliveredLater) {
    IN_OWN_NETWORK({
        EchoOverSer2net link(GetParam());
        auto& [device, server, port] = link;
        set_loopback(false);
        const auto written = Clock::now();
        EXPECT_EQ(port.query("LATE"), ""); // no answer within the time limit
        // The network comes back after the command's 3.5 s; the system would send it again then.
        std::this_thread::sleep_until(written + 4s);
        set_loopback(true);
        std::this_thread::sleep_until(written + 10s); // past the retransmissions of 6 s
        EXPECT_EQ(device.lines(), std::vector<std::string>{"A"}) << "the command came late";
        EXPECT_TRUE(port.device_lost());
    });
}

TEST_P(SilentNetwork, ACommandInFlightWhenTheConnectionClosesIsDroppedAndSaidSo) {
    IN_OWN_NETWORK({
        EchoOverSer2net link(GetParam());
        auto& [device, server, port] = link;
        port.close(); // everything delivered: nothing dropped, nothing said
        EXPECT_EQ(port.undelivered(), "");
        port.open(server.address(GetParam()));
        EXPECT_EQ(port.query("B"), "B-OK\r");
        set_loopback(false);
        const auto written = Clock::now();
        EXPECT_EQ(port.query("DROPPED"), "");
        port.close();
        // Back well within the 2 s in which the system would still send it after the close.
        std::this_thread::sleep_until(written + 800ms);
        set_loopback(true);
        std::this_thread::sleep_until(written + 4s);
        EXPECT_EQ(device.lines(), (std::vector<std::string>{"A", "B"}))
            << "the closed connection's command reached the device";
        EXPECT_TRUE(contains(port.undelivered(), "dropped the command \"DROPPED\""))
            << port.undelivered();
        EXPECT_TRUE(contains(port.undelivered(), "not delivered")) << port.undelivered();
    });
}

TEST_P(SilentNetwork, AnOutageOfASecondAndAHalfIsNoLoss) {
    IN_OWN_NETWORK({
        EchoOverSer2net link(GetParam());
        auto& [device, server, port] = link;
        // Idle probes go out a second after the last answer and every second after: the
        // outage swallows at least one of them.
        const auto answered = Clock::now();
        std::this_thread::sleep_until(answered + 1200ms);
        set_loopback(false);
        std::this_thread::sleep_until(answered + 2700ms);
        set_loopback(true);
        EXPECT_GT(seconds_until_lost(port, 5s), 100.0) << "an outage of 1.5 s ended the session";
        EXPECT_EQ(port.query("B"), "B-OK\r");
        EXPECT_EQ(device.lines(), (std::vector<std::string>{"A", "B"}));
    });
}

TEST_P(SilentNetwork, ASlowNetworkThatWorksIsNoLoss) {
    // 200 ms there and back: answers may come after an exchange's time limit, but the
    // connection stays and every command arrives once.
    PtySimulator device(echo_ok());
    Ser2netServer server(device.port_name());
    rail::test::DelayingRelay relay(server.port(GetParam()), 100ms);
    const std::string scheme = GetParam() == Protocol::Raw ? "tcp" : "rfc2217";
    SerialPort port;
    port.open(scheme + "://127.0.0.1:" + std::to_string(relay.port()));
    port.query("A");
    EXPECT_GT(seconds_until_lost(port, 8s), 100.0) << "a slow network was taken for a lost one";
    port.query("B");
    EXPECT_GT(seconds_until_lost(port, 3s), 100.0) << "a slow network was taken for a lost one";
    EXPECT_EQ(device.lines(), (std::vector<std::string>{"A", "B"}));
}

// Servers that take the connection and then send nothing at all.
TEST(SilentServer, IsSaidNotToAnswerRatherThanNotToBeAnRfc2217Port) {
    // In a child process of its own (see run_in_own_network), so that the stopped server stays
    // stopped.
    IN_OWN_NETWORK({
        PtySimulator device(echo_ok());
        Ser2netServer stopped(device.port_name());
        ASSERT_EQ(kill(stopped.pid(), SIGSTOP), 0);
        const int listener = rail::test::listen_on_loopback(4); // takes connections, never reads
        const struct {
            const char* name;
            std::string address;
        } cases[] = {
            {"ser2net stopped", stopped.rfc2217_address()},
            {"never answers the negotiation",
             "rfc2217://127.0.0.1:" + std::to_string(rail::test::bound_port(listener))},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SerialPort port;
            const auto start = Clock::now();
            const OpenError error = open_error_of([&] { port.open(c.address); });
            EXPECT_LT(seconds_since(start), 6.0);
            EXPECT_EQ(error.reason(), OpenError::Reason::Unreachable) << error.what();
            EXPECT_TRUE(contains(error.what(), "has sent nothing")) << error.what();
            EXPECT_TRUE(contains(error.what(), "stopped")) << error.what();
            EXPECT_FALSE(contains(error.what(), "Is it an RFC 2217 port")) << error.what();
            EXPECT_FALSE(port.is_open());
        }
        kill(stopped.pid(), SIGCONT);
        ::close(listener);
    });
}

} // namespace
