// SerialPort on a device on another machine: the simulated device behind a real ser2net on
// loopback ports, reached as tcp://HOST:PORT (raw) and rfc2217://HOST:PORT. The exchange must
// keep the semantics it has on a local port; every failure must say what happened.
#include "baud_refusing_server.h"
#include "child_namespace.h"
#include "link_error.h"
#include "link_test_support.h"
#include "loopback.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "serial_port.h"
#include "silent_host.h"
#include "table_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using rail::OpenError;
using rail::SerialPort;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::sim::Ser2netServer;
using rail::test::bound_port;
using rail::test::ChildRun;
using rail::test::contains;
using rail::test::descriptors_on;
using rail::test::echo_ok;
using rail::test::expect_timings;
using rail::test::listen_on_loopback;
using rail::test::open_error_of;
using rail::test::run_without_network;
using rail::test::seconds_since;
using rail::test::SilentHost;
using rail::test::TableNames;
using rail::test::timing_device;
using rail::test::TimingCase;
using Clock = std::chrono::steady_clock;

using Protocol = Ser2netServer::Protocol;

// A loopback port on which nothing listens (free a moment ago).
unsigned unused_port() {
    const int fd = listen_on_loopback(0);
    const unsigned port = bound_port(fd);
    ::close(fd);
    return port;
}

// Opens `address`, waiting while ser2net still holds the device for a client that has just
// left (it lets the device go a moment after the connection closed, and turns a new client
// away until then).
void open_when_free(SerialPort& port, const std::string& address, long baudrate = 115200,
                    std::chrono::seconds limit = 3s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        try {
            port.open(address, baudrate);
            return;
        } catch (const OpenError& error) {
            const bool turned_away = error.reason() == OpenError::Reason::Busy ||
                                     error.reason() == OpenError::Reason::Other;
            if (!turned_away || Clock::now() > deadline)
                throw;
            std::this_thread::sleep_for(20ms);
        }
    }
}

class OverNetwork : public testing::TestWithParam<Protocol> {
  protected:
    std::string address(const Ser2netServer& server) const { return server.address(GetParam()); }
};

std::string protocol_name(const testing::TestParamInfo<Protocol>& info) {
    return info.param == Protocol::Raw ? "Raw" : "Rfc2217";
}

INSTANTIATE_TEST_SUITE_P(Ser2net, OverNetwork, testing::Values(Protocol::Raw, Protocol::Rfc2217),
                         protocol_name);

// ---------------------------------------------------------------- the exchange

TEST_P(OverNetwork, ReturnsAtTheCrOrAfterTheTimeLimit) {
    const TimingCase cases[] = {
        // Returned at its CR; waiting for the time limit would take >= 0.3 s.
        {"OK", {"OK\r"}, "OK\r", 0, 0.15},
        {"25 bytes", {"KZSIM 500.000000 16 b 123\r"}, "KZSIM 500.000000 16 b 123\r", 0, 0.15},
        {"lone CR", {"\r"}, "\r", 0, 0.15},
        // No answer: the first read waits its full 0.3 s, then the exchange ends.
        {"silent", {""}, "", 0.3, 0.55},
        // An answer without CR, returned once more than 0.3 s have passed.
        {"unterminated", {"OK"}, "OK", 0.3, 0.55},
        // A byte before the limit: one more read waits its full 0.3 s (about 0.4 s in all). It
        // is sent at 0.1 s, so that on a loaded machine ser2net still brings it before 0.3 s.
        {"byte before limit", {"X", 100ms}, "X", 0.35, 0.8},
        // A CR inside the limit ends the exchange at once, while the read waits for it (sent at
        // 0.1 s, so that on a loaded machine ser2net still brings it before 0.3 s).
        {"late CR", {"LATE\r", 100ms}, "LATE\r", 0.1, 0.3},
    };
    PtySimulator sim(timing_device(cases));
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    EXPECT_EQ(port.port_name(), address(server));
    expect_timings(port, sim, cases);
}

