// The poller on its own, over a port to the simulated device: no window, no fields.
#include "panel_test_support.h"

#include <setpoint_poller.h>

#include <gtest/gtest.h>

using rail::sim::PtySimulator;

namespace {

constexpr const char* identification = "KZSIM 500 16 b";

class BarePoller : public testing::Test {
  protected:
    void SetUp() override { port.open(sim.port_name()); }

    // Runs one tick over `values`; returns the bytes the device received, once `lines` came.
    std::string tick(const SetpointPoller::Values& values, std::size_t lines) {
        sim.clear();
        report = poller.refresh_voltage(values, identification, [this] { ++exchanges_begun; });
        sim.wait_for_lines(lines);
        return sim.raw();
    }

    PtySimulator sim;
    rail::SerialPort port;
    SetpointPoller poller{port};
    TickReport report;
    int exchanges_begun = 0;
};

} // namespace

TEST_F(BarePoller, SendsEachChangedChannelOnceAndRemembersItAcrossConnections) {
    SetpointPoller::Values values{};
    EXPECT_EQ(tick(values, 0), "");
    EXPECT_EQ(exchanges_begun, 0); // no busy cursor when nothing goes out

    values[2] = 150;
    values[15] = -0.1 - 0.2; // six significant digits: -0.3
    EXPECT_EQ(tick(values, 2), with_crs({"KZSIM SET03 150.000000", "KZSIM SET16 -0.300000"}));
    EXPECT_EQ(exchanges_begun, 1);
    EXPECT_EQ(report.delivered, (std::vector<int>{2, 15}));
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(poller.last_sent(2).volts, 150);
    EXPECT_EQ(poller.last_sent(15).volts, -0.3);
    EXPECT_EQ(poller.last_sent(2).delivery, Delivery::Sent);
    EXPECT_EQ(tick(values, 0), "");

    // A new connection changes nothing of what was sent: the zeros go out.
    port.close();
    port.open(sim.port_name());
    EXPECT_EQ(tick({}, 2), with_crs({"KZSIM SET03 0.000000", "KZSIM SET16 0.000000"}));
}

TEST_F(BarePoller, AFailedSendEndsTheTickAndIsNotRepeated) {
    SetpointPoller::Values values{};
    values[0] = 1;
    values[1] = 2;
    port.close(); // the query finds nothing open
    testing::internal::CaptureStderr();
    sim.clear();
    report = poller.refresh_voltage(values, identification);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the window reports, not the poller
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->index, 0);
    EXPECT_FALSE(report.failure->sent);
    EXPECT_NE(report.failure->message.find("Could not send \"KZSIM SET01 1.000000\" to channel 1"),
              std::string::npos)
        << report.failure->message;
    EXPECT_EQ(poller.last_sent(0).delivery, Delivery::NotSent);
    EXPECT_EQ(poller.last_sent(1).volts, 0); // channel 2 waits for the next tick

    port.open(sim.port_name());
    EXPECT_EQ(tick(values, 1), with_crs({"KZSIM SET02 2.000000"}));
}
