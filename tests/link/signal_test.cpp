// Waits of the link and signals. Only the cancel descriptor (Ctrl+C in railconsole) ends a wait
// early: a signal that merely interrupts it (Ctrl+Z and `fg`, SIGSTOP and SIGCONT from a
// debugger, a resized terminal whose handler the console installs) lets it go on with the time
// it has left, on a local port as over the network, while exchanging and while opening.
#include "baud_refusing_server.h"
#include "link_error.h"
#include "link_test_support.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "serial_port.h"
#include "silent_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using rail::OpenError;
using rail::SerialPort;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::sim::Ser2netServer;
using rail::test::HandledWithoutRestart;
using rail::test::open_error_of;
using rail::test::seconds_since;
using rail::test::SilentHost;
using Clock = std::chrono::steady_clock;

enum class Kind { Tty, Tcp, Rfc2217 };
enum class Stage { Exchange, Connect };
enum class Interruption { StopAndContinue, HandledSignal };

const char* kind_name(Kind kind) {
    return kind == Kind::Tty ? "tty" : kind == Kind::Tcp ? "tcp" : "rfc2217";
}

timespec timespec_of(std::chrono::milliseconds span) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
    return {static_cast<time_t>(whole.count()),
            static_cast<long>(std::chrono::nanoseconds(span - whole).count())};
}

// Keeps SIGCONT away from the threads that the fixtures start while it lives (a simulated
// device, a Ctrl+C to come): the console that is stopped and continued has one thread, which
// the SIGCONT interrupts, and here it must reach the thread that waits in the link as it does
// there, not another one by chance. release() lets it reach the calling thread again.
class SigcontForTheWaitingThread {
  public:
    SigcontForTheWaitingThread() {
        sigemptyset(&cont_);
        sigaddset(&cont_, SIGCONT);
        pthread_sigmask(SIG_BLOCK, &cont_, nullptr);
    }
    ~SigcontForTheWaitingThread() { release(); }
    SigcontForTheWaitingThread(const SigcontForTheWaitingThread&) = delete;
    SigcontForTheWaitingThread& operator=(const SigcontForTheWaitingThread&) = delete;

    void release() { pthread_sigmask(SIG_UNBLOCK, &cont_, nullptr); }

  private:
    sigset_t cont_{};
};

// Stops this process from outside with SIGSTOP `after` from now and continues it with SIGCONT
// `pause` later, as Ctrl+Z and `fg` or a debugger do. (A thread of this process could not: it
// would be stopped as well.)
class StopAndContinue {
  public:
    StopAndContinue(std::chrono::milliseconds after, std::chrono::milliseconds pause) {
        const pid_t target = getpid();
        const timespec first = timespec_of(after);
        const timespec second = timespec_of(pause);
        child_ = fork();
        if (child_ == 0) {
            // Only async-signal-safe calls after fork in a process with threads.
            nanosleep(&first, nullptr);
            kill(target, SIGSTOP);
            nanosleep(&second, nullptr);
            kill(target, SIGCONT);
            _exit(0);
        }
    }
    ~StopAndContinue() {
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }
    StopAndContinue(const StopAndContinue&) = delete;
    StopAndContinue& operator=(const StopAndContinue&) = delete;

    bool started() const noexcept { return child_ > 0; }

  private:
    pid_t child_ = -1;
};