TEST_P(OverNetwork, ContinuousBytesWithoutCrEndAtTheLimit) {
    PtySimulator sim([](const std::string&) { return Reply{}; });
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        sim.wait_for_lines(1);
        while (!stop) {
            sim.send("A");
            std::this_thread::sleep_for(40ms);
        }
    });
    const auto start = Clock::now();
    const std::string answer = port.query("TRICKLE");
    const double took = seconds_since(start);
    stop = true;
    trickle.join();
    // The limit counts from the write, not from the last byte.
    EXPECT_GT(took, 0.3);
    EXPECT_LT(took, 0.45);
    EXPECT_GE(answer.size(), 4u);
    EXPECT_EQ(answer, std::string(answer.size(), 'A'));
}

TEST_P(OverNetwork, LateAnswerIsReadAsTheStartOfTheNext) {
    PtySimulator sim([](const std::string& line) {
        if (line == "SLOW")
            return Reply{"LATE\r", 400ms};
        return Reply{line + "-OK\r"};
    });
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));

    EXPECT_EQ(port.query("SLOW"), "");
    sim.wait_for_lines(1);
    std::this_thread::sleep_for(300ms); // the late answer is on its way or has arrived
    EXPECT_FALSE(port.device_lost()) << "bytes that wait are no lost device";
    // Nothing is discarded before the write: the late answer ends the next exchange, and the
    // port counts the bytes of it that had arrived before the write...
    EXPECT_EQ(port.query("NEXT"), "LATE\r");
    EXPECT_EQ(port.late_bytes(), 5U);
    // ...and the answer to NEXT is read by the one after it.
    EXPECT_EQ(port.query("THIRD"), "NEXT-OK\r");
    EXPECT_EQ(port.query("FOURTH"), "THIRD-OK\r");
    sim.wait_for_lines(4); // FOURTH is on its way through the server
    EXPECT_EQ(sim.raw(), "SLOW\rNEXT\rTHIRD\rFOURTH\r");
}

// Bytes that waited for the device's next client (sent before this one connected) are dropped
// when the connection opens: they answer nothing it asks.
TEST_P(OverNetwork, BytesWaitingAtOpenAreNoAnswer) {
    if (GetParam() == Protocol::Rfc2217)
        GTEST_SKIP() << "ser2net sends what waited only after the RFC 2217 settings, once the "
                        "open has ended; not dropped yet";
    PtySimulator sim([](const std::string& line) { return Reply{line + "-OK\r"}; });
    Ser2netServer server(sim.port_name());
    sim.send("123.456000\r");
    SerialPort port;
    port.open(address(server));

    EXPECT_EQ(port.query("IDN"), "IDN-OK\r");
    EXPECT_EQ(port.late_bytes(), 0U);
}

TEST_P(OverNetwork, BytesBehindTheCrWaitForTheNextExchange) {
    // Two answers in one go, as a device that answers twice: the second is not lost with
    // the rest of what the network delivered at once.
    PtySimulator sim([](const std::string& line) {
        if (line == "TWICE")
            return Reply{"FIRST\rSECOND\r"};
        return Reply{};
    });
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    EXPECT_EQ(port.query("TWICE"), "FIRST\r");
    const auto start = Clock::now();
    EXPECT_EQ(port.query("QUIET"), "SECOND\r");
    EXPECT_LT(seconds_since(start), 0.15); // taken from what had arrived, no time-out
}

TEST_P(OverNetwork, ByteAbove7FIsADecodeFailure) {
    PtySimulator sim([](const std::string& line) {
        if (line == "HIGH")
            return Reply{"\xB5OK\r"};
        if (line == "TAIL")
            return Reply{"12.5\xFF\r"}; // 0xFF is telnet's escape byte as well
        return Reply{"OK\r"};
    });
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    for (const auto& [command, code] : {std::pair{"HIGH", "0xB5"}, std::pair{"TAIL", "0xFF"}}) {
        SCOPED_TRACE(command);
        try {
            port.query(command);
            ADD_FAILURE() << "no DecodeError";
        } catch (const rail::DecodeError& error) {
            EXPECT_TRUE(contains(error.what(), code)) << error.what();
            EXPECT_TRUE(contains(error.what(), address(server))) << error.what();
            EXPECT_TRUE(error.command_sent());
        }
        // The garbled answer was read to its CR: the next exchange gets its own answer.
        EXPECT_EQ(port.query("NEXT"), "OK\r");
    }
}

