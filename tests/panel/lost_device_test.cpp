// A device that disappears while connected, with no value changed: the status label says so
// within a second, over a pseudo-terminal and through ser2net, and nothing is sent for it.
#include "panel_test_support.h"

#include <checks.h>
#include <ser2net_server.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::sim::Ser2netServer;
using rail::test::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

const QString lost_ending = "device lost: press Disconnect, then Connect";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// What the window shows of a lost device, besides the status label's text.
void expect_still_connected(const PanelWindow& window) {
    EXPECT_EQ(status_label(window)->styleSheet(), "color: red");
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");
    EXPECT_TRUE(tick_timer(window)->isActive());
    EXPECT_FALSE(port_chooser(window)->isEnabled());
    EXPECT_FALSE(baudrate_chooser(window)->isEnabled());
}

// Waits, with the window's timer ticking, until the status label tells of a lost device;
// returns the seconds that took (a large number when it never did).
double seconds_until_lost(const PanelWindow& window, Clock::time_point since) {
    const bool told =
        QTest::qWaitFor([&] { return status_label(window)->text().endsWith(lost_ending); }, 5000);
    return told ? seconds_since(since) : 1e9;
}

} // namespace

TEST(PanelLostDevice, AHungUpPortIsShownWithinASecondWithNothingSent) {
    PtySimulator sim;
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    ASSERT_TRUE(tick_timer(window)->isActive());
    QTest::qWait(2 * PanelWindow::tick_ms); // ticks with nothing to send and nothing lost
    ASSERT_EQ(status_label(window)->text(), "KZSIM 500 16 b");

    testing::internal::CaptureStderr();
    const auto lost = Clock::now();
    sim.hang_up();
    const double took = seconds_until_lost(window, lost);
    QTest::qWait(2 * PanelWindow::tick_ms); // later ticks do not say it again
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_LT(took, 1.0);
    EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b\n" + lost_ending);
    expect_still_connected(window);
    EXPECT_EQ(sim.raw(), "IDN\r") << "a tick sent something although no value changed";
    EXPECT_NE(errors.find(sim.port_name()), std::string::npos) << errors;
    EXPECT_EQ(occurrences(errors, "Press Disconnect"), 1u) << errors;

    // Disconnect behaves as always.
    connect_button(window)->click();
    EXPECT_EQ(connect_button(window)->text(), "Connect");
    EXPECT_EQ(status_label(window)->text(), "Disconnected");
    EXPECT_EQ(status_label(window)->styleSheet(), "color: red");
    EXPECT_FALSE(window.session().port_open());
    EXPECT_FALSE(tick_timer(window)->isActive());
}

TEST(PanelLostDevice, AValueForAGoneDeviceMarksItsChannelAndTheStatus) {
    PtySimulator sim;
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop(); // the test runs each tick

    sim.hang_up();
    fields_of(window)[1]->setValue(20);
    quiet_tick(window);

    EXPECT_EQ(channel_labels(window)[1]->text(), "Ch2: not sent");
    EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b\n" + lost_ending);
    EXPECT_EQ(status_label(window)->styleSheet(), "color: red");
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");
}

TEST(PanelLostDevice, ReconnectingShowsTheIdentificationInGreenAgain) {
    PtySimulator first;
    PanelWindow window;
    click_connect(window, first);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    first.hang_up();
    quiet_tick(window);
    ASSERT_TRUE(status_label(window)->text().endsWith(lost_ending));

    connect_button(window)->click(); // Disconnect
    PtySimulator second;
    click_connect(window, second);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    window.refresh_voltage();
    EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b");
    EXPECT_EQ(status_label(window)->styleSheet(), "color: green");

    // A second loss is told again.
    second.hang_up();
    const std::string errors = quiet_tick(window);
    EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b\n" + lost_ending);
    EXPECT_NE(errors.find(second.port_name()), std::string::npos) << errors;
}

// Over the network: ser2net stops, or the device behind it disappears.
struct NetworkLossCase {
    const char* name;
    Ser2netServer::Protocol protocol;
    bool server_stops; // otherwise the device behind the running ser2net hangs up
};
void PrintTo(const NetworkLossCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelLostDeviceOverNetwork : public testing::TestWithParam<NetworkLossCase> {};

TEST_P(PanelLostDeviceOverNetwork, IsShownWithinASecondWithNothingSent) {
    const NetworkLossCase& loss = GetParam();
    PtySimulator sim;
    Ser2netServer server(sim.port_name());
    PanelWindow window;
    click_connect(window, server.address(loss.protocol));
    ASSERT_EQ(connect_button(window)->text(), "Disconnect") << server.log();
    QTest::qWait(2 * PanelWindow::tick_ms);
    ASSERT_EQ(status_label(window)->text(), "KZSIM 500 16 b");

    testing::internal::CaptureStderr();
    const auto lost = Clock::now();
    if (loss.server_stops)
        server.stop();
    else
        sim.hang_up();
    const double took = seconds_until_lost(window, lost);
    testing::internal::GetCapturedStderr();

    EXPECT_LT(took, 1.0) << server.log();
    EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b\n" + lost_ending);
    expect_still_connected(window);
    EXPECT_EQ(sim.raw(), "IDN\r");
    connect_button(window)->click();
    EXPECT_EQ(connect_button(window)->text(), "Connect");
    EXPECT_FALSE(window.session().port_open());
}

INSTANTIATE_TEST_SUITE_P(
    Losses, PanelLostDeviceOverNetwork,
    testing::Values(NetworkLossCase{"Rfc2217ServerStops", Ser2netServer::Protocol::Rfc2217, true},
                    NetworkLossCase{"RawServerStops", Ser2netServer::Protocol::Raw, true},
                    NetworkLossCase{"Rfc2217DeviceHangsUp", Ser2netServer::Protocol::Rfc2217,
                                    false},
                    NetworkLossCase{"RawDeviceHangsUp", Ser2netServer::Protocol::Raw, false}),
    [](const auto& info) { return std::string(info.param.name); });

// However long the identification, the end of the status text stays in view, and the window
// stays on the screen.
struct LostIdentificationCase {
    const char* name;
    std::string answer;
};
void PrintTo(const LostIdentificationCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelLostDeviceStatus : public testing::TestWithParam<LostIdentificationCase> {};

TEST_P(PanelLostDeviceStatus, KeepsTheEndingInView) {
    const std::string& answer = GetParam().answer;
    PtySimulator sim(answering(answer));
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    sim.hang_up();
    quiet_tick(window);
    QApplication::processEvents(); // the layout takes the new text

    EXPECT_EQ(status_label(window)->text().toStdString(),
              answer + "\n" + lost_ending.toStdString());
    // The ending may be broken into lines, but is shown whole.
    const QString shown = status_label(window)->shownText();
    EXPECT_TRUE(QString(shown).replace('\n', ' ').endsWith(" " + lost_ending))
        << shown.toStdString();
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_LE(window.frameGeometry().width(), screen.width());
    EXPECT_LE(window.frameGeometry().height(), screen.height());
}

INSTANTIATE_TEST_SUITE_P(
    Identifications, PanelLostDeviceStatus,
    testing::Values(
        LostIdentificationCase{"Short", "KZSIM 500 16 b"},
        LostIdentificationCase{"OneKilobyteWord", "KZ" + std::string(1000, 'X') + " 500 16 b"},
        LostIdentificationCase{"ManyLines", "KZSIM" + std::string(200, '\n') + "500 16 b"}),
    [](const auto& info) { return std::string(info.param.name); });
