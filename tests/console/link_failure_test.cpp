// railconsole end to end when what the user typed cannot go to the device as it stands, and
// when the device stops taking data.
#include "checks.h"
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "stalled_device.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::answers;
using rail::test::ConsoleProcess;
using rail::test::contains;
using rail::test::greeting_end;
using rail::test::identification;
using rail::test::loop_output;
using rail::test::Outcome;
using rail::test::run_console;
using rail::test::seconds_since;
using rail::test::StalledDevice;
using Clock = std::chrono::steady_clock;

TEST(ConsoleLinkFailure, APortNameHoldingANulIsAnInvalidNameAndOpensNothing) {
    // The system would open the name up to the NUL: this device.
    PtySimulator named(answers({{"IDN", identification}}));
    PtySimulator typed_next(answers({{"IDN", Reply{"KZN 10 4 u\r", 0ms, false}}}));
    const std::string reply = named.port_name() + std::string(1, '\0') + "garbage";

    const Outcome run = run_console(reply + "\n" + typed_next.port_name() + "\n");

    EXPECT_TRUE(contains(run.out, "Select port number: Invalid port name!\n"
                                  "Select port number: \nConnected to: KZN 10 4 u\r\n"))
        << run.out;
    EXPECT_TRUE(contains(run.err, "NUL")) << run.err;
    EXPECT_EQ(named.raw(), "") << "the truncated name was opened and sent to";
    EXPECT_EQ(typed_next.raw(), "IDN\r");
}

TEST(ConsoleLinkFailure, ACommandHoldingACrIsRefusedAndTheNextGetsItsOwnAnswer) {
    // A and B are answered too, so that a CR that went out would shift the answers.
    PtySimulator device(answers({{"IDN", identification},
                                 {"A", Reply{"A-OK\r", 0ms, false}},
                                 {"B", Reply{"B-OK\r", 0ms, false}},
                                 {"KZT U01", Reply{"1.5\r", 0ms, false}}}));

    const Outcome run = run_console(device.port_name() + "\nA\rB\nKZT U01\nIDN\n");

    EXPECT_EQ(loop_output(run.out), "> > 1.5\n> KZT 10 4 u\n> \n");
    EXPECT_TRUE(contains(run.err, "carriage return")) << run.err;
    EXPECT_TRUE(contains(run.err, device.port_name())) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(device.raw(), "IDN\rKZT U01\rIDN\r") << "nothing of the refused line was sent";
    EXPECT_EQ(run.status, 0);
}

TEST(ConsoleLinkFailure, ADeviceThatStopsTakingDataEndsTheProgramWithAnError) {
    StalledDevice device("KZT 10 4 u");
    ConsoleProcess console;
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(device.port_name() + "\n");
    ASSERT_TRUE(console.wait_for(greeting_end + "> ")) << console.out();
    ASSERT_TRUE(device.answered());
    ASSERT_GT(device.fill(), 0u);

    // The end of input behind the command must not keep the program waiting either.
    const auto start = Clock::now();
    console.type("KZT U01\n");
    console.end_input();
    const Outcome run = console.finish(10s);
    const double took = seconds_since(start);

    EXPECT_EQ(loop_output(run.out), "> ");
    EXPECT_TRUE(contains(run.err, "does not take data")) << run.err;
    EXPECT_TRUE(contains(run.err, "Closed " + device.port_name() + ".")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_GE(took, 1.0) << "the write's time limit was not waited for";
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(device.takes_data()) << "the close kept the output the device never took";
}

} // namespace
