// railconsole on a network that goes silent (loopback taken down in a network namespace of
// the test's own): the device counts as lost within seconds, at the prompt as after a command,
// and a command that did not get through never reaches the device later. Time spent stopped
// is no silence.
#include "checks.h"
#include "console_process.h"
#include "console_test_support.h"
#include "in_own_network.h"
#include "pty_simulator.h"
#include "ser2net_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Ser2netServer;
using rail::test::ConsoleProcess;
using rail::test::contains;
using rail::test::greeting_end;
using rail::test::Outcome;
using rail::test::seconds_since;
using rail::test::set_loopback;
using Clock = std::chrono::steady_clock;
using Form = Ser2netServer::Protocol;

class ConsoleSilentNetwork : public testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(Ser2net, ConsoleSilentNetwork, testing::Values(Form::Raw, Form::Rfc2217),
                         [](const auto& info) {
                             return std::string(info.param == Form::Raw ? "Raw" : "Rfc2217");
                         });

TEST_P(ConsoleSilentNetwork, AtThePromptTheDeviceIsLostWithinSeconds) {
    IN_OWN_NETWORK({
        PtySimulator device; // KZSIM
        Ser2netServer server(device.port_name());
        const std::string address = server.address(GetParam());
        ConsoleProcess console;
        ASSERT_TRUE(console.wait_for("Select port number: "));
        console.type(address + "\n");
        ASSERT_TRUE(console.wait_for(greeting_end + "> ")) << console.out();
        set_loopback(false);
        const auto silent = Clock::now();
        const Outcome run = console.finish(20s);
        const double took = seconds_since(silent);
        set_loopback(true);
        std::printf("[ measured ] railconsole (%s) ended %.2f s after the network went silent\n",
                    GetParam() == Form::Raw ? "raw" : "RFC 2217", took);
        EXPECT_LT(took, 7.0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "Lost the device on " + address)) << run.err;
        EXPECT_EQ(device.raw(), "IDN\r");
    });
}

TEST_P(ConsoleSilentNetwork, ASetPointThatTimedOutNeverArrivesLater) {
    IN_OWN_NETWORK({
        PtySimulator device;
        Ser2netServer server(device.port_name());
        const std::string address = server.address(GetParam());
        ConsoleProcess console;
        ASSERT_TRUE(console.wait_for("Select port number: "));
        console.type(address + "\n");
        ASSERT_TRUE(console.wait_for(greeting_end + "> ")) << console.out();
        set_loopback(false);
        const auto typed = Clock::now();
        console.type("KZSIM SET01 1.5\n");
        EXPECT_TRUE(console.wait_for("<Timeout>")) << console.out();
        // Back after the command's 3.5 s: the system would send it again then.
        while (console.running() && Clock::now() < typed + 4s)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_until(typed + 4s);
        set_loopback(true);
        const Outcome run = console.finish(20s);
        const double took = seconds_since(typed);
        std::this_thread::sleep_until(typed + 10s); // past the retransmissions of 6 s
        std::printf("[ measured ] railconsole (%s) ended %.2f s after a command on a silent "
                    "network\n",
                    GetParam() == Form::Raw ? "raw" : "RFC 2217", took);
        EXPECT_LT(took, 7.0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "Lost the device on " + address)) << run.err;
        EXPECT_EQ(device.raw(), "IDN\r") << "the set-point reached the device late";
    });
}

TEST_P(ConsoleSilentNetwork, ACommandInFlightAtCtrlCIsDroppedAndSaidSo) {
    IN_OWN_NETWORK({
        PtySimulator device;
        Ser2netServer server(device.port_name());
        ConsoleProcess console;
        ASSERT_TRUE(console.wait_for("Select port number: "));
        console.type(server.address(GetParam()) + "\n");
        ASSERT_TRUE(console.wait_for(greeting_end + "> ")) << console.out();
        set_loopback(false);
        const auto typed = Clock::now();
        console.type("KZSIM SET01 1.5\n");
        EXPECT_TRUE(console.wait_for("<Timeout>")) << console.out();
        console.signal(SIGINT);
        const Outcome run = console.finish(10s);
        // Back well within the 2 s in which the system would still send it after the close.
        std::this_thread::sleep_until(typed + 800ms);
        set_loopback(true);
        std::this_thread::sleep_until(typed + 4s);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "may still reach the device later")) << run.err;
        EXPECT_TRUE(contains(run.err, "dropped the command \"KZSIM SET01 1.5\"")) << run.err;
        EXPECT_TRUE(contains(run.err, "not delivered")) << run.err;
        EXPECT_EQ(device.raw(), "IDN\r") << "the closed connection's command reached the device";
    });
}

TEST(ConsoleStopped, TimeSpentStoppedIsNoSilence) {
    PtySimulator device;
    Ser2netServer server(device.port_name());
    // In a session of its own: a process group stopped while another process of it ends
    // would get SIGHUP from the system (an orphaned group), as the test's own may be.
    rail::test::ConsoleOptions options;
    options.wrapper = {"/usr/bin/setsid", "--wait"};
    ConsoleProcess console(options);
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(server.rfc2217_address() + "\n");
    ASSERT_TRUE(console.wait_for(greeting_end + "> ")) << console.out();
    console.signal(SIGSTOP);
    std::this_thread::sleep_for(8s); // longer than a silent network takes to be noticed
    console.signal(SIGCONT);
    console.type("KZSIM SET01 0.4\nKZSIM U01\n");
    EXPECT_TRUE(console.wait_for("0.400000")) << console.out();
    console.end_input();
    const Outcome run = console.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

} // namespace