TEST_P(OverNetwork, CommandThatCannotGoOutWritesNothing) {
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    for (const char* command : {"KZSIM SET01 1\xB0", "IDN\rIDN"}) {
        SCOPED_TRACE(rail::sim::escape_bytes(command));
        try {
            port.query(command);
            ADD_FAILURE() << "no EncodeError";
        } catch (const rail::EncodeError& error) {
            EXPECT_FALSE(error.command_sent());
        }
    }
    EXPECT_EQ(port.query("PING"), "PING-OK\r");
    sim.wait_for_lines(1);
    EXPECT_EQ(sim.raw(), "PING\r");
}

// ---------------------------------------------------------------- Ctrl+C

TEST_P(OverNetwork, CancelDescriptorEndsAWaitAtOnce) {
    PtySimulator sim([](const std::string& line) {
        if (line == "SILENT")
            return Reply{};
        return Reply{line + "-OK\r"};
    });
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    port.set_cancel_fd(cancel[0]);

    std::thread ctrl_c([&] {
        sim.wait_for_lines(1);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(write(cancel[1], "c", 1), 1);
    });
    const auto start = Clock::now();
    try {
        port.query("SILENT");
        ADD_FAILURE() << "no InterruptedError";
    } catch (const rail::InterruptedError& error) {
        EXPECT_TRUE(contains(error.what(), address(server))) << error.what();
    }
    const double took = seconds_since(start);
    ctrl_c.join();
    EXPECT_GE(took, 0.09);
    EXPECT_LT(took, 0.25);

    // Still readable when the next exchange starts: it writes nothing.
    EXPECT_THROW(port.query("NOT-SENT"), rail::InterruptedError);
    char drained;
    ASSERT_EQ(read(cancel[0], &drained, 1), 1);
    EXPECT_EQ(port.query("PING"), "PING-OK\r");
    EXPECT_EQ(sim.raw(), "SILENT\rPING\r");

    port.set_cancel_fd(-1);
    close(cancel[0]);
    close(cancel[1]);
}

TEST(NetworkOpen, CancelDescriptorEndsAConnectionAttempt) {
    SilentHost host;
    SerialPort port;
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    port.set_cancel_fd(cancel[0]);
    std::thread ctrl_c([&] {
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(write(cancel[1], "c", 1), 1);
    });
    const auto start = Clock::now();
    const OpenError error = open_error_of([&] { port.open(host.address()); });
    const double took = seconds_since(start);
    ctrl_c.join();
    EXPECT_EQ(error.reason(), OpenError::Reason::Interrupted) << error.what();
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 0.6);
    EXPECT_FALSE(port.is_open());
    close(cancel[0]);
    close(cancel[1]);
}

// ---------------------------------------------------------------- a lost connection

TEST_P(OverNetwork, ServerStoppedMidSessionIsALostDevice) {
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    EXPECT_EQ(port.query("HELLO"), "HELLO-OK\r");
    EXPECT_FALSE(port.device_lost());
    server.stop();

    // Seen without an exchange.
    auto start = Clock::now();
    while (!port.device_lost() && seconds_since(start) < 3)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(port.device_lost());
    EXPECT_LT(seconds_since(start), 1.0);

    start = Clock::now();
    try {
        port.query("AGAIN");
        ADD_FAILURE() << "no DeviceGoneError";
    } catch (const rail::DeviceGoneError& error) {
        EXPECT_TRUE(contains(error.what(), address(server))) << error.what();
        EXPECT_TRUE(contains(error.what(), "ser2net")) << error.what();
    }
    EXPECT_LT(seconds_since(start), 0.2) << "a lost connection must not be taken for a time-out";
    // It stays gone: the next exchange fails at once, before anything is written.
    start = Clock::now();
    try {
        port.query("AGAIN");
        ADD_FAILURE() << "no DeviceGoneError";
    } catch (const rail::DeviceGoneError& error) {
        EXPECT_FALSE(error.command_sent());
    }
    EXPECT_LT(seconds_since(start), 0.2);
    EXPECT_EQ(sim.lines(), std::vector<std::string>{"HELLO"});
}

