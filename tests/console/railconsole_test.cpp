// railconsole driven end to end: the built program on pipes (or a terminal), the device a
// simulator on a pseudo-terminal whose path is typed as the port name.
#include "checks.h"
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::answers;
using rail::test::ConsoleProcess;
using rail::test::greeting_end;
using rail::test::identification;
using rail::test::loop_output;
using rail::test::Outcome;
using rail::test::run_console;
using rail::test::seconds_since;
using Clock = std::chrono::steady_clock;

const std::string refusal = "\nError Identifying the device, wrong port? Press Enter to exit.";
const std::string hex_notice = " <Attention: Converted to hex string by the terminal!>";
const std::string no_port_opened = "the input ended before a port was opened";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Standard error is empty when no cause is expected, and names the cause otherwise.
void expect_cause(const std::string& err, const std::string& cause) {
    if (cause.empty())
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find(cause), std::string::npos) << err;
}

// How soon Ctrl+C must end the program. It takes milliseconds; the bound leaves room for a
// loaded machine and still sits well below the 3 s after which finish() gives up on a program
// that ignores Ctrl+C, and below the answer delay of a device that is not waited for.
constexpr double ends_within_seconds = 2.0;

TEST(ConsoleSession, TranscriptOfAWholeSession) {
    PtySimulator device; // a 16-channel bipolar 500 V device named KZSIM
    std::string ports;
    const auto available = rail::SerialPort().list_ports();
    for (std::size_t i = 0; i < available.size(); ++i)
        ports += std::to_string(i) + ": " + available[i] + "\n";

    const Outcome run =
        run_console(device.port_name() + "\nIDN\nKZSIM SET01 0.3\nKZSIM U01\nKZSIM SET99 1\n");

    const std::string expected =
        "KZ-Terminal\n"
        "===========\n"
        "This script allows you to communicate with a KZ series device.\n"
        "All commands are documented in detail in the KZ series programmer's guide, available "
        "at: " RAIL_SUPPORT_URL "\n"
        "Select a Serial Port (USB device) from the list below to connect to the device.\n"
        "\n"
        "\n"
        "Avaiable Virtual Serial Ports (USB device):\n"
        "=============================================\n" +
        ports +
        "^\n"
        "Select port number: \n"
        "Connected to: KZSIM 500 16 b\r\n"
        "------------------------------------------------------------\n"
        "Example commands:\n"
        "   IDN             | Query device ID\n"
        "   KZSIM SET01 0.3 | Set the output voltage of channel 1 to 0.3 V\n"
        "   KZSIM U01       | Measure the output voltage of channel 1\n"
        "------------------------------------------------------------\n"
        "\n"
        "Enter commands to send to the device. Press Ctrl+C to exit.\n"
        "> KZSIM 500 16 b\n"
        "> ACK\n"
        "> 0.300000\n"
        "> 15" +
        hex_notice +
        "\n"
        "> \n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.raw(), "IDN\rIDN\rKZSIM SET01 0.3\rKZSIM U01\rKZSIM SET99 1\r");
}

