// railconsole on a terminal: the built program on a pseudo-terminal, keys typed as a terminal
// sends them, the device a simulator whose received bytes show what was really sent.
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::answers;
using rail::test::ConsoleOptions;
using rail::test::ConsoleProcess;
using rail::test::identification;
using rail::test::Outcome;
using rail::test::run_console;
using rail::test::same_terminal_mode;

const std::string enter = "\r";
const std::string up = "\x1b[A";
const std::string left = "\x1b[D";
const std::string backspace = "\x7f";
const std::string ctrl_c = "\x03";
const std::string ctrl_d = "\x04";

const std::string port_question = "Select port number: ";
const std::string command_prompt = "> ";
// The prompt as it starts a line; the editor's redraw of a line starts with "\r> ".
const std::string new_prompt = "\n> ";

// A terminal whose mode is not what libedit restores on its own (it turns ECHOCTL on), so a
// program that relied on that would leave it changed.
termios unusual_terminal_mode() {
    termios mode = rail::test::new_terminal_mode();
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    return mode;
}

// railconsole on a terminal, connected to `device` and waiting at its first "> ".
class Session {
  public:
    explicit Session(PtySimulator& device, std::vector<std::string> environment = {})
        : console_(ConsoleOptions{true, std::move(environment), unusual_terminal_mode()}) {
        EXPECT_TRUE(console_.wait_for_next(port_question)) << console_.out();
        console_.type(device.port_name() + enter);
        EXPECT_TRUE(console_.wait_for_next(new_prompt)) << console_.out();
    }

    // Types `keys` (ending with Enter) and waits for the next prompt.
    void send(const std::string& keys) {
        console_.type(keys);
        EXPECT_TRUE(console_.wait_for_next(new_prompt)) << console_.out();
    }

    // Ctrl+D at the prompt: the end of input.
    Outcome end() {
        console_.type(ctrl_d);
        return console_.finish();
    }

    ConsoleProcess& console() { return console_; }

  private:
    ConsoleProcess console_;
};

class ConsoleEditing : public ::testing::TestWithParam<const char*> {
  protected:
    std::vector<std::string> terminal_type() const { return {std::string("TERM=") + GetParam()}; }
};

TEST_P(ConsoleEditing, UpAndEnterSendsTheCommandAgain) {
    PtySimulator device(answers({{"IDN", identification}, {"KZT U01", {"1.5\r", 0ms, false}}}));
    Session session(device, terminal_type());

    session.send("KZT U01" + enter);
    session.send(up + enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT U01\rKZT U01\r");
    EXPECT_EQ(run.status, 0);
}

TEST_P(ConsoleEditing, AnEditedCommandIsSentAsShown) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device, terminal_type());

    session.send("KZT SET03 150" + enter);
    session.send(up + left + backspace + "6" + enter); // 150 -> 10 -> 160
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT SET03 150\rKZT SET03 160\r");
    EXPECT_EQ(run.status, 0);
}

TEST_P(ConsoleEditing, HistoryHoldsEachCommandOnceAndNoEmptyLineNorPortReply) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device, terminal_type());

    session.send(up + enter); // nothing to recall yet: the port typed before is not a command
    for (const std::string command : {"KZT A", "KZT B", "KZT B", ""})
        session.send(command + enter);
    session.send(up + up + enter); // KZT B once, then KZT A
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\r\rKZT A\rKZT B\rKZT B\r\rKZT A\r");
    EXPECT_EQ(run.status, 0);
}

TEST_P(ConsoleEditing, ThePortQuestionEditsAndRecallsTheLastReply) {
    PtySimulator device(answers({{"IDN", identification}}));
    ConsoleProcess console(ConsoleOptions{true, terminal_type(), std::nullopt});
    ASSERT_TRUE(console.wait_for_next(port_question));

    console.type(device.port_name() + "x" + enter);
    ASSERT_TRUE(console.wait_for_next("Invalid port name!")) << console.out();
    ASSERT_TRUE(console.wait_for_next(port_question)) << console.out();
    console.type(up + backspace + enter);
    ASSERT_TRUE(console.wait_for_next("Connected to: KZT 10 4 u")) << console.out();
    ASSERT_TRUE(console.wait_for_next(new_prompt));
    console.type(ctrl_d);
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\r");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(, ConsoleEditing, ::testing::Values("xterm", "dumb"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ConsoleOnATerminal, CtrlCWithHalfALineTypedSendsNothingAndRestoresTheTerminal) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT SE");
    ASSERT_TRUE(console.wait_for_next("KZT SE")) << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    console.type(ctrl_c);
    const Outcome run = console.finish();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.raw(), "IDN\r");
    ASSERT_TRUE(run.terminal_mode.has_value());
    EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
}