TEST_P(OverNetwork, DeviceGoneBehindTheServerIsALostDevice) {
    PtySimulator sim([](const std::string& line) {
        if (line == "BYE")
            return Reply{"", 0ms, true}; // the device hangs up, as one unplugged
        return Reply{"OK\r"};
    });
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    EXPECT_EQ(port.query("HELLO"), "OK\r");
    const auto start = Clock::now();
    try {
        port.query("BYE");
        ADD_FAILURE() << "no DeviceGoneError";
    } catch (const rail::DeviceGoneError& error) {
        EXPECT_TRUE(error.command_sent()) << "BYE went out; only its answer is missing";
    }
    EXPECT_LT(seconds_since(start), 0.25) << "a lost device must not be taken for a time-out";
}

// ---------------------------------------------------------------- open, replace, close

TEST_P(OverNetwork, SecondClientIsTurnedAway) {
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    SerialPort first;
    first.open(address(server));
    SerialPort second;
    const OpenError error = open_error_of([&] { second.open(address(server)); });
    // ser2net says "Port already in use" and closes. Over telnet the close can overtake the
    // agreement of the options, and then its words do not reach the client: the failure
    // names both possible causes.
    if (contains(error.what(), "in use"))
        EXPECT_EQ(error.reason(), OpenError::Reason::Busy) << error.what();
    else
        EXPECT_EQ(GetParam(), Protocol::Rfc2217) << error.what();
    EXPECT_TRUE(contains(error.what(), "one client at a time")) << error.what();
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(first.query("STILL"), "STILL-OK\r");
    // Free again once the first lets go.
    first.close();
    open_when_free(second, address(server));
    EXPECT_EQ(second.query("NOW"), "NOW-OK\r");
}

TEST_P(OverNetwork, ReplacesALocalPortAndCloseReleasesIt) {
    PtySimulator local(echo_ok());
    PtySimulator remote(echo_ok());
    Ser2netServer server(remote.port_name());
    SerialPort port;
    port.open(local.port_name());
    port.open(address(server));
    EXPECT_EQ(port.port_name(), address(server));
    EXPECT_EQ(descriptors_on(local.port_name()), 1); // only the simulator's own
    EXPECT_EQ(port.query("A"), "A-OK\r");
    port.close();
    EXPECT_FALSE(port.is_open());
    EXPECT_THROW(port.query("B"), rail::NotOpenError);
    // ser2net has its client slot free again.
    SerialPort other;
    open_when_free(other, address(server));
    EXPECT_EQ(other.query("C"), "C-OK\r");
    EXPECT_EQ(remote.lines(), (std::vector<std::string>{"A", "C"}));
}

TEST_P(OverNetwork, ReopeningTheHeldAddressKeepsTheConnection) {
    // The panel opens the held port again when a click follows a failed identification: a
    // second connection would be turned away by the server as a second client.
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    SerialPort port;
    port.open(address(server));
    EXPECT_EQ(port.query("A"), "A-OK\r");
    port.open(address(server), 9600);
    EXPECT_EQ(port.query("B"), "B-OK\r");
    EXPECT_EQ(sim.lines(), (std::vector<std::string>{"A", "B"}));
}

TEST_P(OverNetwork, AddressSpellings) {
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    const std::string port_number = std::to_string(server.port(GetParam()));
    const std::vector<std::string> schemes = GetParam() == Protocol::Raw
                                                 ? std::vector<std::string>{"tcp", "socket", "TCP"}
                                                 : std::vector<std::string>{"rfc2217", "RFC2217"};
    std::vector<std::string> addresses;
    for (const std::string& scheme : schemes)
        addresses.push_back(scheme + "://127.0.0.1:" + port_number);
    addresses.push_back(schemes.front() + "://[::1]:" + port_number);
    addresses.push_back(schemes.front() + "://localhost:" + port_number);
    // An IPv4 address written as IPv6 is that IPv4 address.
    addresses.push_back(schemes.front() + "://[::ffff:127.0.0.1]:" + port_number);
    for (const std::string& spelled : addresses) {
        SCOPED_TRACE(spelled);
        SerialPort port;
        open_when_free(port, spelled);
        EXPECT_EQ(port.port_name(), spelled);
        EXPECT_EQ(port.query(spelled), spelled + "-OK\r");
    }
}