TEST(ConsoleSession, PrintsEveryKindOfAnswer) {
    struct Case {
        std::string command;
        std::string answer;
        std::string printed;
    };
    const Case cases[] = {
        {"silence", "", "<Timeout>"},
        {"lone CR", "\r", "<Timeout>"},
        {"ack", "\x06\r", "ACK"},
        {"nak", "\x15\r", "15" + hex_notice},
        {"ack and text", "\x06OK\r", "064f4b" + hex_notice},
        {"text and controls", "OK\x06\x15\r", "OK\x06\x15"},
        {"space", " \r", " "},
        {"", "7.5\r", "7.5"}, // an empty command still goes out as a lone CR
    };
    std::map<std::string, Reply> table{{"IDN", identification}};
    std::string input, sent = "IDN\r", printed;
    for (const auto& c : cases) {
        table[c.command] = Reply{c.answer, 0ms, false};
        input += c.command + "\n";
        sent += c.command + "\r";
        printed += "> " + c.printed + "\n";
    }
    PtySimulator device(answers(table));

    const Outcome run = run_console(device.port_name() + "\n" + input);

    EXPECT_EQ(loop_output(run.out), printed + "> \n");
    EXPECT_EQ(device.raw(), sent);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST(ConsolePortChoice, AsksAgainUntilAPortOpens) {
    const std::size_t listed = rail::SerialPort().list_ports().size();
    struct Case {
        std::string reply;
        std::string answer; // printed after the prompt
        std::string cause;  // on standard error
    };
    const Case cases[] = {
        {std::to_string(listed), "Invalid port number!", ""},
        {"99999999999999999999999999", "Invalid port number!", ""},
        {"", "Invalid port name!", "no port name"},
        {"/dev/railconsole-no-such-port", "Invalid port name!", "no such port"},
        {"/dev/null", "Invalid port name!", "not a serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("reply \"" + c.reply + "\"");
        PtySimulator device(answers({{"IDN", identification}}));

        const Outcome run = run_console(c.reply + "\n" + device.port_name() + "\n");

        EXPECT_NE(run.out.find("Select port number: " + c.answer +
                               "\nSelect port number: \nConnected to: KZT 10 4 u\r\n"),
                  std::string::npos)
            << run.out;
        expect_cause(run.err, c.cause);
        EXPECT_EQ(run.status, 0);
    }
}

TEST(ConsolePortChoice, APortHeldByAnotherProgramIsAnInvalidName) {
    PtySimulator device(answers({{"IDN", identification}}));
    rail::SerialPort other_program;
    other_program.open(device.port_name());

    const Outcome run = run_console(device.port_name() + "\n");

    EXPECT_TRUE(
        ends_with(run.out, "Select port number: Invalid port name!\nSelect port number: \n"))
        << run.out;
    EXPECT_NE(run.err.find("busy"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(no_port_opened), std::string::npos) << run.err;
    EXPECT_EQ(device.raw(), "");
    EXPECT_EQ(run.status, 1) << "the input ended before any port was opened";
}

TEST(ConsoleIdentification, ADeviceThatCannotBeIdentifiedEndsAfterEnter) {
    struct Case {
        const char* device;
        Reply answer;
        std::string cause; // on standard error
    };
    const Case cases[] = {
        {"silent", Reply{}, ""},
        {"white space only", Reply{" \t\r", 0ms, false}, ""},
        {"not ASCII", Reply{"KZ\xb5 1 2 b\r", 0ms, false}, "0xB5"},
        {"hangs up", Reply{"", 0ms, true}, "Lost the device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        PtySimulator device(answers({{"IDN", c.answer}}));
        ConsoleProcess console;
        console.type(device.port_name() + "\n");

        ASSERT_TRUE(console.wait_for(refusal));
        std::this_thread::sleep_for(200ms); // time for a program that would not wait to end
        EXPECT_TRUE(console.running()) << "it must wait for Enter";
        console.type("\n");
        const Outcome run = console.finish();

        EXPECT_TRUE(ends_with(run.out, "Select port number: " + refusal)) << run.out;
        expect_cause(run.err, c.cause);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(ConsoleEndOfInput, EndsInEveryPhase) {
    struct Case {
        const char* phase;
        Reply answer_to_identification;
        bool type_port;
        std::string output_end;
        int status;
        std::string cause; // on standard error
    };
    const Case cases[] = {
        {"port question", identification, false, "\nSelect port number: \n", 1, no_port_opened},
        {"identification prompt", Reply{}, true, refusal + "\n", 1, ""},
        {"command prompt", identification, true, greeting_end + "> \n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        PtySimulator device(answers({{"IDN", c.answer_to_identification}}));

        const Outcome run = run_console(c.type_port ? device.port_name() + "\n" : "");

        EXPECT_TRUE(ends_with(run.out, c.output_end)) << run.out;
        expect_cause(run.err, c.cause);
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(ConsoleEndOfInput, AfterARefusedPortNameIsAFailure) {
    const Outcome run = run_console("/dev/railconsole-no-such-port\n");

    EXPECT_TRUE(
        ends_with(run.out, "Select port number: Invalid port name!\nSelect port number: \n"))
        << run.out;
    EXPECT_NE(run.err.find(no_port_opened), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
}

// Ctrl+C in each phase, as SIGINT from outside (pipes) and as typed on a terminal.
struct InterruptCase {
    const char* phase;
    bool on_terminal;
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.phase;
}

class ConsoleInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ConsoleInterrupt, AtThePortQuestionEndsAtOnceWithoutAMessage) {
    ConsoleProcess console(GetParam().on_terminal);
    ASSERT_TRUE(console.wait_for("Select port number: "));
    const auto start = Clock::now();
    console.interrupt();
    const Outcome run = console.finish();

    EXPECT_LT(seconds_since(start), ends_within_seconds);
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("Invalid"), std::string::npos) << run.out;
}

TEST_P(ConsoleInterrupt, DuringIdentificationCountsAsAFailedIdentification) {
    // Answered in time if the exchange were waited out.
    PtySimulator device(answers({{"IDN", Reply{"KZT 10 4 u\r", 200ms, false}}}));
    ConsoleProcess console(GetParam().on_terminal);
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(device.port_name() + "\n");
    ASSERT_EQ(device.wait_for_lines(1).size(), 1u);
    console.interrupt();

    // Waited out, the exchange would bring the answer and the greeting instead.
    ASSERT_TRUE(console.wait_for("Press Enter to exit.")) << console.out();
    console.type("\n");
    const Outcome run = console.finish();

    EXPECT_EQ(run.out.find("Connected to"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

TEST_P(ConsoleInterrupt, AtTheCommandPromptClosesThePortAndEnds) {
    PtySimulator device(answers({{"IDN", identification}}));
    ConsoleProcess console(GetParam().on_terminal);
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(device.port_name() + "\n");
    ASSERT_TRUE(console.wait_for("to exit.")) << console.out();
    ASSERT_TRUE(console.wait_for("> "));
    const auto start = Clock::now();
    console.interrupt();
    const Outcome run = console.finish();

    EXPECT_LT(seconds_since(start), ends_within_seconds);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    rail::SerialPort next_program;
    EXPECT_NO_THROW(next_program.open(device.port_name())) << "the port is free again";
}

TEST_P(ConsoleInterrupt, DuringAnExchangeDoesNotWaitForTheAnswer) {
    PtySimulator device(
        answers({{"IDN", identification}, {"KZT U01", Reply{"1.5\r", 5000ms, false}}}));
    ConsoleProcess console(GetParam().on_terminal);
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(device.port_name() + "\nKZT U01\n");
    ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
    const auto start = Clock::now();
    console.interrupt();
    const Outcome run = console.finish();

    EXPECT_LT(seconds_since(start), ends_within_seconds);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("<Timeout>"), std::string::npos) << "the exchange was waited out";
}

INSTANTIATE_TEST_SUITE_P(, ConsoleInterrupt,
                         ::testing::Values(InterruptCase{"pipes", false},
                                           InterruptCase{"terminal", true}),
                         [](const auto& info) { return std::string(info.param.phase); });

TEST(ConsoleCommandLoop, RefusesACommandThatIsNotAsciiAndGoesOn) {
    PtySimulator device(answers({{"IDN", identification}}));

    const Outcome run = run_console(device.port_name() + "\nKZT U01 \xc2\xb5V\nIDN\n");

    EXPECT_EQ(loop_output(run.out), "> > KZT 10 4 u\n> \n");
    EXPECT_NE(run.err.find("outside 7-bit ASCII"), std::string::npos) << run.err;
    EXPECT_EQ(device.raw(), "IDN\rIDN\r") << "nothing of the refused command was sent";
    EXPECT_EQ(run.status, 0);
}

TEST(ConsoleCommandLoop, ReportsAnAnswerThatIsNotAsciiAndGoesOn) {
    PtySimulator device(
        answers({{"IDN", identification}, {"KZT U01", Reply{"1.5\xb5", 0ms, false}}}));

    const Outcome run = run_console(device.port_name() + "\nKZT U01\nIDN\n");

    EXPECT_EQ(loop_output(run.out), "> > KZT 10 4 u\n> \n");
    EXPECT_NE(run.err.find("0xB5"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(device.port_name()), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 0);
}

TEST(ConsoleCommandLoop, ADeviceThatDisappearsEndsTheProgramWithAnError) {
    PtySimulator device(answers({{"IDN", identification}, {"KZT OFF", Reply{"", 0ms, true}}}));

    const Outcome run = run_console(device.port_name() + "\nKZT OFF\nIDN\n");

    EXPECT_EQ(loop_output(run.out), "> ");
    EXPECT_NE(run.err.find(device.port_name()), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.status, 1);
}

} // namespace

namespace {

// Bytes that arrive after an exchange ended begin the next answer, as the link reads them; the
// program then says so on standard error, and the answer line stays as it is.
TEST(ConsoleCommandLoop, NamesAnAnswerThatBeganWithLateBytes) {
    PtySimulator device(answers({{"IDN", identification},
                                 {"SLOW1", Reply{"late answer to SLOW1\r", 400ms, false}},
                                 {"B", Reply{"B done\r", 0ms, false}}}));
    ConsoleProcess console;
    ASSERT_TRUE(console.wait_for("Select port number: "));
    console.type(device.port_name() + "\nSLOW1\n");
    ASSERT_TRUE(console.wait_for("<Timeout>\n> ")) << console.out();
    // The late answer is in: the program finds it waiting in the port.
    const std::size_t late = std::string("late answer to SLOW1\r").size();
    const auto start = std::chrono::steady_clock::now();
    while (device.unread_by_client() < late && rail::test::seconds_since(start) < 10)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(device.unread_by_client(), late);
    console.type("B\n");
    ASSERT_TRUE(console.wait_for("late answer to SLOW1\n> ")) << console.out();
    console.end_input();
    const Outcome run = console.finish();

    EXPECT_EQ(loop_output(run.out), "> <Timeout>\n> late answer to SLOW1\n> \n");
    EXPECT_EQ(run.err,
              "railconsole: this answer began with 21 bytes that arrived after the previous "
              "exchange ended.\n");
    EXPECT_EQ(run.status, 0);
}

// The program takes no arguments: it names what it ignores, then runs as without them.
TEST(ConsoleArguments, AreNamedOnceAndIgnored) {
    PtySimulator device(answers({{"IDN", identification}}));
    const std::string input = device.port_name() + "\nIDN\n";
    const Outcome plain = run_console(input);

    rail::test::ConsoleOptions options;
    options.arguments = {"--help", "/dev/ttyUSB0", "a\x1b[2Jb"};
    ConsoleProcess console(options);
    console.type(input);
    console.end_input();
    const Outcome run = console.finish();

    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.err, "railconsole takes no arguments (ignored: --help /dev/ttyUSB0 a\\x1b[2Jb); "
                       "it asks for the port. See railconsole(1).\n");
    EXPECT_EQ(run.status, plain.status);
}

} // namespace

namespace {

// railconsole at a terminal with its standard output through a pipe to `reader`, as
// `railconsole | tee session.log` keeps a log; the line "rc=N" then gives railconsole's status.
// (The shell that runs them ignores Ctrl+C, so that it can say so; the reader does not.)
ConsoleProcess piped_to(const std::string& reader) {
    rail::test::ConsoleOptions options;
    options.on_terminal = true;
    options.wrapper = {"/bin/bash", "-c",
                       "trap '' INT; \"$0\" | (trap - INT; exec " + reader +
                           "); echo rc=${PIPESTATUS[0]}"};
    return ConsoleProcess(options);
}

// Ctrl+C ends the reader of the log as well (tee without -i); railconsole's last writes then
// find no reader, which changes nothing: its status stays 130 at the port question and 0 at the
// prompt, as without the pipe (the writes once ended it with 141, SIGPIPE).
TEST(ConsoleLogThroughAPipe, CtrlCKeepsTheStatuses) {
    PtySimulator device(answers({{"IDN", identification}}));
    for (const bool at_prompt : {false, true}) {
        SCOPED_TRACE(at_prompt ? "at the prompt" : "at the port question");
        ConsoleProcess console = piped_to("tee /dev/null");
        ASSERT_TRUE(console.wait_for_next("Select port number: ")) << console.out();
        if (at_prompt) {
            console.type(device.port_name() + "\r");
            ASSERT_TRUE(console.wait_for_next("Press Ctrl+C to exit.\r\n> ")) << console.out();
        }
        console.interrupt();
        ASSERT_TRUE(console.wait_for_next("rc=")) << console.out();
        const Outcome run = console.finish();
        EXPECT_NE(run.out.find(at_prompt ? "rc=0" : "rc=130"), std::string::npos) << run.out;
    }
}

// A reader that goes away by itself: the next line typed is not acted on; railconsole says why
// on standard error and ends with status 1.
TEST(ConsoleLogThroughAPipe, AReaderThatEndsEndsTheProgram) {
    PtySimulator device(answers({{"IDN", identification}}));
    ConsoleProcess console = piped_to("head -c 1");
    ASSERT_TRUE(console.wait_for_next("K")) << console.out(); // and head ends
    console.type(device.port_name() + "\r");
    ASSERT_EQ(device.wait_for_lines(1).size(), 1u) << console.out();
    console.type("KZT U01\r"); // after the greeting, which found no reader
    ASSERT_TRUE(console.wait_for_next("rc=")) << console.out();
    const Outcome run = console.finish();

    EXPECT_NE(run.out.find("railconsole: standard output can no longer be written (the program "
                           "reading it, such as tee, has ended); railconsole ends and sends "
                           "nothing more.\r\nrc=1"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(device.raw(), "IDN\r") << "KZT U01 was not sent";
}

} // namespace

namespace {

// The program's own terminal, under any of its names, is no device: opening it would write the
// commands onto the screen. It is refused as any port that fails to open; the simulator's
// pseudo-terminal still opens.
TEST(ConsolePortChoice, TheProgramsOwnTerminalIsNoPort) {
    PtySimulator device(answers({{"IDN", identification}}));
    rail::test::ConsoleOptions options;
    options.on_terminal = true;
    ConsoleProcess console(options);
    for (const std::string& name : {std::string("/dev/tty"), console.terminal_name()}) {
        ASSERT_TRUE(console.wait_for_next("Select port number: ")) << console.out();
        console.type(name + "\r");
        ASSERT_TRUE(console.wait_for_next("Invalid port name!\r\nrailconsole: Cannot open '" +
                                          name + "': it is this program's own terminal"))
            << console.out();
    }
    ASSERT_TRUE(console.wait_for_next("Select port number: ")) << console.out();
    console.type(device.port_name() + "\r");
    ASSERT_TRUE(console.wait_for_next("Press Ctrl+C to exit.")) << console.out();
    console.interrupt();
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\r");
    EXPECT_EQ(run.status, 0);
}

} // namespace

namespace {

// An answer still arriving when the time limit passed is printed as it came, and standard error
// says that it ended without its CR; the identification too.
TEST(ConsoleCommandLoop, NamesAnAnswerCutByTheTimeLimit) {
    PtySimulator device(answers({{"IDN", Reply{"KZT 10 4 u", 0ms, false}},
                                 {"KZT U01", Reply{"0", 0ms, false}},
                                 {"KZT U02", Reply{"2.5\r", 0ms, false}}}));
    const Outcome run = run_console(device.port_name() + "\nKZT U01\nKZT U02\n");

    EXPECT_NE(run.out.find("\nConnected to: KZT 10 4 u\n"), std::string::npos) << run.out;
    EXPECT_EQ(loop_output(run.out), "> 0\n> 2.5\n> \n");
    EXPECT_EQ(run.err, "railconsole: the identification ended at the 0.3 s time limit without its "
                       "CR and may be incomplete.\n"
                       "railconsole: this answer ended at the 0.3 s time limit without its CR and "
                       "may be incomplete.\n");
    EXPECT_EQ(run.status, 0);
}

} // namespace
