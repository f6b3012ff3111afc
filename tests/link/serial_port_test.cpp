// SerialPort against the simulated device on a pseudo-terminal: the timing of
// query, open/replace/close, the busy port and every typed error.
#include "cancel_after.h"
#include "link_error.h"
#include "link_test_support.h"
#include "pty_simulator.h"
#include "serial_port.h"
#include "stalled_device.h"

#include <gtest/gtest.h>
#include <libserialport.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using rail::OpenError;
using rail::SerialPort;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::CancelAfter;
using rail::test::contains;
using rail::test::descriptors_on;
using rail::test::echo_ok;
using rail::test::expect_timings;
using rail::test::open_error_of;
using rail::test::seconds_since;
using rail::test::StalledDevice;
using rail::test::timing_device;
using rail::test::TimingCase;
using Clock = std::chrono::steady_clock;

// Timing bounds: a lower bound proves that a wait happened; an upper bound lies at the least
// time a wrong algorithm would take (waiting for the 0.3 s limit where an answer ended at its
// CR, one more 0.3 s read, a limit counted from the last byte), so that a loaded machine has
// all the slack there is and a wrong algorithm still fails.
constexpr double answer_limit = 0.3;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Watches the input buffer of the tty at `path` through a descriptor of its own, held open
// until the end: the simulator drops unread answers whenever a descriptor of its port closes,
// as a tty does on its last close.
class InputBufferWatch {
  public:
    explicit InputBufferWatch(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~InputBufferWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InputBufferWatch(const InputBufferWatch&) = delete;
    InputBufferWatch& operator=(const InputBufferWatch&) = delete;

    // Bytes waiting to be read; -1 when they cannot be counted.
    int bytes_waiting() const {
        int count = -1;
        if (fd_ < 0 || ioctl(fd_, FIONREAD, &count) != 0)
            return -1;
        return count;
    }

  private:
    int fd_;
};

// ---------------------------------------------------------------- timing of query

TEST(Query, ReturnsAtTheCrOrAfterTheTimeLimit) {
    const TimingCase cases[] = {
        // Returned at its CR; waiting for the time limit would take more than 0.3 s.
        {"OK", {"OK\r"}, "OK\r", 0, answer_limit},
        {"25 bytes",
         {"KZSIM 500.000000 16 b 123\r"},
         "KZSIM 500.000000 16 b 123\r",
         0,
         answer_limit},
        {"lone CR", {"\r"}, "\r", 0, answer_limit},
        {"ACK", {"\x06\r"}, "\x06\r", 0, answer_limit},
        {"DEL is ASCII", {"\x7F\r"}, "\x7F\r", 0, answer_limit},
        // No answer: the first read waits its full 0.3 s, then the exchange ends; a second
        // read would end it at 0.6 s.
        {"silent", {""}, "", answer_limit, 2 * answer_limit},
        // An answer without CR, returned once more than 0.3 s have passed.
        {"unterminated", {"OK"}, "OK", answer_limit, 2 * answer_limit},
        // A byte before the limit: one more read waits its full 0.3 s (0.4 s in all). A limit
        // counted from the last byte would take 0.7 s. The byte comes 0.2 s before the limit,
        // so a loaded machine does not push it past.
        {"byte before limit", {"X", 100ms}, "X", 0.1 + answer_limit, 0.1 + 2 * answer_limit},
        // A CR inside the limit ends the exchange at once, while the read waits for it.
        {"late CR", {"LATE\r", 100ms}, "LATE\r", 0.1, answer_limit},
    };
    PtySimulator sim(timing_device(cases));
    SerialPort port;
    port.open(sim.port_name());
    expect_timings(port, sim, cases);
}

TEST(Query, ContinuousBytesWithoutCrEndAtTheLimit) {
    PtySimulator sim([](const std::string&) { return Reply{}; });
    SerialPort port;
    port.open(sim.port_name());
    // Bytes every 30 ms for 1.5 s at most: a limit counted from the last byte would not end
    // the exchange before they stop.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        sim.wait_for_lines(1);
        const auto end = Clock::now() + 1500ms;
        while (!stop && Clock::now() < end) {
            sim.send("A");
            std::this_thread::sleep_for(30ms);
        }
    });
    const auto start = Clock::now();
    const std::string answer = port.query("TRICKLE");
    const double took = seconds_since(start);
    stop = true;
    trickle.join();
    // The limit counts from the write: the exchange ends at the first read after 0.3 s, and
    // that read ends at the next byte or at its own limit.
    EXPECT_GT(took, answer_limit);
    EXPECT_LT(took, 1.5);
    EXPECT_GE(answer.size(), 3u);
    EXPECT_EQ(answer, std::string(answer.size(), 'A'));
}