struct FailedOpenCase {
    const char* name;
    std::string address;
    OpenError::Reason reason;
    std::vector<std::string> message_parts;
};

TEST(NetworkOpen, FailuresSayWhatHappenedAndKeepTheEarlierConnection) {
    PtySimulator held(echo_ok());
    PtySimulator device(echo_ok());
    Ser2netServer server(device.port_name());
    Ser2netServer no_device("/dev/rail-no-such-device");
    const std::string forms = "rfc2217://HOST:PORT";
    const std::string closed = std::to_string(unused_port());
    const TableNames names; // no name server asked: the names below resolve from a table
    const FailedOpenCase cases[] = {
        {"refused",
         "tcp://127.0.0.1:" + closed,
         OpenError::Reason::Refused,
         {"refused", "ser2net", closed}},
        {"refused, RFC 2217",
         "rfc2217://127.0.0.1:" + closed,
         OpenError::Reason::Refused,
         {"refused", "ser2net"}},
        {"unknown host",
         "rfc2217://no-such-host.invalid:2000",
         OpenError::Reason::HostNotFound,
         {"no-such-host.invalid", "not found"}},
        {"name server down",
         "rfc2217://name-server-down:2000",
         OpenError::Reason::Unreachable,
         {"cannot look up host \"name-server-down\"", gai_strerror(EAI_AGAIN), "IP address"}},
        // Words that gensio reads as address families in its own syntax: typed as a host they
        // are only a host name, which does not resolve, and never the local server listening
        // on that port.
        {"host ipv4",
         "tcp://ipv4:" + std::to_string(server.raw_port()),
         OpenError::Reason::HostNotFound,
         {"\"ipv4\"", "not found"}},
        {"host ipv6",
         "tcp://ipv6:" + std::to_string(server.raw_port()),
         OpenError::Reason::HostNotFound,
         {"\"ipv6\"", "not found"}},
        {"host ipv6n4",
         "rfc2217://ipv6n4:" + std::to_string(server.rfc2217_port()),
         OpenError::Reason::HostNotFound,
         {"\"ipv6n4\"", "not found"}},
        {"raw client on the telnet port",
         "tcp://127.0.0.1:" + std::to_string(server.rfc2217_port()),
         OpenError::Reason::WrongProtocol,
         {"telnet", "rfc2217://"}},
        {"device missing on the server",
         no_device.raw_address(),
         OpenError::Reason::Other,
         {"Device open failure"}},
        {"other scheme",
         "ftp://127.0.0.1:21",
         OpenError::Reason::BadAddress,
         {"ftp://", forms, "tcp://HOST:PORT", "socket://HOST:PORT"}},
        {"serial URL", "serial:///dev/ttyUSB0", OpenError::Reason::BadAddress, {forms}},
        {"no port", "tcp://127.0.0.1", OpenError::Reason::BadAddress, {"port", forms}},
        {"port 0", "tcp://127.0.0.1:0", OpenError::Reason::BadAddress, {"port", forms}},
        {"port too big", "tcp://127.0.0.1:65536", OpenError::Reason::BadAddress, {"65536"}},
        {"port not a number", "tcp://127.0.0.1:ser2net", OpenError::Reason::BadAddress, {"port"}},
        {"no host", "rfc2217://:2000", OpenError::Reason::BadAddress, {"host"}},
        {"nothing", "tcp://", OpenError::Reason::BadAddress, {forms}},
        {"IPv6 without brackets", "tcp://::1:2000", OpenError::Reason::BadAddress, {"brackets"}},
        {"unclosed bracket", "tcp://[::1:2000", OpenError::Reason::BadAddress, {"bracket"}},
        {"not IPv6 in brackets", "tcp://[host]:2000", OpenError::Reason::BadAddress, {"IPv6"}},
        // Characters that the connection library would read as syntax of its own.
        {"comma in the host", "tcp://127.0.0.1,9:2000", OpenError::Reason::BadAddress, {"host"}},
        {"parenthesis", "rfc2217://a(b):2000", OpenError::Reason::BadAddress, {"host"}},
        {"user part", "tcp://user@127.0.0.1:2000", OpenError::Reason::BadAddress, {"host"}},
        {"path behind", "tcp://127.0.0.1:2000/x", OpenError::Reason::BadAddress, {"port"}},
    };
    SerialPort port;
    port.open(held.port_name());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenError error = open_error_of([&] { port.open(c.address); });
        EXPECT_EQ(error.reason(), c.reason) << error.what();
        EXPECT_TRUE(contains(error.what(), "'" + c.address + "'")) << error.what();
        EXPECT_FALSE(contains(error.what(), "see logs")) << error.what();
        for (const std::string& part : c.message_parts)
            EXPECT_TRUE(contains(error.what(), part)) << error.what();
        EXPECT_EQ(port.port_name(), held.port_name());
        EXPECT_EQ(port.query(c.name), std::string(c.name) + "-OK\r");
    }
    EXPECT_TRUE(device.lines().empty());
}

