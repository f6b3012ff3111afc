// The simulator as a device on a pseudo-terminal: whatever a client does (stops reading, goes
// away unread, sends a line without end), it keeps taking lines, ends when asked, and the next
// client talks to a clean line.
#include "command_set.h"
#include "deaf_client.h"
#include "pty_simulator.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rail::SerialPort;
using rail::sim::DeviceModel;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::DeafClient;
using rail::test::flood;

namespace {

const std::string ack(1, rail::ack);
const std::string nak_line = std::string(1, rail::nak) + "\r";

// What the simulator logged: how many lines it answered (delivered or not) and its notes.
// Shared with the simulator's callbacks, so it outlives a simulator that fails to end.
class Journal {
  public:
    static std::shared_ptr<Journal> of(PtySimulator& sim) {
        auto journal = std::make_shared<Journal>();
        sim.set_logger([journal](const std::string&, const Reply&) {
            std::lock_guard lock(journal->mutex_);
            ++journal->answered_;
            journal->changed_.notify_all();
        });
        sim.set_note_logger([journal](const std::string& note) {
            std::lock_guard lock(journal->mutex_);
            journal->notes_.push_back(note);
            journal->changed_.notify_all();
        });
        return journal;
    }

    bool wait_for_answered(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answered_ >= count; });
    }
    // Waits for a note holding `text`.
    bool wait_for_note(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_locked(text) > 0; });
    }
    std::size_t notes_with(const std::string& text) {
        std::lock_guard lock(mutex_);
        return count_locked(text);
    }

  private:
    std::size_t count_locked(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(notes_.begin(), notes_.end(), [&](auto& n) {
            return n.find(text) != std::string::npos;
        }));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t answered_ = 0;
    std::vector<std::string> notes_;
};

// Destroys the simulator on another thread; false when that did not end within `limit`
// (the simulator is then left to its fate, so the test can still report).
bool ends_within(std::unique_ptr<PtySimulator> sim, std::chrono::milliseconds limit) {
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    std::thread([sim = std::move(sim), ended]() mutable {
        sim.reset();
        ended->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

} // namespace

TEST(ClientThatDoesNotRead, LinesKeepBeingTakenAndTheSimulatorEndsAtOnce) {
    auto sim = std::make_unique<PtySimulator>();
    const auto journal = Journal::of(*sim);
    DeafClient client(sim->port_name());
    EXPECT_TRUE(client.send("IDN", flood, 20s)) << "the simulator stopped taking lines";
    EXPECT_TRUE(journal->wait_for_answered(flood, 20s)) << "not every line was handled";
    EXPECT_GT(journal->notes_with("answer dropped"), 0u) << "dropped answers are not logged";
    // Still taking lines after dropping answers.
    EXPECT_TRUE(client.send("KZSIM U01", 1, 5s));
    EXPECT_TRUE(journal->wait_for_answered(flood + 1, 5s));
    // The client is still there, still not reading: the fixture must end anyway.
    EXPECT_TRUE(ends_within(std::move(sim), 2s)) << "the simulator does not end";
}

TEST(ClientThatDoesNotRead, LeavesNothingForTheNextClient) {
    struct Case {
        const char* name;
        std::size_t unread; // lines whose answers the first client leaves unread
    };
    const Case cases[] = {{"one unread answer", 1}, {"a full port and answers dropped", flood}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtySimulator sim;
        const auto journal = Journal::of(sim);
        {
            DeafClient first(sim.port_name());
            ASSERT_TRUE(first.send("IDN", c.unread, 20s));
            ASSERT_TRUE(journal->wait_for_answered(c.unread, 20s));
        }
        EXPECT_TRUE(journal->wait_for_note("closed the port", 2s));
        SerialPort next;
        next.open(sim.port_name());
        EXPECT_EQ(next.query("KZSIM U01"), "0.000000\r");
        EXPECT_EQ(next.query("IDN"), "KZSIM 500 16 b\r");
    }
}

TEST(ClientThatLeaves, ItsLateAnswerIsNotHandedToTheNextClient) {
    PtySimulator sim([](const std::string& line) {
        if (line == "SLOW")
            return Reply{"LATE\r", 500ms};
        return Reply{line + "-OK\r"};
    });
    const auto journal = Journal::of(sim);
    {
        DeafClient first(sim.port_name());
        ASSERT_TRUE(first.send("SLOW", 1, 5s));
        sim.wait_for_lines(1);
    } // gone before the answer
    EXPECT_TRUE(journal->wait_for_note("closed the port before it was sent", 5s));
    SerialPort next;
    next.open(sim.port_name());
    EXPECT_EQ(next.query("PING"), "PING-OK\r");
}

TEST(OverlongLine, IsNotInterpretedAndAnsweredWithNak) {
    struct Case {
        const char* name;
        std::string line;
        std::string answer;
    };
    const std::size_t limit = DeviceModel::max_line_length;
    const std::string set_ch2 = "KZSIM SET02 ";
    const Case cases[] = {
        {"garbage", std::string(limit + 1, 'A'), nak_line},
        {"a set-point padded past the limit", "KZSIM SET01 " + std::string(limit, ' ') + "5",
         nak_line},
        {"a set-point of exactly the limit",
         set_ch2 + std::string(limit - set_ch2.size() - 1, ' ') + "7", ack + "\r"},
        {"the next line is read whole", "KZSIM U01", "0.000000\r"},
        {"as is the one after the longest", "KZSIM U02", "7.000000\r"},
    };
    PtySimulator sim;
    const auto journal = Journal::of(sim);
    SerialPort port;
    port.open(sim.port_name());
    for (const auto& c : cases)
        EXPECT_EQ(port.query(c.line), c.answer) << c.name;
    EXPECT_EQ(journal->notes_with("over-long line of " + std::to_string(limit + 1) + " bytes"), 1u);
    EXPECT_EQ(journal->notes_with("over-long line of " + std::to_string(limit + 13) + " bytes"),
              1u);
    const auto lines = sim.lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0], std::string(limit, 'A')); // as far as the device's buffer goes
}