// Sends SIGWINCH, handled without SA_RESTART as a console's resize handler, to the calling
// thread every 10 ms from `after` on for `during`: one lands in the wait for sure.
class RepeatedSignal {
  public:
    RepeatedSignal(std::chrono::milliseconds after, std::chrono::milliseconds during)
        : handler_(SIGWINCH), caller_(pthread_self()) {
        thread_ = std::thread([this, after, during] {
            std::this_thread::sleep_for(after);
            const auto end = Clock::now() + during;
            while (Clock::now() < end && !stop_) {
                pthread_kill(caller_, SIGWINCH);
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~RepeatedSignal() {
        stop_ = true;
        thread_.join();
    }
    RepeatedSignal(const RepeatedSignal&) = delete;
    RepeatedSignal& operator=(const RepeatedSignal&) = delete;

    bool started() const noexcept { return handler_.installed(); }

  private:
    HandledWithoutRestart handler_;
    pthread_t caller_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Signals of one kind during the next `during` from `after` on. A stop and continue comes
// with a handler for SIGCONT, as the console has one to take the terminal back: without it
// the kernel would restart the interrupted wait, and a wait that ended at a signal would pass.
class Signals {
  public:
    Signals(Interruption how, std::chrono::milliseconds after, std::chrono::milliseconds during) {
        if (how == Interruption::StopAndContinue) {
            continued_.emplace(SIGCONT);
            stop_.emplace(after, during);
        } else {
            repeated_.emplace(after, during);
        }
    }
    bool started() const {
        return stop_ ? continued_->installed() && stop_->started() : repeated_->started();
    }

  private:
    std::optional<HandledWithoutRestart> continued_; // outlives the stop
    std::optional<StopAndContinue> stop_;
    std::optional<RepeatedSignal> repeated_;
};

// A pipe whose read end, given to the port as its cancel descriptor, becomes readable `after`
// from now, as when Ctrl+C is pressed then.
class CtrlCAfter {
  public:
    CtrlCAfter(SerialPort& port, std::chrono::milliseconds after) : port_(port) {
        if (pipe(fds_) != 0)
            throw std::runtime_error("pipe");
        port_.set_cancel_fd(fds_[0]);
        thread_ = std::thread([this, after] {
            std::this_thread::sleep_for(after);
            [[maybe_unused]] const ssize_t n = write(fds_[1], "c", 1);
        });
    }
    ~CtrlCAfter() {
        thread_.join();
        port_.set_cancel_fd(-1);
        close(fds_[0]);
        close(fds_[1]);
    }
    CtrlCAfter(const CtrlCAfter&) = delete;
    CtrlCAfter& operator=(const CtrlCAfter&) = delete;

  private:
    SerialPort& port_;
    int fds_[2]{-1, -1};
    std::thread thread_;
};

struct SignalCase {
    Kind kind;
    Stage stage;
    Interruption how;
};

std::string case_name(const testing::TestParamInfo<SignalCase>& info) {
    const SignalCase& c = info.param;
    return std::string(kind_name(c.kind)) + (c.stage == Stage::Exchange ? "Exchange" : "Connect") +
           (c.how == Interruption::StopAndContinue ? "StopAndContinue" : "HandledSignal");
}

// A device that answers 200 ms after the command: the signals come before the answer, and the
// exchange must still return it.
void expect_exchange_goes_on(const SignalCase& c) {
    SigcontForTheWaitingThread cont;
    PtySimulator sim([](const std::string& line) {
        return line == "SLOW" ? Reply{"LATE\r", 200ms} : Reply{line + "-OK\r"};
    });
    cont.release();
    std::optional<Ser2netServer> server;
    SerialPort port;
    if (c.kind == Kind::Tty) {
        port.open(sim.port_name());
    } else {
        server.emplace(sim.port_name());
        port.open(server->address(c.kind == Kind::Tcp ? Ser2netServer::Protocol::Raw
                                                      : Ser2netServer::Protocol::Rfc2217));
    }
    EXPECT_EQ(port.query("PING"), "PING-OK\r");

    const auto start = Clock::now();
    const Signals signals(c.how, 30ms, 80ms);
    ASSERT_TRUE(signals.started());
    std::string answer;
    try {
        answer = port.query("SLOW");
    } catch (const rail::InterruptedError& error) {
        ADD_FAILURE() << "the signal ended the exchange: " << error.what();
    }
    EXPECT_EQ(answer, "LATE\r");
    EXPECT_GE(seconds_since(start), 0.19);
    EXPECT_EQ(port.query("AFTER"), "AFTER-OK\r");
}

// Opening waits for a server that does not answer: a host that takes no connection (tcp), an
// RFC 2217 server that never answers the line settings (rfc2217). The signals come first; the
// open must still be waiting when Ctrl+C ends it 500 ms after it began. Opening a tty has no
// wait of its own: opens, each with the first exchange after it, must succeed while the
// signals arrive. The device answers 200 ms after each command, so that they meet the
// exchange's wait before the answer is there.
void expect_connect_goes_on(const SignalCase& c) {
    SigcontForTheWaitingThread cont;
    SerialPort port;
    if (c.kind == Kind::Tty) {
        PtySimulator sim([](const std::string& line) { return Reply{line + "-OK\r", 200ms}; });
        cont.release();
        const Signals signals(c.how, 30ms, 80ms);
        ASSERT_TRUE(signals.started());
        const auto end = Clock::now() + 300ms;
        int opens = 0;
        while (Clock::now() < end) {
            ASSERT_NO_THROW(port.open(sim.port_name()));
            const std::string command = "OPEN" + std::to_string(++opens);
            try {
                EXPECT_EQ(port.query(command), command + "-OK\r");
            } catch (const rail::InterruptedError& error) {
                FAIL() << "the signal ended the first exchange: " << error.what();
            }
        }
        EXPECT_GT(opens, 1);
        return;
    }
    std::optional<SilentHost> silent;
    std::optional<BaudRefusingServer> mute;
    std::string address;
    if (c.kind == Kind::Tcp) {
        silent.emplace();
        address = silent->address();
    } else {
        mute.emplace(BaudRefusingServer::never_answers);
        address = mute->address();
    }
    const CtrlCAfter ctrl_c(port, 500ms);
    cont.release();
    const auto start = Clock::now();
    const Signals signals(c.how, 30ms, 80ms);
    ASSERT_TRUE(signals.started());
    const OpenError error = open_error_of([&] { port.open(address); });
    const double took = seconds_since(start);
    EXPECT_EQ(error.reason(), OpenError::Reason::Interrupted) << error.what();
    EXPECT_GE(took, 0.45) << "the signal ended the open: " << error.what();
    EXPECT_LT(took, 2.0);
    EXPECT_FALSE(port.is_open());
}

class SignalDuringAWait : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringAWait, WaitGoesOnWithTheTimeItHasLeft) {
    if (GetParam().stage == Stage::Exchange)
        expect_exchange_goes_on(GetParam());
    else
        expect_connect_goes_on(GetParam());
}

class StopDuringAnExchange : public testing::TestWithParam<Kind> {};

// Stopped for longer than the 0.3 s limit (Ctrl+Z, and `fg` a while later) while the device
// answers at once: the time is up when the program runs again. The exchange then ends as timed
// out, and the answer, whole, is the start of the next one: never its first byte alone, which
// would show "1" for "1.500000". (With SIGCONT handled, as a console handles it to take the
// terminal back.)
TEST_P(StopDuringAnExchange, OutlastingTheLimitLeavesTheAnswerWholeForTheNext) {
    SigcontForTheWaitingThread cont;
    PtySimulator sim([](const std::string& line) {
        return line == "MEASURE" ? Reply{"1.500000\r", 100ms} : Reply{line + "-OK\r"};
    });
    cont.release();
    std::optional<Ser2netServer> server;
    SerialPort port;
    if (GetParam() == Kind::Tty) {
        port.open(sim.port_name());
    } else {
        server.emplace(sim.port_name());
        port.open(server->address(GetParam() == Kind::Tcp ? Ser2netServer::Protocol::Raw
                                                          : Ser2netServer::Protocol::Rfc2217));
    }
    const HandledWithoutRestart continued(SIGCONT);
    ASSERT_TRUE(continued.installed());
    std::string answer = "not returned";
    const auto start = Clock::now();
    {
        const StopAndContinue stop(30ms, 600ms);
        ASSERT_TRUE(stop.started());
        answer = port.query("MEASURE");
    }
    EXPECT_EQ(answer, "");
    EXPECT_GE(seconds_since(start), 0.6) << "the process was not stopped as long as meant";
    EXPECT_EQ(port.query("NEXT"), "1.500000\r");
}

INSTANTIATE_TEST_SUITE_P(Table, StopDuringAnExchange,
                         testing::Values(Kind::Tty, Kind::Tcp, Kind::Rfc2217),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(kind_name(info.param));
                         });

std::vector<SignalCase> all_cases() {
    std::vector<SignalCase> cases;
    for (const Kind kind : {Kind::Tty, Kind::Tcp, Kind::Rfc2217})
        for (const Stage stage : {Stage::Exchange, Stage::Connect})
            for (const Interruption how :
                 {Interruption::StopAndContinue, Interruption::HandledSignal})
                cases.push_back({kind, stage, how});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SignalDuringAWait, testing::ValuesIn(all_cases()), case_name);

} // namespace