// A connection that the system fails at once, before anything is sent: in a network namespace
// of the test's own, in which no interface is up, no address has a route. The message has the
// system's words, not gensio's "see logs", as there is no log.
TEST(NetworkOpen, NoRouteToTheHostSaysSo) {
    const std::string address = "tcp://192.0.2.1:2000"; // a documentation address
    const ChildRun run = run_without_network([&] {
        SerialPort port;
        const auto start = Clock::now();
        std::string said;
        try {
            port.open(address);
            said = "opened";
        } catch (const OpenError& error) {
            said = std::string(error.reason() == OpenError::Reason::Unreachable ? "unreachable"
                                                                                : "other") +
                   ": " + error.what();
        }
        return said + (seconds_since(start) < 2 ? "" : " (not at once)");
    });
    if (run.refused)
        GTEST_SKIP() << "No network namespace of the test's own here (" << run.why
                     << "); it needs root and unshare.";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.said.rfind("unreachable: ", 0), 0U) << run.said;
    for (const std::string& part : {"'" + address + "'", std::string("cannot be reached"),
                                    std::string(std::strerror(ENETUNREACH))})
        EXPECT_TRUE(contains(run.said, part)) << run.said;
    EXPECT_FALSE(contains(run.said, "see logs")) << run.said;
    EXPECT_FALSE(contains(run.said, "not at once")) << run.said;
}

TEST(NetworkOpen, NameWithANulIsRefused) {
    PtySimulator device(echo_ok());
    Ser2netServer server(device.port_name());
    SerialPort port;
    const std::string address = server.raw_address() + std::string("\0junk", 5);
    const OpenError error = open_error_of([&] { port.open(address); });
    EXPECT_EQ(error.reason(), OpenError::Reason::BadName) << error.what();
    EXPECT_FALSE(port.is_open());
}

TEST(NetworkExchange, AServerThatTakesNoDataEndsTheWrite) {
    // A peer whose queue takes connections that nobody accepts or reads: once the system's
    // buffers are full (its own kept small), it takes no more data.
    const int listener = listen_on_loopback(4, 4096);
    SerialPort port;
    // The rate sets the time limit of a write: at this rate 8 MB have a little over 1 s.
    port.open("tcp://127.0.0.1:" + std::to_string(bound_port(listener)), INT_MAX);
    const std::string command(8 << 20, 'A');
    const auto start = Clock::now();
    try {
        port.query(command);
        ADD_FAILURE() << "no WriteTimeoutError";
    } catch (const rail::WriteTimeoutError& error) {
        EXPECT_FALSE(error.command_sent());
        EXPECT_TRUE(contains(error.what(), "does not take data")) << error.what();
    }
    const double took = seconds_since(start);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 10.0) << "the write must end"; // generous: the machine may be busy
    ::close(listener);
}