TEST(OverlongLine, NeverReachesAScriptedResponder) {
    PtySimulator sim([](const std::string& line) { return Reply{"OK " + line + "\r"}; });
    SerialPort port;
    port.open(sim.port_name());
    EXPECT_EQ(port.query(std::string(100000, 'X')), nak_line);
    EXPECT_EQ(port.query("PING"), "OK PING\r");
}

TEST(History, KeepsTheMostRecentLines) {
    PtySimulator sim([](const std::string&) { return Reply{}; });
    DeafClient client(sim.port_name());
    const std::size_t extra = 10;
    for (std::size_t i = 0; i < PtySimulator::history_lines + extra; ++i)
        ASSERT_TRUE(client.send("L" + std::to_string(i), 1, 5s));
    const auto lines = sim.wait_for_lines(PtySimulator::history_lines + extra, 20s);
    ASSERT_EQ(lines.size(), PtySimulator::history_lines);
    EXPECT_EQ(lines.front(), "L" + std::to_string(extra));
    EXPECT_EQ(lines.back(), "L" + std::to_string(PtySimulator::history_lines + extra - 1));
    const std::string raw = sim.raw();
    EXPECT_EQ(raw.substr(0, 3), "L0\r");
    const std::string last = "L" + std::to_string(PtySimulator::history_lines + extra - 1) + "\r";
    EXPECT_EQ(raw.substr(raw.size() - last.size()), last);

    // Bytes without a line end count too: raw() keeps the last history_bytes of them.
    client.send(std::string(PtySimulator::history_bytes, 'B') + "END", 1, 20s);
    sim.wait_for_lines(PtySimulator::history_lines + extra + 1, 20s);
    const std::string after = sim.raw();
    EXPECT_EQ(after.size(), PtySimulator::history_bytes);
    EXPECT_EQ(after.substr(after.size() - 4), "END\r");
}
