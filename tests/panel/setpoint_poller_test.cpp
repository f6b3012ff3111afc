// The poller on its own, over a port to the simulated device: no window, no fields.
#include "panel_test_support.h"

#include <setpoint_poller.h>

#include <QTest>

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
    EXPECT_EQ(poller.last_sent(2).delivery, Delivery::Acknowledged);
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

// Only ACK and its CR, begun after the set-point was written, acknowledge it: no answer, another
// answer, or an ACK that was waiting before the write does not. Reading on past late answers
// keeps the answers in step with their commands.
TEST_F(BarePoller, OnlyAnACKBegunAfterTheWriteAcknowledgesASetpoint) {
    sim.set_responder([](const std::string& line) {
        if (line.find(" SET01 ") != std::string::npos)
            return rail::sim::Reply{}; // no answer
        if (line.find(" SET02 ") != std::string::npos)
            return rail::sim::Reply{"\x15\r"}; // NAK
        return rail::sim::Reply{"\x06\r"};
    });
    SetpointPoller::Values values{};
    values[0] = 1;
    values[1] = 2;
    EXPECT_EQ(tick(values, 2), with_crs({"KZSIM SET01 1.000000", "KZSIM SET02 2.000000"}));
    EXPECT_EQ(poller.last_sent(0).delivery, Delivery::Unanswered);
    EXPECT_EQ(poller.last_sent(0).answer, "");
    EXPECT_EQ(poller.last_sent(0).command, "KZSIM SET01 1.000000");
    EXPECT_EQ(poller.last_sent(1).delivery, Delivery::OtherAnswer);
    EXPECT_EQ(poller.last_sent(1).answer, "\x15\r");

    // The device answers SET01 at last, before the next set-point is written.
    sim.send("\x06\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.unread_by_client() == 2; }, 3000));
    values[2] = 3;
    EXPECT_EQ(tick(values, 1), with_crs({"KZSIM SET03 3.000000"}));
    EXPECT_EQ(poller.last_sent(2).delivery, Delivery::Acknowledged);
    EXPECT_EQ(port.late_bytes(), 2u); // the late ACK was read past, not taken for this one's
    EXPECT_EQ(poller.last_sent(0).delivery, Delivery::Unanswered);

    // Within the connection a set-point not acknowledged is not repeated...
    EXPECT_EQ(tick(values, 0), "");
    // ...but on a new one, what the device holds is not known: the first tick sends it again,
    // and only it.
    port.close();
    port.open(sim.port_name());
    poller.new_connection();
    EXPECT_EQ(tick(values, 2), with_crs({"KZSIM SET01 1.000000", "KZSIM SET02 2.000000"}));
    EXPECT_EQ(tick(values, 0), "");
}

// A lone late byte before the write makes the answer begin before it: not its acknowledgement.
TEST_F(BarePoller, AnAnswerBegunBeforeTheWriteAcknowledgesNothing) {
    sim.send("\x06");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.unread_by_client() == 1; }, 3000));
    SetpointPoller::Values values{};
    values[0] = 1;
    EXPECT_EQ(tick(values, 1), with_crs({"KZSIM SET01 1.000000"}));
    EXPECT_EQ(poller.last_sent(0).delivery, Delivery::OtherAnswer);
    EXPECT_EQ(poller.last_sent(0).answer, "\x06\x06\r");
}