TEST(NetworkOpen, HostThatDoesNotAnswerEndsTheAttempt) {
    SilentHost host;
    SerialPort port;
    const auto start = Clock::now();
    const OpenError error = open_error_of([&] { port.open(host.address()); });
    const double took = seconds_since(start);
    EXPECT_EQ(error.reason(), OpenError::Reason::Unreachable) << error.what();
    EXPECT_TRUE(contains(error.what(), "no answer")) << error.what();
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 8);
}

TEST(NetworkOpen, Rfc2217OnARawPortSaysSo) {
    PtySimulator device(echo_ok());
    Ser2netServer server(device.port_name());
    const std::string address =
        "rfc2217://127.0.0.1:" + std::to_string(server.raw_port()); // the raw port
    SerialPort port;
    const OpenError error = open_error_of([&] { port.open(address); });
    // A raw port says nothing, as a stopped server does: the message names both.
    EXPECT_EQ(error.reason(), OpenError::Reason::Unreachable) << error.what();
    EXPECT_TRUE(contains(error.what(), server.raw_address())) << error.what(); // what to type
    EXPECT_FALSE(port.is_open());
}

TEST(NetworkOpen, BaudRateTheServerDoesNotSetIsRefused) {
    BaudRefusingServer server(115200);
    SerialPort port;
    const OpenError error = open_error_of([&] { port.open(server.address(), 250000); });
    EXPECT_EQ(error.reason(), OpenError::Reason::BadBaudRate) << error.what();
    EXPECT_TRUE(contains(error.what(), "250000")) << error.what();
    EXPECT_TRUE(contains(error.what(), "115200")) << error.what(); // what the server set
    EXPECT_FALSE(port.is_open());
    // The rate it does set opens.
    port.open(server.address(), 115200);
    EXPECT_TRUE(port.is_open());
}

TEST(NetworkOpen, AServerThatNeverAnswersTheSettingsEndsTheOpenWithinItsLimit) {
    // It agrees to serial-port control, then answers none of the line settings: the whole
    // open, connection and settings together, ends within the 5 s limit (the window that
    // waits for it stays frozen no longer than that).
    BaudRefusingServer server(BaudRefusingServer::never_answers);
    SerialPort port;
    const auto start = Clock::now();
    const OpenError error = open_error_of([&] { port.open(server.address()); });
    const double took = seconds_since(start);
    EXPECT_EQ(error.reason(), OpenError::Reason::WrongProtocol) << error.what();
    EXPECT_TRUE(contains(error.what(), "did not answer the serial-port settings within 5 s"))
        << error.what();
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 5.8);
    EXPECT_FALSE(port.is_open());
}

TEST_P(OverNetwork, TheHeldServerUnderAnotherSpellingIsTheHeldConnection) {
    // Opened as KZ-Server (a name for 127.0.0.1 and ::1) and then as 127.0.0.1: the same
    // server port, which serves one client at a time. The held connection is kept (a second
    // one would be turned away, as if another client held the device).
    const TableNames names;
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    const std::string scheme = GetParam() == Protocol::Raw ? "tcp" : "rfc2217";
    const std::string port_number = std::to_string(server.port(GetParam()));
    SerialPort port;
    port.open(scheme + "://KZ-Server:" + port_number);
    EXPECT_EQ(port.query("A"), "A-OK\r");
    port.open(scheme + "://127.0.0.1:" + port_number, 9600);
    EXPECT_EQ(port.port_name(), scheme + "://127.0.0.1:" + port_number);
    EXPECT_EQ(port.query("B"), "B-OK\r");
    EXPECT_EQ(sim.lines(), (std::vector<std::string>{"A", "B"}));
}