// Every way the program can end while the terminal is its input: the terminal's mode
// afterwards is the mode it had before.
TEST(ConsoleOnATerminal, EveryWayOutRestoresTheTerminalMode) {
    struct WayOut {
        const char* name;
        std::function<void(ConsoleProcess&, PtySimulator&)> take;
        int status;
    };
    // Reaches the command prompt; the terminal is the editor's while it waits there.
    const auto at_prompt = [](ConsoleProcess& console, PtySimulator& device) {
        ASSERT_TRUE(console.wait_for_next(port_question));
        console.type(device.port_name() + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
        EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    };
    const auto at_question = [](ConsoleProcess& console, PtySimulator&) {
        ASSERT_TRUE(console.wait_for_next(port_question));
        EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    };
    // Reaches a place with `reach`, then types `keys`.
    const auto keys_at = [](auto reach, std::string keys) {
        return [reach, keys](ConsoleProcess& console, PtySimulator& device) {
            reach(console, device);
            console.type(keys);
        };
    };
    const auto signal_at_prompt = [at_prompt](int signal_number) {
        return [at_prompt, signal_number](ConsoleProcess& console, PtySimulator& device) {
            at_prompt(console, device);
            console.signal(signal_number);
        };
    };
    const WayOut ways_out[] = {
        {"end of input at the prompt", keys_at(at_prompt, ctrl_d), 0},
        {"end of input at the port question", keys_at(at_question, ctrl_d), 1},
        {"Ctrl+C at the port question", keys_at(at_question, ctrl_c), 130},
        {"Ctrl+C at the prompt", keys_at(at_prompt, ctrl_c), 0},
        {"Ctrl+C during an exchange",
         [at_prompt](ConsoleProcess& console, PtySimulator& device) {
             at_prompt(console, device);
             console.type("KZT SLOW" + enter);
             ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
             console.type(ctrl_c);
         },
         0},
        {"the device is gone", keys_at(at_prompt, "KZT OFF" + enter), 1},
        {"failed identification",
         [](ConsoleProcess& console, PtySimulator& device) {
             ASSERT_TRUE(console.wait_for_next(port_question));
             device.set_responder(answers({})); // a silent device
             console.type(device.port_name() + enter);
             ASSERT_TRUE(console.wait_for_next("Press Enter to exit.")) << console.out();
             console.type(enter);
         },
         1},
        {"SIGTERM at the prompt", signal_at_prompt(SIGTERM), 128 + SIGTERM},
        {"SIGHUP at the prompt", signal_at_prompt(SIGHUP), 128 + SIGHUP},
        {"SIGQUIT at the prompt", signal_at_prompt(SIGQUIT), 128 + SIGQUIT},
        {"a fatal error (SIGABRT) at the prompt", signal_at_prompt(SIGABRT), 128 + SIGABRT},
    };
    for (const WayOut& way_out : ways_out) {
        SCOPED_TRACE(way_out.name);
        PtySimulator device(answers({{"IDN", identification},
                                     {"KZT SLOW", Reply{"1.5\r", 2000ms, false}},
                                     {"KZT OFF", Reply{"", 0ms, true}}}));
        ConsoleProcess console(ConsoleOptions{true, {}, unusual_terminal_mode()});

        way_out.take(console, device);
        const Outcome run = console.finish();

        EXPECT_EQ(run.status, way_out.status) << run.out;
        ASSERT_TRUE(run.terminal_mode.has_value());
        EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()))
            << "local flags now " << std::oct << run.terminal_mode->c_lflag << ", before "
            << console.start_mode().c_lflag;
    }
}

