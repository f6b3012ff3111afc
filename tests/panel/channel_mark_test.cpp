// A failed send marks the channel's label in red within its column: the window keeps its size
// and its columns their widths, and the cause is in the label's tooltip, shown as plain text.
#include "panel_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using rail::sim::DeviceConfig;
using rail::sim::PtySimulator;

namespace {

// The geometry a user's pointer finds things at.
struct WindowGeometry {
    QSize window;
    int column1 = 0;
    int column2 = 0;
    int column3 = 0;
    bool operator==(const WindowGeometry&) const = default;
};
void PrintTo(const WindowGeometry& g, std::ostream* out) {
    *out << "{window " << g.window.width() << "x" << g.window.height() << ", columns " << g.column1
         << " " << g.column2 << " " << g.column3 << "}";
}

WindowGeometry geometry_of(const PanelWindow& window) {
    QApplication::processEvents(); // a pending layout request is carried out
    return {window.size(), layout_holding(connect_button(window))->geometry().width(),
            layout_holding(fields_of(window)[0])->geometry().width(),
            layout_holding(fields_of(window)[8])->geometry().width()};
}

struct MarkCase {
    const char* name;
    DeviceConfig device;
    bool device_gone;          // the device is gone; otherwise it garbles every answer
    std::vector<int> channels; // set to a value each, one failing tick for each
    const char* mark;          // after "ChN"
    bool whole_text_fits;      // the column is wide enough for the whole mark
};
void PrintTo(const MarkCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelChannelMark : public testing::TestWithParam<MarkCase> {};

} // namespace

TEST_P(PanelChannelMark, StaysWithinItsColumnAndTheWindowKeepsItsSize) {
    const MarkCase& c = GetParam();
    GarblingDevice device(GarblingDevice::Answers::every_line, c.device);
    PtySimulator sim(device.responder());
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop(); // the test runs each tick
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WindowGeometry before = geometry_of(window);

    if (c.device_gone)
        sim.hang_up();
    else
        device.garble();
    testing::internal::CaptureStderr();
    for (int channel : c.channels) {
        fields_of(window)[channel - 1]->setValue(1);
        window.refresh_voltage();
    }
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(geometry_of(window), before);
    for (int channel : c.channels) {
        const QLabel* label = channel_labels(window)[channel - 1];
        const QString mark = "Ch" + QString::number(channel) + c.mark;
        EXPECT_EQ(label->text(), mark);
        EXPECT_EQ(label->styleSheet(), "color: red");
        EXPECT_FALSE(label->toolTip().isEmpty());
        if (c.whole_text_fits) {
            EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(mark))
                << mark.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PanelChannelMark,
    testing::Values(
        MarkCase{"LostOn3And16", {}, true, {3, 16}, ": not sent", true},
        MarkCase{"GarbledOn3And16", {}, false, {3, 16}, ": sent?", true},
        MarkCase{"GarbledOnEveryChannel",
                 {},
                 false,
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                 ": sent?",
                 true},
        // The narrowest fields: the mark is cut short at its end, the tooltip has it whole.
        MarkCase{"WholeVoltsLost", {"KZSIM", 100000, 16, true}, true, {16}, ": not sent", false},
        MarkCase{"OneChannelSixVolts", {"KZSIM", 6, 1, true}, false, {1}, ": sent?", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelChannelMarkLockedColumn, AMarkOnALockedChannelKeepsTheWindowsSize) {
    // Channel 9 sent to a 16-channel device, then a one-channel device that is gone before the
    // zero for channel 9 can be sent.
    PtySimulator sixteen;
    PtySimulator one({"KZSIM", 6, 1, true});
    PanelWindow window;
    send_and_disconnect(window, sixteen, {{9, 250}});
    click_connect(window, one);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WindowGeometry before = geometry_of(window);

    one.hang_up();
    quiet_tick(window);

    EXPECT_EQ(channel_labels(window)[8]->text(), "Ch9: not sent");
    EXPECT_EQ(geometry_of(window), before);
}

TEST(PanelChannelMarkToolTip, ShowsAnAnswerHoldingMarkupAsPlainText) {
    // The device's identifier goes into every set-point command, and so into the message.
    GarblingDevice device(GarblingDevice::Answers::channel_3, {"<b>KZ</b>", 500, 16, false});
    device.garble();
    PtySimulator sim(device.responder());
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    fields_of(window)[2]->setValue(3);
    quiet_tick(window);

    const QString tip = channel_labels(window)[2]->toolTip();
    ASSERT_TRUE(tip.contains("\"<b>KZ</b> SET03 3.000000\"")) << tip.toStdString();
    EXPECT_EQ(hover(channel_labels(window)[2]), tip);
    EXPECT_EQ(accessible_description(channel_labels(window)[2]), tip);
}