TEST(Query, LateAnswerIsReadAsTheStartOfTheNext) {
    PtySimulator sim([](const std::string& line) {
        if (line == "SLOW")
            return Reply{};
        return Reply{line + "-OK\r"};
    });
    SerialPort port;
    port.open(sim.port_name());
    const InputBufferWatch input(sim.port_name());

    auto start = Clock::now();
    EXPECT_EQ(port.query("SLOW"), "");
    EXPECT_GE(seconds_since(start), answer_limit);
    // The answer to SLOW comes after its exchange ended and waits in the input buffer.
    sim.send("LATE\r");
    for (const auto end = Clock::now() + 3s; input.bytes_waiting() < 5 && Clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(input.bytes_waiting(), 5);
    // Looking for the device neither takes nor drops what waits.
    EXPECT_FALSE(port.device_lost());
    EXPECT_EQ(input.bytes_waiting(), 5);

    // Nothing is discarded before the write: the late answer ends the next exchange at its
    // CR, and the port says how many bytes of it were there before the write...
    start = Clock::now();
    EXPECT_EQ(port.query("NEXT"), "LATE\r");
    EXPECT_LT(seconds_since(start), answer_limit);
    EXPECT_EQ(port.late_bytes(), 5U);
    // ...and the answer to NEXT is read by the one after it.
    EXPECT_EQ(port.query("THIRD"), "NEXT-OK\r");
    EXPECT_EQ(port.query("FOURTH"), "THIRD-OK\r");
    sim.wait_for_lines(4); // FOURTH's own answer is not waited for
    EXPECT_EQ(sim.raw(), "SLOW\rNEXT\rTHIRD\rFOURTH\r");
}

// ---------------------------------------------------------------- errors of query

TEST(QueryErrors, NotOpen) {
    SerialPort port;
    EXPECT_THROW(port.query("IDN"), rail::NotOpenError);
    PtySimulator sim(echo_ok());
    port.open(sim.port_name());
    EXPECT_EQ(port.query("IDN"), "IDN-OK\r");
    port.close();
    EXPECT_THROW(port.query("IDN"), rail::NotOpenError);
    // A failed open leaves nothing open either.
    EXPECT_THROW(port.open("/dev/rail-no-such-port"), OpenError);
    EXPECT_THROW(port.query("IDN"), rail::NotOpenError);
    EXPECT_EQ(sim.lines().size(), 1u);
}

TEST(QueryErrors, EncodeErrorWritesNothing) {
    PtySimulator sim(echo_ok());
    SerialPort port;
    port.open(sim.port_name());
    const struct {
        const char* command;
        const char* cause;
    } cases[] = {
        {"caf\xC3\xA9", "outside 7-bit ASCII"},
        {"\x80", "outside 7-bit ASCII"},
        {"KZSIM SET01 1\xB0", "outside 7-bit ASCII"},
        // A CR would end the line early: "A" and "B" would go out as two commands while one
        // answer is read, and every later answer would belong to the command before.
        {"A\rB", "carriage return"},
        {"KZSIM SET01 1\r", "carriage return"},
        {"\r", "carriage return"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rail::sim::escape_bytes(c.command));
        try {
            port.query(c.command);
            ADD_FAILURE() << "no EncodeError";
        } catch (const rail::EncodeError& error) {
            EXPECT_TRUE(contains(error.what(), sim.port_name())) << error.what();
            EXPECT_TRUE(contains(error.what(), c.cause)) << error.what();
            EXPECT_TRUE(contains(error.what(), "Nothing was sent")) << error.what();
            EXPECT_FALSE(error.command_sent());
        }
    }
    // The next exchange is answered, and it is all the device ever received.
    EXPECT_EQ(port.query("PING"), "PING-OK\r");
    EXPECT_EQ(sim.raw(), "PING\r");
}

TEST(QueryErrors, DecodeErrorOnByteAbove7F) {
    PtySimulator sim([](const std::string& line) {
        if (line == "HIGH")
            return Reply{"\xB5OK\r"};
        if (line == "TAIL")
            return Reply{"12.5\xFF\r"};
        if (line == "LOWEST")
            return Reply{"\x80\r"};
        if (line == "UNENDED")
            return Reply{std::string(1, '\xB5') + "AB"};
        return Reply{"OK\r"};
    });
    SerialPort port;
    port.open(sim.port_name());
    const struct {
        const char* command;
        const char* code;
    } cases[] = {{"HIGH", "0xB5"}, {"TAIL", "0xFF"}, {"LOWEST", "0x80"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto start = Clock::now();
        try {
            port.query(c.command);
            ADD_FAILURE() << "no DecodeError";
        } catch (const rail::DecodeError& error) {
            EXPECT_TRUE(contains(error.what(), c.code)) << error.what();
            EXPECT_TRUE(contains(error.what(), sim.port_name())) << error.what();
            EXPECT_TRUE(error.command_sent());
        }
        EXPECT_LT(seconds_since(start), answer_limit);
        // The garbled answer was read to its CR: the next exchange gets its own answer.
        EXPECT_EQ(port.query("NEXT"), "OK\r");
    }
    // A garbled answer without CR still fails once the time limit has passed.
    const auto start = Clock::now();
    EXPECT_THROW(port.query("UNENDED"), rail::DecodeError);
    EXPECT_GT(seconds_since(start), 0.3);
    EXPECT_EQ(port.query("NEXT"), "OK\r");
}

TEST(QueryErrors, HangUpBeforeTheAnswerIsReportedAtOnce) {
    PtySimulator sim([](const std::string& line) {
        if (line == "BYE")
            return Reply{"", 0ms, true};
        return Reply{"OK\r"};
    });
    SerialPort port;
    port.open(sim.port_name());
    EXPECT_EQ(port.query("HELLO"), "OK\r");
    auto start = Clock::now();
    try {
        port.query("BYE");
        ADD_FAILURE() << "no DeviceGoneError";
    } catch (const rail::DeviceGoneError& error) {
        EXPECT_TRUE(contains(error.what(), sim.port_name())) << error.what();
        EXPECT_TRUE(error.command_sent()) << "BYE went out; only its answer is missing";
    }
    EXPECT_LT(seconds_since(start), answer_limit) << "a hang-up must not be taken for a time-out";
    // The device stays gone: the next exchange fails at once too, this time in the write.
    start = Clock::now();
    try {
        port.query("HELLO");
        ADD_FAILURE() << "no DeviceGoneError";
    } catch (const rail::DeviceGoneError& error) {
        EXPECT_FALSE(error.command_sent());
    }
    EXPECT_LT(seconds_since(start), answer_limit);
}

TEST(DeviceLost, SaysAtOnceWhenTheDeviceHungUpAndKeepsWhatWaits) {
    PtySimulator sim(echo_ok());
    SerialPort port;
    EXPECT_FALSE(port.device_lost()) << "nothing open";
    port.open(sim.port_name());
    EXPECT_EQ(port.query("A"), "A-OK\r");
    EXPECT_EQ(port.late_bytes(), 0U);
    EXPECT_FALSE(port.device_lost());

    sim.hang_up();
    const auto start = Clock::now();
    while (!port.device_lost() && seconds_since(start) < 3)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(port.device_lost());
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_THROW(port.query("B"), rail::DeviceGoneError);
    port.close();
    EXPECT_FALSE(port.device_lost());
}

TEST(QueryErrors, HangUpInTheMiddleOfAnAnswer) {
    PtySimulator sim([](const std::string&) { return Reply{"12.3"}; });
    SerialPort port;
    port.open(sim.port_name());
    // The device sends the first part of the answer and then hangs up (its thread does one
    // after the other), while the exchange waits for the rest.
    std::thread device([&] {
        sim.wait_for_lines(1);
        sim.hang_up();
    });
    const auto start = Clock::now();
    EXPECT_THROW(port.query("U01"), rail::DeviceGoneError);
    const double took = seconds_since(start);
    device.join();
    EXPECT_LT(took, answer_limit) << "a hang-up must not be taken for a time-out";
}

TEST(QueryErrors, CancelDescriptorInterrupts) {
    PtySimulator sim([](const std::string& line) {
        if (line == "SILENT")
            return Reply{};
        return Reply{line + "-OK\r"};
    });
    SerialPort port;
    port.open(sim.port_name());
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    port.set_cancel_fd(cancel[0]);

    // During an exchange, once the command went out: it ends without waiting for the limit.
    std::thread ctrl_c([&] {
        sim.wait_for_lines(1);
        ASSERT_EQ(write(cancel[1], "c", 1), 1);
    });
    const auto start = Clock::now();
    try {
        port.query("SILENT");
        ADD_FAILURE() << "no InterruptedError";
    } catch (const rail::InterruptedError& error) {
        EXPECT_TRUE(contains(error.what(), sim.port_name())) << error.what();
    }
    const double took = seconds_since(start);
    ctrl_c.join();
    EXPECT_LT(took, answer_limit);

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

struct WriteStallCase {
    const char* name;
    long baudrate;
    std::string command;
    double at_least; // its time limit: 1 s and twice the line's time on the wire
    double less_than;
};

TEST(QueryErrors, AWriteTheDeviceDoesNotTakeEndsAtItsTimeLimit) {
    const WriteStallCase cases[] = {
        // A set-point: about 1 s, so a stalled device freezes the panel only that long.
        {"set-point at 115200 baud", 115200, "KZSIM SET03 150.000000", 1.0, 2.0},
        // 31 bytes at 300 baud take 1.03 s on the wire: a line the device takes at its rate
        // is never cut, the limit grows with it.
        {"long line at 300 baud", 300, std::string(30, 'L'), 3.0, 4.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StalledDevice device;
        SerialPort port;
        port.open(device.port_name(), c.baudrate);
        ASSERT_GT(device.fill(), 0u);
        const CancelAfter watchdog(port, 10s);

        const auto start = Clock::now();
        try {
            port.query(c.command);
            ADD_FAILURE() << "no WriteTimeoutError";
        } catch (const rail::WriteTimeoutError& error) {
            EXPECT_TRUE(contains(error.what(), device.port_name())) << error.what();
            EXPECT_TRUE(contains(error.what(), "does not take data")) << error.what();
            EXPECT_FALSE(error.command_sent());
        } catch (const rail::InterruptedError&) {
            ADD_FAILURE() << "the write had no time limit: the watchdog ended it";
        }
        const double took = seconds_since(start);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.less_than);
        EXPECT_TRUE(port.is_open()) << "the caller decides whether to close";
    }
}

// A command whose every start differs from every other piece of it, so that what reaches the
// device can be told apart from a rest of its middle.
std::string numbered_command(std::size_t length) {
    std::string command = "KZSIM SET01";
    for (int number = 0; command.size() < length; ++number)
        command += " " + std::to_string(number);
    command.resize(length);
    return command;
}

TEST(QueryErrors, AfterACutWriteTheDeviceReadsAtMostItsStartThenTheNextCommand) {
    {
        // Without a time-out, output that waits for the device is left to it.
        StalledDevice device;
        SerialPort port;
        port.open(device.port_name());
        ASSERT_GT(device.fill(), 0u);
        port.close();
        EXPECT_FALSE(device.takes_data()) << "pending output was dropped on an ordinary close";
    }
    // A command cut short by its time limit or by Ctrl+C: what the system still held for the
    // device is dropped at once, so no rest of it can reach the device later, glued to the front
    // of the next command (or ending with its own CR as a truncated line). The device then
    // reads the next command, whole. Only what the device side had already taken in cannot be
    // recalled: on a real port what a USB adapter took; on a pseudo-terminal Linux drops it
    // too, but gVisor's keeps up to the 4 KiB of its device side's line buffer. That may come
    // first, and it is only the start of the cut command. The pseudo-terminal took 13.8 kB of
    // this command, all of which used to reach the device. (Closing the port then need not
    // wait for the output to drain either, which takes up to 30 s on a real port.)
    const std::size_t kept = 4096;
    const std::string cut_command = numbered_command(70'000);
    const std::string next_command = "KZSIM SET02 2.000000";
    for (const bool by_ctrl_c : {false, true}) {
        SCOPED_TRACE(by_ctrl_c ? "interrupted" : "timed out");
        StalledDevice device;
        SerialPort port;
        port.open(device.port_name(), 4'000'000); // a time limit of 1.35 s for the command
        {
            const CancelAfter watchdog(port, by_ctrl_c ? 300ms : 10s);
            if (by_ctrl_c)
                EXPECT_THROW(port.query(cut_command), rail::InterruptedError);
            else
                EXPECT_THROW(port.query(cut_command), rail::WriteTimeoutError);
        }
        EXPECT_EQ(port.query(next_command), ""); // the device reads, but does not answer
        const std::string read = device.drain();
        ASSERT_GE(read.size(), next_command.size() + 1) << read.substr(0, 100);
        const std::size_t before = read.size() - next_command.size() - 1;
        EXPECT_EQ(read.substr(before), next_command + "\r") << "the next command was not whole";
        EXPECT_LE(before, kept) << "output of the cut command still waited for the device";
        EXPECT_EQ(read.substr(0, before), cut_command.substr(0, before))
            << "what came first is not the start of the cut command";
        port.close();
    }
}

TEST(QueryErrors, BytesFromTheDeviceOutliveAWriteTimeOut) {
    // Only the output is dropped: what the device sent is the start of the next answer.
    StalledDevice device("EARLY");
    SerialPort port;
    port.open(device.port_name());
    EXPECT_EQ(port.query("FIRST"), "EARLY\r");
    ASSERT_GT(device.fill(), 0u);
    const CancelAfter watchdog(port, 10s);
    device.send("LATE");
    EXPECT_THROW(port.query("STUCK"), rail::WriteTimeoutError);
    EXPECT_EQ(port.query("NEXT"), "LATE");
}

// ---------------------------------------------------------------- open, replace, close

TEST(Open, FreshPortHoldsNothing) {
    SerialPort port;
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.port_name(), "");
    EXPECT_EQ(port.timeout, 0.3);
    port.close(); // close before any open does nothing
    port.close();
    EXPECT_FALSE(port.is_open());
}

// Bytes that waited on the port before it was opened (a previous program's unread answer, a
// device's start-up text) are dropped at the open; later late bytes are kept (see above).
TEST(Open, BytesWaitingAtOpenAreNoAnswer) {
    PtySimulator sim([](const std::string& line) { return Reply{line + "-OK\r"}; });
    sim.send("123.456000\r");
    const auto start = Clock::now();
    while (sim.unread_by_client() == 0 && Clock::now() - start < 3s)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(sim.unread_by_client(), 0U);
    SerialPort port;
    port.open(sim.port_name());

    EXPECT_EQ(port.query("IDN"), "IDN-OK\r");
    EXPECT_EQ(port.late_bytes(), 0U);
}

TEST(Open, CloseReleasesAndTwiceIsHarmless) {
    PtySimulator sim(echo_ok());
    SerialPort port;
    port.open(sim.port_name());
    EXPECT_TRUE(port.is_open());
    EXPECT_EQ(port.port_name(), sim.port_name());
    EXPECT_EQ(descriptors_on(sim.port_name()), 2); // ours and the simulator's keep-alive
    port.close();
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.port_name(), "");
    EXPECT_EQ(descriptors_on(sim.port_name()), 1); // closed
    port.close();
    EXPECT_FALSE(port.is_open());
    SerialPort other;
    other.open(sim.port_name()); // the lock went with the descriptor
    EXPECT_EQ(other.query("A"), "A-OK\r");
}

struct FailedOpenCase {
    const char* name;
    std::string address;
    long baudrate;
    OpenError::Reason reason;
    std::string message_part;
};

TEST(Open, FailureKeepsTheEarlierConnection) {
    PtySimulator sim(echo_ok());
    const FailedOpenCase cases[] = {
        {"no such port", "/dev/rail-no-such-port", 115200, OpenError::Reason::NotFound,
         "/dev/rail-no-such-port"},
        // The name stands in quotes, so that a space typed or pasted after it is seen.
        {"stray space", sim.port_name() + " ", 115200, OpenError::Reason::NotFound,
         "'" + sim.port_name() + " ': no such port"},
        {"empty name", "", 115200, OpenError::Reason::NotFound, "no port name"},
        {"not a serial port", "/dev/null", 115200, OpenError::Reason::NotASerialPort,
         "not a serial port"},
        {"baud rate 0", sim.port_name(), 0, OpenError::Reason::BadBaudRate, "baud"},
        {"negative baud rate", sim.port_name(), -9600, OpenError::Reason::BadBaudRate, "-9600"},
        {"baud rate too big", sim.port_name(), static_cast<long>(INT_MAX) + 1,
         OpenError::Reason::BadBaudRate, "baud"},
        // The system would take the name up to the NUL and open the simulator's port. The
        // message shows the whole name.
        {"NUL in the name", sim.port_name() + std::string(1, '\0') + "garbage", 115200,
         OpenError::Reason::BadName, "\\0garbage"},
        {"NUL alone", std::string(1, '\0'), 115200, OpenError::Reason::BadName, "NUL"},
    };
    PtySimulator other(echo_ok());
    SerialPort port;
    port.open(other.port_name());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenError error = open_error_of([&] { port.open(c.address, c.baudrate); });
        EXPECT_EQ(error.reason(), c.reason);
        EXPECT_TRUE(contains(error.what(), c.message_part)) << error.what();
        EXPECT_TRUE(port.is_open());
        EXPECT_EQ(port.port_name(), other.port_name());
        EXPECT_EQ(port.query(c.name), std::string(c.name) + "-OK\r");
    }
    EXPECT_TRUE(sim.lines().empty());
    EXPECT_EQ(descriptors_on(sim.port_name()), 1); // nothing left open by the failures
}

TEST(Open, ABadReadTimeLimitIsTheCallersMistake) {
    PtySimulator sim(echo_ok());
    PtySimulator other(echo_ok());
    SerialPort port;
    port.open(other.port_name());
    for (const double read_timeout :
         {0.0, -0.3, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(read_timeout);
        EXPECT_THROW(port.open(sim.port_name(), 115200, read_timeout), std::invalid_argument);
        EXPECT_EQ(port.port_name(), other.port_name());
    }
    EXPECT_EQ(port.query("A"), "A-OK\r");
    EXPECT_EQ(descriptors_on(sim.port_name()), 1); // nothing left open
}

TEST(Open, SecondPortReplacesAndClosesTheFirst) {
    PtySimulator first([](const std::string& line) { return Reply{"first " + line + "\r"}; });
    PtySimulator second([](const std::string& line) { return Reply{"second " + line + "\r"}; });
    SerialPort port;
    port.open(first.port_name());
    EXPECT_EQ(port.query("A"), "first A\r");
    port.open(second.port_name());
    EXPECT_EQ(port.port_name(), second.port_name());
    EXPECT_EQ(port.query("B"), "second B\r");
    EXPECT_EQ(first.lines(), std::vector<std::string>{"A"});
    EXPECT_EQ(descriptors_on(first.port_name()), 1); // only the simulator's own
    // The first port is free again for another program.
    SerialPort other;
    other.open(first.port_name());
    EXPECT_EQ(other.query("C"), "first C\r");
}

TEST(Open, PortHeldByAnotherIsBusy) {
    PtySimulator sim(echo_ok());
    PtySimulator spare(echo_ok());
    SerialPort holder;
    holder.open(sim.port_name());

    SerialPort second;
    second.open(spare.port_name());
    const OpenError error = open_error_of([&] { second.open(sim.port_name()); });
    EXPECT_EQ(error.reason(), OpenError::Reason::Busy);
    EXPECT_TRUE(contains(lower(error.what()), "busy")) << error.what();
    EXPECT_TRUE(contains(error.what(), sim.port_name())) << error.what();
    // Both keep what they had.
    EXPECT_EQ(second.port_name(), spare.port_name());
    EXPECT_EQ(second.query("S"), "S-OK\r");
    EXPECT_EQ(holder.query("H"), "H-OK\r");
    EXPECT_EQ(sim.lines(), std::vector<std::string>{"H"});

    holder.close();
    second.open(sim.port_name()); // free once released
    EXPECT_EQ(second.query("T"), "T-OK\r");
}

TEST(Open, PortLockedByAnotherProgramIsBusy) {
    PtySimulator sim(echo_ok());
    // Another program holding the advisory lock, as ours do.
    const int foreign = ::open(sim.port_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(flock(foreign, LOCK_EX | LOCK_NB), 0);
    SerialPort port;
    EXPECT_EQ(open_error_of([&] { port.open(sim.port_name()); }).reason(), OpenError::Reason::Busy);
    EXPECT_FALSE(port.is_open());
    ::close(foreign);
    port.open(sim.port_name());
    EXPECT_EQ(port.query("A"), "A-OK\r");
}

TEST(Open, ReopeningTheHeldPortWorks) {
    PtySimulator sim(echo_ok());
    SerialPort port;
    port.open(sim.port_name());
    port.open(sim.port_name(), 9600);
    EXPECT_TRUE(port.is_open());
    EXPECT_EQ(port.query("A"), "A-OK\r");
    EXPECT_EQ(descriptors_on(sim.port_name()), 2); // the old descriptor was closed
    // The new connection holds the lock again.
    SerialPort other;
    EXPECT_EQ(open_error_of([&] { other.open(sim.port_name()); }).reason(),
              OpenError::Reason::Busy);
}

TEST(Open, NonStandardBaudRatesOpen) {
    PtySimulator sim(echo_ok());
    SerialPort port;
    for (const long baudrate : {250000L, 123457L, 50L, 921600L, 3000000L}) {
        SCOPED_TRACE(baudrate);
        EXPECT_NO_THROW(port.open(sim.port_name(), baudrate));
        EXPECT_EQ(port.query("A"), "A-OK\r");
    }
}

TEST(Open, PermissionDeniedNamesDialout) {
    char path[] = "/tmp/rail-link-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(chmod(path, 0), 0);

    std::string message;
    OpenError::Reason reason = OpenError::Reason::Other;
    if (geteuid() != 0) {
        SerialPort port;
        const OpenError error = open_error_of([&] { port.open(path); });
        reason = error.reason();
        message = error.what();
    } else {
        // Root opens anything: try as an ordinary user in a child process.
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(channel[0]);
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(77);
            try {
                SerialPort port;
                port.open(path);
                _exit(2);
            } catch (const OpenError& error) {
                const std::string text =
                    std::to_string(static_cast<int>(error.reason())) + " " + error.what();
                [[maybe_unused]] const ssize_t n = write(channel[1], text.data(), text.size());
                _exit(0);
            } catch (...) {
                _exit(3);
            }
        }
        ::close(channel[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        unlink(path);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "running as root and cannot drop to an ordinary user here";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the open did not fail with an OpenError";
        const std::size_t space = text.find(' ');
        ASSERT_NE(space, std::string::npos);
        reason = static_cast<OpenError::Reason>(std::atoi(text.substr(0, space).c_str()));
        message = text.substr(space + 1);
    }
    unlink(path);
    EXPECT_EQ(reason, OpenError::Reason::PermissionDenied);
    EXPECT_TRUE(contains(message, "dialout")) << message;
    EXPECT_TRUE(contains(message, path)) << message;
}

TEST(ListPorts, AFailureNamesItsCodeAndReadsTheSystemTextOnlyWhenItDescribesIt) {
    const std::string stale = std::strerror(EACCES);
    const struct {
        int code;
        const char* named;
    } cases[] = {
        {SP_ERR_FAIL, stale.c_str()}, // the library's text: the system's last error
        {SP_ERR_ARG, "SP_ERR_ARG"},   {SP_ERR_MEM, "SP_ERR_MEM"},
        {SP_ERR_SUPP, "SP_ERR_SUPP"}, {-99, "-99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        errno = EACCES; // left over from an earlier call: no cause of this failure
        const std::string cause = rail::detail::list_failure_cause(c.code);
        EXPECT_TRUE(contains(cause, c.named)) << cause;
        if (c.code != SP_ERR_FAIL) {
            EXPECT_FALSE(contains(cause, stale)) << cause;
        }
    }
}

TEST(ListPorts, ReturnsWithoutThrowing) {
    SerialPort port;
    std::vector<std::string> names;
    ASSERT_NO_THROW(names = port.list_ports());
    for (const auto& name : names)
        EXPECT_FALSE(name.empty());
    // It does not depend on an open connection.
    PtySimulator sim(echo_ok());
    port.open(sim.port_name());
    EXPECT_EQ(port.list_ports(), names);
}

} // namespace