// Ctrl+Z at a shell: the terminal is the shell's while the program is stopped, and `fg` gives
// the editor the terminal and the half-typed line back.
TEST(ConsoleOnATerminal, CtrlZHandsTheTerminalBackAndFgTakesItAgain) {
    PtySimulator device(answers({{"IDN", identification}}));
    ConsoleOptions options{true, {}, unusual_terminal_mode()};
    options.job_control = true;
    ConsoleProcess console(options);
    ASSERT_TRUE(console.wait_for_next(port_question));
    console.type(device.port_name() + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
    console.type("KZT SE");
    ASSERT_TRUE(console.wait_for_next("KZT SE"));

    console.type("\x1a"); // Ctrl+Z
    ASSERT_TRUE(console.wait_until_stopped());
    EXPECT_TRUE(same_terminal_mode(console.terminal_mode(), console.start_mode()));
    console.signal(SIGCONT); // what `fg` sends
    ASSERT_TRUE(console.wait_for_next("> KZT SE")) << "the line is drawn again: " << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    console.type("ND" + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
    console.type(ctrl_d);
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\rKZT SEND\r");
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.terminal_mode.has_value());
    EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
}

// Without a shell that could continue it, the system drops the stop: editing goes on in the
// editor's mode.
TEST(ConsoleOnATerminal, CtrlZWithoutAShellLeavesTheEditorItsTerminal) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT SE");
    ASSERT_TRUE(console.wait_for_next("KZT SE")); // read: Ctrl+Z drops keys not yet read
    console.type("\x1a"
                 "N"); // Ctrl+Z, then a key
    ASSERT_TRUE(console.wait_for_next("N")) << console.out();
    EXPECT_EQ(console.terminal_mode().c_lflag & ICANON, 0u) << "the editor has the terminal";
    session.send("D" + enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT SEND\r");
    EXPECT_EQ(run.status, 0);
}

// Resizing the window (SIGWINCH) neither disturbs the line being typed nor cuts an exchange
// short, which a handled signal would (the link takes an interrupted wait for Ctrl+C).
TEST(ConsoleOnATerminal, AResizedWindowChangesNothing) {
    PtySimulator device(
        answers({{"IDN", identification}, {"KZT U01", Reply{"1.5\r", 150ms, false}}}));
    Session session(device);
    ConsoleProcess& console = session.console();

    console.type("KZT U0");
    ASSERT_TRUE(console.wait_for_next("KZT U0"));
    console.signal(SIGWINCH);
    console.type("1" + enter);
    ASSERT_EQ(device.wait_for_lines(2).size(), 2u);
    console.signal(SIGWINCH); // while the answer is awaited
    ASSERT_TRUE(console.wait_for_next("1.5\r\n> ")) << console.out();
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT U01\r");
    EXPECT_EQ(run.status, 0);
}

// What the terminal shows is what the pipes carry, with the typed lines echoed where they
// were typed: the editor adds nothing to plain typing.
TEST(ConsoleOnATerminal, ShowsTheSameTranscriptAsOnPipes) {
    PtySimulator device; // a 16-channel bipolar 500 V device named KZSIM
    const std::vector<std::string> typed = {device.port_name(), "IDN",           "KZSIM SET01 0.3",
                                            "KZSIM U01",        "KZSIM SET99 1", ""};
    std::string piped;
    for (const std::string& line : typed)
        piped += line + "\n";
    const std::string pipe_out = run_console(piped).out;
    device.clear();

    ConsoleProcess console(true);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        ASSERT_TRUE(console.wait_for_next(i == 0 ? port_question : command_prompt))
            << console.out();
        console.type(typed[i] + enter);
    }
    ASSERT_TRUE(console.wait_for_next(command_prompt));
    console.type(ctrl_d);
    const Outcome run = console.finish();

    std::string expected;
    std::size_t from = 0;
    for (const std::string& line : typed) {
        const std::string& prompt = &line == &typed.front() ? port_question : command_prompt;
        const std::size_t at = pipe_out.find(prompt, from);
        ASSERT_NE(at, std::string::npos) << pipe_out;
        expected += pipe_out.substr(from, at + prompt.size() - from) + line + "\n";
        from = at + prompt.size();
    }
    expected += pipe_out.substr(from);
    std::string on_terminal;
    for (const char c : expected)
        on_terminal += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(run.out, on_terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.raw(), "IDN\rIDN\rKZSIM SET01 0.3\rKZSIM U01\rKZSIM SET99 1\r\r");
}

// The program reads no configuration: key bindings in libedit's rc file ($EDITRC or
// ~/.editrc) or in GNU readline's (~/.inputrc) change nothing.
TEST(ConsoleOnATerminal, ReadsNoEditorConfiguration) {
    const rail::test::ScratchDirectory scratch;
    const std::filesystem::path home = scratch.path();
    const std::string binding = "bind -s z SET99\n"; // would turn the key z into SET99
    std::ofstream(home / ".editrc") << binding;
    std::ofstream(home / "editrc") << binding;
    std::ofstream(home / ".inputrc") << "\"z\": \"SET99\"\n";
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device, {"HOME=" + home.string(), "EDITRC=" + (home / "editrc").string()});

    session.send("KZT z" + enter);
    const Outcome run = session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT z\r");
    EXPECT_EQ(run.status, 0);
}

} // namespace
