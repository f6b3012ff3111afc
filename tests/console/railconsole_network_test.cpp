// railconsole reaching the simulated device on another machine through a real ser2net: the
// address is typed where a port name is, raw (tcp://) and with RFC 2217 (rfc2217://).
#include "checks.h"
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "silent_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::sim::Ser2netServer;
using rail::test::answers;
using rail::test::ConsoleProcess;
using rail::test::greeting_end;
using rail::test::loop_output;
using rail::test::Outcome;
using rail::test::run_console;
using rail::test::seconds_since;

using Form = Ser2netServer::Protocol;

// Runs the built program against a simulated device behind ser2net and checks its output, its exit
// status and the bytes that reached the device. Data goes from the program through the server to
// the simulator's pseudo-terminal, so each parameterized test creates the simulator first and
// starts the server on its port name. Those tests run once per protocol and cover a whole session,
// Ctrl+C during an exchange and a server that stops. The two plain tests need no server: they
// cover addresses where no connection comes about.
class ConsoleOverNetwork : public testing::TestWithParam<Form> {};

// The prefix and the returned suffix form the test names, such as
// Ser2net/ConsoleOverNetwork.SessionThroughSer2net/Raw. A suffix must be unique and hold no
// punctuation, so a further protocol needs its own name here.
INSTANTIATE_TEST_SUITE_P(Ser2net, ConsoleOverNetwork, testing::Values(Form::Raw, Form::Rfc2217),
                         [](const auto& info) {
                             return std::string(info.param == Form::Raw ? "Raw" : "Rfc2217");
                         });

TEST_P(ConsoleOverNetwork, SessionThroughSer2net) {
    PtySimulator device; // a 16-channel bipolar 500 V device named KZSIM
    Ser2netServer server(device.port_name());
    const std::string address = server.address(GetParam());

    // The first line answers the port question and the other three are commands. The input then
    // ends at the prompt, which is why the expected output closes with an empty prompt and the
    // status is 0.
    const Outcome run = run_console(address + "\nKZSIM SET01 0.3\nKZSIM U01\nNOSUCH\n");

    EXPECT_NE(run.out.find("Select port number: \nConnected to: KZSIM 500 16 b\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("   KZSIM SET01 0.3 | Set the output voltage"), std::string::npos);
    // NOSUCH is answered with the control byte 0x15, which is printed as the hex text 15 with the
    // notice.
    EXPECT_EQ(loop_output(run.out),
              "> ACK\n> 0.300000\n> 15 <Attention: Converted to hex string by the terminal!>\n> "
              "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // An exact comparison: bytes of the network protocol that leaked through to the device, or a
    // doubled CR, would fail it.
    EXPECT_EQ(device.raw(), "IDN\rKZSIM SET01 0.3\rKZSIM U01\rNOSUCH\r");
}

TEST_P(ConsoleOverNetwork, CtrlCDuringAnExchangeDoesNotWaitForTheAnswer) {
    PtySimulator device(
        answers({{"IDN", Reply{"KZT 10 4 u\r"}}, {"KZT U01", Reply{"1.5\r", 2000ms, false}}}));
    Ser2netServer server(device.port_name());
    ConsoleProcess console(true); // on a terminal: Ctrl+C is typed
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(server.address(GetParam()) + "\nKZT U01\n");
    // The second line is the command, so from here the exchange is under way and its answer is 2 s
    // off.
    ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    console.interrupt();
    const Outcome run = console.finish();

    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_EQ(run.status, 0);
    // The time bound alone would miss an exchange that ran into a time limit shorter than 1 s; the
    // printed timeout gives that away.
    EXPECT_EQ(run.out.find("<Timeout>"), std::string::npos) << "the exchange was waited out";
}

TEST_P(ConsoleOverNetwork, ServerStoppedEndsWithAnErrorLineAndStatus1) {
    PtySimulator device(answers({{"IDN", Reply{"KZT 10 4 u\r"}}}));
    Ser2netServer server(device.port_name());
    const std::string address = server.address(GetParam());
    ConsoleProcess console;
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(address + "\n");
    // The prompt shows that identification is over, so the stop hits an open, idle connection and
    // not the connecting phase.
    ASSERT_TRUE(console.wait_for(greeting_end + "> ")) << console.out();
    server.stop();
    console.type("KZT U01\n");
    const Outcome run = console.finish();

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Lost the connection to " + address), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Closed " + address + "."), std::string::npos) << run.err;
}

// The server goes away while the program waits for a command: it notices without a command
// being sent, says so and ends.
TEST_P(ConsoleOverNetwork, ServerStoppedWhileWaitingForACommandEndsTheProgram) {
    PtySimulator device(answers({{"IDN", Reply{"KZT 10 4 u\r"}}}));
    Ser2netServer server(device.port_name());
    const std::string address = server.address(GetParam());
    ConsoleProcess console;
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(address + "\n");
    ASSERT_TRUE(console.wait_for(greeting_end + "> ")) << console.out();
    server.stop();
    // Nothing is typed and the input is not ended beforehand, so the loss of the connection is
    // what has to end the program.
    const Outcome run = console.finish();

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Lost the device on " + address), std::string::npos) << run.err;
    EXPECT_EQ(device.raw(), "IDN\r");
}

// Ctrl+C before a port is open gives status 130, unlike the 0 during an exchange, and must not be
// reported as a failed address.
TEST(ConsoleOverNetwork, CtrlCWhileConnectingEndsAtOnceWithoutAMessage) {
    const rail::test::SilentHost host; // takes no connection and refuses none
    ConsoleProcess console;
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(host.address() + "\n");
    std::this_thread::sleep_for(300ms); // the connection attempt is under way
    const auto start = std::chrono::steady_clock::now();
    console.interrupt();
    const Outcome run = console.finish();

    EXPECT_LT(seconds_since(start), 2.0) << "the connection attempt was waited out";
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.out.find("Invalid port"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

// The first address has a valid form but is refused; the second has a scheme that is not
// supported. Both lead back to the port question, and the third question meets the end of the
// input.
TEST(ConsoleOverNetwork, AnAddressThatFailsIsAnInvalidPortName) {
    // Nothing listens on port 1 of this machine.
    const Outcome run = run_console("tcp://127.0.0.1:1\nftp://127.0.0.1:21\n");
    EXPECT_NE(run.out.find("Select port number: Invalid port name!\nSelect port number: Invalid "
                           "port name!\nSelect port number: \n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("refused. Is ser2net running on 127.0.0.1"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("rfc2217://HOST:PORT"), std::string::npos) << run.err;
}

} // namespace
