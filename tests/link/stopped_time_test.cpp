// Time the program reports as stopped (Ctrl+Z until `fg`) does not count against the link's
// waits or the answer limit of an exchange: the answer that arrives meanwhile is returned.
// Nothing reported: the 0.3 s limit holds as wall-clock time.
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "serial_port.h"
#include "stopped_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rail::SerialPort;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::sim::Ser2netServer;

struct StopCase {
    const char* name;
    bool network;      // through ser2net (tcp) rather than on the local pseudo-terminal
    bool reported;     // the program reports a stop while the exchange waits
    const char* first; // what the exchange returns
    const char* next;  // what the exchange right after it returns (not asked when null)
};

// A case is shown by its name: its bytes, which gtest would print otherwise, hold padding.
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportedStop : public testing::TestWithParam<StopCase> {};

// The device answers 700 ms after the command, well past the limit; 100 ms into the wait the
// program reports that it was stopped for 3 s (as the console's Ctrl+Z handler does after
// `fg`).
TEST_P(ReportedStop, IsNotCountedAgainstTheAnswerLimit) {
    const StopCase& c = GetParam();
    PtySimulator sim([](const std::string& line) {
        return line == "MEASURE" ? Reply{"1.500000\r", 700ms} : Reply{line + "-OK\r"};
    });
    std::optional<Ser2netServer> server;
    SerialPort port;
    if (c.network) {
        server.emplace(sim.port_name());
        port.open(server->raw_address());
    } else {
        port.open(sim.port_name());
    }
    std::string answer = "not returned";
    {
        std::jthread report([&c] {
            std::this_thread::sleep_for(100ms);
            if (c.reported)
                rail::add_stopped_time(3s);
        });
        answer = port.query("MEASURE");
    }
    EXPECT_EQ(answer, c.first);
    if (c.next != nullptr) {
        EXPECT_EQ(port.query("NEXT"), c.next);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportedStop,
    testing::Values(StopCase{"tty_reported", false, true, "1.500000\r", "NEXT-OK\r"},
                    StopCase{"tcp_reported", true, true, "1.500000\r", "NEXT-OK\r"},
                    StopCase{"tty_not_reported", false, false, "", nullptr},
                    StopCase{"tcp_not_reported", true, false, "", nullptr}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

} // namespace
