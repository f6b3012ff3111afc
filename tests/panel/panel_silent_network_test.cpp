// railpanel on a network that goes silent (loopback taken down in a network namespace of the
// test's own): the status label tells of a lost device within seconds, whether a set-point was
// being sent or not, and a set-point that did not get through never reaches the device later.
// The application object is made in the namespace's child process, after the fork.
#include "panel_test_support.h"

#include <checks.h>
#include <in_own_network.h>
#include <ser2net_server.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>

namespace {

using rail::sim::PtySimulator;
using rail::sim::Ser2netServer;
using rail::test::seconds_since;
using rail::test::set_loopback;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString lost_ending = "device lost: press Disconnect, then Connect";

// Waits, with the window's timer ticking, until the status label tells of a lost device;
// returns the seconds that took (a large number when it never did).
double seconds_until_lost(const PanelWindow& window, Clock::time_point since) {
    const bool told =
        QTest::qWaitFor([&] { return status_label(window)->text().endsWith(lost_ending); }, 20000);
    return told ? seconds_since(since) : 1e9;
}

struct SilenceCase {
    const char* name;
    bool rfc2217;
    double volts; // a set-point changed as the network goes silent; 0: none
};

// By name: the test's name, which CTest runs it by, must not hold the bytes of a pointer.
void PrintTo(const SilenceCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelSilentNetwork : public testing::TestWithParam<SilenceCase> {};

INSTANTIATE_TEST_SUITE_P(Ser2net, PanelSilentNetwork,
                         testing::Values(SilenceCase{"IdleRaw", false, 0},
                                         SilenceCase{"IdleRfc2217", true, 0},
                                         SilenceCase{"SettingRaw", false, 2.5},
                                         SilenceCase{"SettingRfc2217", true, 2.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PanelSilentNetwork, TheDeviceIsShownLostWithinSecondsAndNothingArrivesLate) {
    const SilenceCase c = GetParam();
    IN_OWN_NETWORK({
        // Offscreen unless told otherwise, also when run without the environment that the
        // test registration gives (as test_main does for the other window tests).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        int argc = 1;
        char name[] = "panel_silent_network_tests";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        PtySimulator sim;
        Ser2netServer server(sim.port_name());
        PanelWindow window;
        click_connect(window, c.rfc2217 ? server.rfc2217_address() : server.raw_address());
        ASSERT_EQ(connect_button(window)->text(), "Disconnect") << "not connected";
        ASSERT_TRUE(tick_timer(window)->isActive());
        QTest::qWait(2 * PanelWindow::tick_ms);
        ASSERT_EQ(status_label(window)->text(), "KZSIM 500 16 b");

        set_loopback(false);
        const auto silent = Clock::now();
        if (c.volts != 0)
            fields_of(window)[0]->setValue(c.volts); // sent on the next tick, into the silence
        // Back after the set-point's 3.5 s (it goes out on the next tick): the system would
        // send it again then. The window goes on ticking meanwhile.
        double took = 1e9;
        // Ticks for 4 s, noting when the window tells of the loss.
        [[maybe_unused]] const bool never = QTest::qWaitFor(
            [&] {
                if (took > 1e8 && status_label(window)->text().endsWith(lost_ending))
                    took = seconds_since(silent);
                return false;
            },
            4000);
        set_loopback(true);
        if (took > 1e8)
            took = seconds_until_lost(window, silent);
        QTest::qWait(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(silent + 10s - Clock::now())
                .count()));
        std::printf("[ measured ] railpanel (%s) showed the device lost %.2f s after the "
                    "network went silent\n",
                    c.name, took);
        EXPECT_LT(took, 7.0);
        EXPECT_EQ(status_label(window)->styleSheet(), "color: red");
        EXPECT_EQ(connect_button(window)->text(), "Disconnect");
        EXPECT_EQ(sim.raw(), "IDN\r") << "something reached the device late";
    });
}

} // namespace