TEST(NetworkOpen, SwitchingBetweenTheAcceptersOfOneDeviceRightAfterAClose) {
    // ser2net lets the device go a few milliseconds after a client left and turns the next
    // client of the same device away until then: the open right after the close waits for it.
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    SerialPort port;
    const std::string addresses[] = {server.rfc2217_address(), server.raw_address(),
                                     server.rfc2217_address()};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        const auto start = Clock::now();
        port.open(address);
        EXPECT_LT(seconds_since(start), 1.5);
        EXPECT_EQ(port.query("HI"), "HI-OK\r");
        port.close();
    }
    // A client turned away without such a close (none for more than 0.5 s) is told so at once.
    SerialPort holder;
    holder.open(server.raw_address());
    std::this_thread::sleep_for(600ms);
    const auto start = Clock::now();
    EXPECT_THROW(port.open(server.rfc2217_address()), OpenError);
    EXPECT_LT(seconds_since(start), 0.4);
}

TEST(NetworkOpen, OpensAndClosesOfBothKindsInAnyOrder) {
    // libgensio keeps the first event loop it is given for the whole process: a connection
    // that freed its own made every later one read freed memory (run under valgrind, or with
    // MALLOC_PERTURB_ as ctest does, to see it).
    PtySimulator local(echo_ok());
    PtySimulator remote(echo_ok());
    Ser2netServer server(remote.port_name());
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(unused_port());
    const std::string sequence[] = {
        refused, server.rfc2217_address(), local.port_name(),        server.raw_address(),
        refused, server.raw_address(),     server.rfc2217_address(), local.port_name()};
    SerialPort port;
    int exchanges = 0;
    for (const std::string& address : sequence) {
        SCOPED_TRACE(address);
        if (address == refused) {
            EXPECT_EQ(open_error_of([&] { port.open(address); }).reason(),
                      OpenError::Reason::Refused);
            continue;
        }
        port.open(address);
        const std::string command = "N" + std::to_string(++exchanges);
        EXPECT_EQ(port.query(command), command + "-OK\r");
        port.close();
    }
}

// How many sockets this process has open.
int open_sockets() {
    return static_cast<int>(rail::test::open_descriptors([](const std::string& target) {
                                return target.rfind("socket:", 0) == 0;
                            }).size());
}

TEST_P(OverNetwork, CloseAfterAWriteTimeOutClosesTheSocketAndFreesTheServer) {
    PtySimulator sim(echo_ok());
    Ser2netServer server(sim.port_name());
    const int sockets_before = open_sockets();
    SerialPort port;
    // At this rate 20 MB have a time limit of 1.4 s.
    port.open(address(server), 1'000'000'000);
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    EXPECT_THROW(port.query(std::string(20 << 20, 'A')), rail::WriteTimeoutError);
    const auto start = Clock::now();
    port.close();
    EXPECT_LT(seconds_since(start), 1.5);
    EXPECT_EQ(open_sockets(), sockets_before) << "the connection's socket stayed open";
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    // The server sees the close and takes the next client once it has handed what it took of
    // the command to the device (about 1 s here; more in a sanitizer build, where the test's
    // device reads slowly). Before, the socket stayed open and the server busy until the
    // program ended.
    SerialPort next;
    open_when_free(next, address(server), 115200, 15s);
    EXPECT_TRUE(next.is_open());
}

TEST(NetworkExchange, AfterAWriteTimeOutTheServerIsAskedToDropWhatItHoldsForTheDevice) {
    // The server stops taking data, as ser2net in front of a device that does; once it reads
    // again, after the command ran out of time, it finds a PURGE-DATA request for its buffer
    // towards the device (2), so that the rest of the cut command does not reach the device.
    // Never for the bytes that came from the device (1 or 3): those are the next answer.
    BaudRefusingServer server(BaudRefusingServer::takes_any_rate);
    SerialPort port;
    port.open(server.address(), 1'000'000'000); // 20 MB have a time limit of 1.4 s
    server.stop_reading();
    std::this_thread::sleep_for(100ms);
    EXPECT_THROW(port.query(std::string(20 << 20, 'A')), rail::WriteTimeoutError);
    server.resume_reading();
    const auto start = Clock::now();
    while (server.purges().empty() && seconds_since(start) < 10) {
        EXPECT_FALSE(port.device_lost()); // lets the link send what it holds
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.purges(), std::vector<unsigned>{2});
}

} // namespace
