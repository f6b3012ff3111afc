// railconsole and the signals of a terminal, in a real shell in tmux and on the pty harness:
// Ctrl+Z during an exchange and `fg`, `kill %1` of a stopped program, and the terminal's mode
// after every way out.
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "serial_port.h"
#include "tmux_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::ConsoleOptions;
using rail::test::ConsoleProcess;
using rail::test::identification;
using rail::test::Outcome;
using rail::test::same_terminal_mode;
using rail::test::TmuxShell;

const std::string enter = "\r";
const std::string ctrl_d = "\x04";
const std::string port_question = "Select port number: ";
const std::string new_prompt = "\n> ";

// A device that answers IDN at once and holds its answer to "KZT SLOW" ("1.5") until the test
// lets it go, so that the program is sure to be stopped while the exchange waits for it.
class HeldAnswer {
  public:
    HeldAnswer() : state_(std::make_shared<State>()) {
        device_.set_responder([state = state_](const std::string& line) {
            if (line == "IDN")
                return identification;
            if (line != "KZT SLOW")
                return Reply{};
            std::unique_lock lock(state->mutex);
            state->asked = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, 20s, [&] { return state->released; });
            return Reply{"1.5\r", 0ms, false};
        });
        device_.set_logger([state = state_](const std::string& line, const Reply&) {
            if (line != "KZT SLOW")
                return;
            const std::lock_guard lock(state->mutex);
            state->answered = true;
            state->changed.notify_all();
        });
    }
    ~HeldAnswer() { release(); }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;

    const std::string& port_name() const { return device_.port_name(); }
    std::string raw() const { return device_.raw(); }

    // True once "KZT SLOW" has arrived (within `limit`).
    bool wait_until_asked(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->asked; });
    }
    // Lets the answer go and waits until it is written.
    bool release(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
        return state_->changed.wait_for(lock, limit, [&] { return state_->answered; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;
        bool released = false;
        bool answered = false;
    };
    std::shared_ptr<State> state_;
    PtySimulator device_{PtySimulator::Responder([](const std::string&) { return Reply{}; })};
};

// Stopped by Ctrl+Z for longer than the 0.3 s answer limit while an exchange waits, the device
// answering meanwhile: after `fg` the answer is shown, and the next command gets its own.
TEST(ConsoleStopped, CtrlZDuringAnExchangeAndFgShowsTheAwaitedAnswer) {
    HeldAnswer device;
    ConsoleOptions options{true, {}, std::nullopt};
    options.job_control = true;
    ConsoleProcess console(options);
    ASSERT_TRUE(console.wait_for_next(port_question));
    console.type(device.port_name() + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();

    console.type("KZT SLOW" + enter);
    ASSERT_TRUE(device.wait_until_asked());
    // Read before Ctrl+Z: the terminal drops output its reader has not taken yet (no NOFLSH).
    ASSERT_TRUE(console.wait_for_next("KZT SLOW\r\n")) << console.out();
    console.type("\x1a"); // Ctrl+Z
    ASSERT_TRUE(console.wait_until_stopped());
    ASSERT_TRUE(device.release());
    std::this_thread::sleep_for(500ms); // stopped for longer than the limit
    console.signal(SIGCONT);            // what `fg` sends
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
    console.type("IDN" + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();
    console.type(ctrl_d);
    const Outcome run = console.finish();

    EXPECT_NE(rail::test::without_paste_marks(run.out).find(
                  "KZT SLOW\r\n1.5\r\n> IDN\r\nKZT 10 4 u\r\n> "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("<Timeout>"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0);
}

// The same in a real shell, railconsole started by bash itself and by `sh -c` (where the shell
// sees the wrapper stop), with `fg` typed there.
TEST(ConsoleStopped, CtrlZDuringAnExchangeAndFgInAShell) {
    if (!TmuxShell::available())
        GTEST_SKIP() << "tmux or bash is not installed (scripts/deps installs them)";
    for (const std::string& start :
         {std::string(RAILCONSOLE_PATH), "sh -c '" + std::string(RAILCONSOLE_PATH) + "'"}) {
        SCOPED_TRACE(start);
        HeldAnswer device;
        TmuxShell shell;
        ASSERT_TRUE(shell.wait_for("$ ")) << shell.screen();
        shell.type_line(start);
        ASSERT_TRUE(shell.wait_for(port_question)) << shell.screen();
        shell.type_line(device.port_name());
        ASSERT_TRUE(shell.wait_for(rail::test::greeting_end + "> ")) << shell.screen();

        shell.type_line("KZT SLOW");
        ASSERT_TRUE(device.wait_until_asked());
        shell.keys("C-z");
        ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
        ASSERT_TRUE(device.release());
        std::this_thread::sleep_for(500ms); // stopped for longer than the limit
        shell.type_line("fg");
        ASSERT_TRUE(shell.wait_for("1.5\n> ")) << shell.screen();
        shell.type_line("IDN");
        ASSERT_TRUE(shell.wait_for("> IDN\nKZT 10 4 u\n> ")) << shell.screen();
        shell.keys("C-d");
        ASSERT_TRUE(shell.wait_for_count("$ ", 2)) << shell.screen();
        EXPECT_EQ(shell.screen().find("<Timeout>"), std::string::npos) << shell.screen();
        EXPECT_EQ(device.raw(), "IDN\rKZT SLOW\rIDN\r");
    }
}

// The process id that `jobs -p` printed on the line before "pid-listed", or 0.
pid_t listed_pid(const std::string& screen) {
    const auto marker = screen.rfind("\npid-listed");
    if (marker == std::string::npos)
        return 0;
    const auto line = screen.rfind('\n', marker - 1);
    if (line == std::string::npos)
        return 0;
    return static_cast<pid_t>(std::atol(screen.substr(line + 1, marker - line - 1).c_str()));
}

// True when process `pid` has ended (gone, or a zombie its parent has not reaped yet).
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const char state = rail::test::process_state(pid);
        if (state == '\0' || state == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// `kill %1` and `kill -HUP %1` end a railconsole stopped at its prompt, without `fg`: the
// shell reports it ended by the signal, its terminal mode is as before, and the port is free.
TEST(ConsoleStopped, KillOfTheStoppedJobEndsIt) {
    if (!TmuxShell::available())
        GTEST_SKIP() << "tmux or bash is not installed (scripts/deps installs them)";
    const struct {
        const char* kill;
        const char* reported;
    } cases[] = {{"kill %1", "Terminated"}, {"kill -HUP %1", "Hangup"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kill);
        PtySimulator device(rail::test::answers({{"IDN", identification}}));
        TmuxShell shell;
        ASSERT_TRUE(shell.wait_for("$ ")) << shell.screen();
        shell.type_line("stty -g; echo mode-before");
        ASSERT_TRUE(shell.wait_for("mode-before\n$ ")) << shell.screen();
        shell.type_line(RAILCONSOLE_PATH);
        ASSERT_TRUE(shell.wait_for(port_question)) << shell.screen();
        shell.type_line(device.port_name());
        ASSERT_TRUE(shell.wait_for(rail::test::greeting_end + "> ")) << shell.screen();
        shell.keys("C-z");
        ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
        shell.type_line("jobs -p; echo pid-listed");
        ASSERT_TRUE(shell.wait_for("pid-listed\n$ ")) << shell.screen();
        const pid_t program = listed_pid(shell.screen());
        ASSERT_GT(program, 0) << shell.screen();

        shell.type_line(c.kill);
        EXPECT_TRUE(ends_within(program, 10s)) << shell.screen();
        // bash may learn of the end only from the next child that ends (a race of its own, in
        // which the ended program stays a zombie), so one is started before asking it.
        shell.type_line("/bin/true; jobs; echo jobs-listed");
        ASSERT_TRUE(shell.wait_for(std::string(c.reported))) << shell.screen();
        ASSERT_TRUE(shell.wait_for("jobs-listed\n$ ")) << shell.screen();
        shell.type_line("stty -g; echo mode-after");
        ASSERT_TRUE(shell.wait_for("mode-after\n$ ")) << shell.screen();
        const std::string screen = shell.screen();
        const auto mode_before = screen.rfind('\n', screen.find("\nmode-before"));
        const auto mode_after = screen.rfind('\n', screen.find("\nmode-after"));
        ASSERT_NE(mode_before, std::string::npos);
        ASSERT_NE(mode_after, std::string::npos);
        EXPECT_EQ(screen.substr(mode_before, screen.find("\nmode-before") - mode_before),
                  screen.substr(mode_after, screen.find("\nmode-after") - mode_after));

        rail::SerialPort port; // the port was released: it opens again
        EXPECT_NO_THROW(port.open(device.port_name()));
    }
}

} // namespace

namespace {

// A terminal whose mode is not what libedit restores on its own (it turns ECHOCTL on), so a
// program that relied on that would leave it changed.
termios unusual_terminal_mode() {
    termios mode = rail::test::new_terminal_mode();
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    return mode;
}

// SIGTERM, SIGHUP or SIGQUIT after the line editor has changed the terminal's mode but before
// the first prompt: the mode is put back. The terminal's output is held (Ctrl+S) before the
// program starts, so that it waits in its first write, after the editor has started.
TEST(ConsoleEnding, ASignalBeforeTheFirstPromptRestoresTheTerminal) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        ConsoleOptions options{true, {}, unusual_terminal_mode()};
        options.wrapper = {"/bin/sh", "-c", "read go; exec \"$0\""};
        ConsoleProcess console(options);
        console.type("\x13"
                     "go\r"); // Ctrl+S, then the line that lets the wrapper start railconsole
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (same_terminal_mode(console.terminal_mode(), console.start_mode()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(same_terminal_mode(console.terminal_mode(), console.start_mode()))
            << "the editor did not change the terminal's mode";
        console.signal(signal_number);
        const Outcome run = console.finish();
        EXPECT_EQ(run.status, 128 + signal_number);
        ASSERT_TRUE(run.terminal_mode.has_value());
        EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
        EXPECT_EQ(run.out.find(port_question), std::string::npos) << run.out;
    }
}

// A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) while the editor has the terminal: the mode is put
// back, and the program ends by the same signal, as its default action ends it.
TEST(ConsoleEnding, AFaultRestoresTheTerminalAndEndsByTheSameSignal) {
#ifdef RAIL_SANITIZE
    GTEST_SKIP() << "the sanitizers handle the faults themselves (and report them)";
#endif
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        ConsoleProcess console(ConsoleOptions{true, {}, unusual_terminal_mode()});
        ASSERT_TRUE(console.wait_for_next(port_question)) << console.out();
        ASSERT_EQ(console.terminal_mode().c_lflag & ECHO, 0u) << "the editor has the terminal";
        console.signal(signal_number);
        const Outcome run = console.finish();
        EXPECT_EQ(run.status, 128 + signal_number);
        ASSERT_TRUE(run.terminal_mode.has_value());
        EXPECT_TRUE(same_terminal_mode(*run.terminal_mode, console.start_mode()));
    }
}

} // namespace
