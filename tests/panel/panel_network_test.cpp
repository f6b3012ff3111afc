// railpanel reaching the simulated device on another machine through a real ser2net: the
// address is typed into the port chooser.
#include "panel_test_support.h"

#include <ser2net_server.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using rail::sim::PtySimulator;
using rail::sim::Ser2netServer;

namespace {

TEST(PanelOverNetwork, ConnectsSetsTheRateSendsSetPointsAndDisconnects) {
    PtySimulator sim;                      // a 16-channel bipolar 500 V device named KZSIM
    Ser2netServer server(sim.port_name()); // its line set to 115200 baud
    const struct {
        std::string address;
        const char* baudrate;
        long line_speed; // what the device's line is set to
        double volts;
        const char* setpoint;
    } cases[] = {
        // RFC 2217: the chosen rate is set; raw: the server's rate stays.
        {server.rfc2217_address(), "9600", 9600, 150, "KZSIM SET03 150.000000"},
        {server.raw_address(), "9600", 115200, -2.5, "KZSIM SET03 -2.500000"},
    };
    PanelWindow window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        sim.clear();
        click_connect(window, c.address, c.baudrate);
        ASSERT_EQ(connect_button(window)->text(), "Disconnect") << "not connected";
        EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b");
        EXPECT_EQ(status_label(window)->styleSheet(), "color: green");
        EXPECT_EQ(line_speed(sim.port_name()), c.line_speed);

        tick_timer(window)->stop(); // the test runs the tick itself
        fields_of(window)[2]->setValue(c.volts);
        window.refresh_voltage();
        EXPECT_EQ(sim.wait_for_lines(2), (std::vector<std::string>{"IDN", c.setpoint}));

        connect_button(window)->click();
        EXPECT_EQ(connect_button(window)->text(), "Connect");
        // ser2net lets the device go a moment after the client left: let it before the next.
        QTest::qWait(300);
    }
}

TEST(PanelOverNetwork, AStoppedServerMarksTheChannelAndTheWindowStaysConnected) {
    PtySimulator sim;
    Ser2netServer server(sim.port_name());
    PanelWindow window;
    click_connect(window, server.rfc2217_address());
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    server.stop();

    fields_of(window)[0]->setValue(1.5);
    window.refresh_voltage();
    EXPECT_EQ(channel_labels(window)[0]->styleSheet(), "color: red");
    EXPECT_NE(channel_labels(window)[0]->toolTip().indexOf("Lost the connection to"), -1)
        << channel_labels(window)[0]->toolTip().toStdString();
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");
}

} // namespace
