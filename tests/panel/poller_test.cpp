// The tick: which set-points reach the device, and what a failed send does.
#include "panel_test_support.h"

#include <device_model.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

using rail::sim::DeviceConfig;
using rail::sim::PtySimulator;
using rail::sim::Reply;

namespace {

// A window connected to the simulator, its timer stopped so that the test runs each tick.
class PollerTest : public testing::Test {
  protected:
    explicit PollerTest(DeviceConfig config = {}) : sim(std::move(config)) {}

    void SetUp() override {
        click_connect(window, sim);
        ASSERT_EQ(connect_button(window)->text(), "Disconnect");
        tick_timer(window)->stop();
        sim.clear();
    }

    void set(int channel, double volts) { fields_of(window)[channel - 1]->setValue(volts); }

    PtySimulator sim;
    PanelWindow window;
};

struct Step {
    std::vector<std::pair<int, double>> values; // channel, volts, set in this order
    std::vector<std::string> sent;              // what the tick must send then
};

struct TickCase {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const TickCase& c, std::ostream* out) {
    *out << c.name;
}

class PollerTicks : public PollerTest, public testing::WithParamInterface<TickCase> {};

} // namespace

TEST_P(PollerTicks, SendOneCommandPerChangedChannelAndNothingElse) {
    int number = 0;
    for (const Step& step : GetParam().steps) {
        for (const auto& [channel, volts] : step.values)
            set(channel, volts);
        EXPECT_EQ(tick(window, sim, step.sent.size()), with_crs(step.sent)) << "tick " << ++number;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PollerTicks,
    testing::Values(
        TickCase{"NothingChangedSinceStart", {{{}, {}}, {{}, {}}}},
        TickCase{"OneChannel", {{{{3, 150}}, {"KZSIM SET03 150.000000"}}, {{}, {}}}},
        TickCase{"SeveralChannelsGoOutInChannelOrder",
                 {{{{16, -499.999}, {1, 0.001}, {8, 250}},
                   {"KZSIM SET01 0.001000", "KZSIM SET08 250.000000", "KZSIM SET16 -499.999000"}},
                  {{}, {}}}},
        TickCase{"OnlyTheLastValueBeforeATickIsSent",
                 {{{{3, 10}, {3, 100}, {3, 150}}, {"KZSIM SET03 150.000000"}}}},
        TickCase{"AChangeUndoneWithinATickSendsNothing",
                 {{{{3, 150}}, {"KZSIM SET03 150.000000"}}, {{{3, 200}, {3, 150}}, {}}}},
        TickCase{"BackToZero",
                 {{{{5, -20}}, {"KZSIM SET05 -20.000000"}}, {{{5, 0}}, {"KZSIM SET05 0.000000"}}}},
        TickCase{"MinusZeroIsZero",
                 {{{{2, -0.0}}, {}},
                  {{{2, 5}}, {"KZSIM SET02 5.000000"}},
                  {{{2, -0.0}}, {"KZSIM SET02 0.000000"}},
                  {{{2, 0.0}}, {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollerTest, ZerosGoToEveryChannelThatWasNonZeroAfterAReconnect) {
    set(1, 10);
    set(9, 2.5);
    set(16, -3);
    tick(window, sim, 3);
    connect_button(window)->click(); // disconnect: the fields drop to 0, last_voltage stays
    connect_button(window)->click();
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();

    EXPECT_EQ(tick(window, sim, 3),
              with_crs({"KZSIM SET01 0.000000", "KZSIM SET09 0.000000", "KZSIM SET16 0.000000"}));
    EXPECT_EQ(tick(window, sim, 0), "");
}

TEST_F(PollerTest, AnEightChannelDeviceAfterASixteenChannelOneGetsZerosOnChannels9To16) {
    set(2, 1);
    for (int channel = 9; channel <= 16; ++channel)
        set(channel, channel);
    tick(window, sim, 9);
    connect_button(window)->click();
    sim.clear();

    PtySimulator small(DeviceConfig{"KZ8", 3000, 8, true});
    click_connect(window, small);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();

    std::vector<std::string> expected{"KZ8 SET02 0.000000"};
    for (int channel = 9; channel <= 16; ++channel)
        expected.push_back((channel < 10 ? "KZ8 SET0" : "KZ8 SET") + std::to_string(channel) +
                           " 0.000000");
    EXPECT_EQ(tick(window, small, expected.size()), with_crs(expected));
    EXPECT_EQ(sim.raw(), ""); // the first device is no longer talked to
}

TEST_F(PollerTest, TheRunningTimerSendsAChangeOnceAndThenNothing) {
    // Ticks are counted rather than timed, so a loaded machine only makes the test slower.
    QSignalSpy ticks(&*tick_timer(window), &QTimer::timeout);
    tick_timer(window)->start(PanelWindow::tick_ms);
    set(2, 7.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sim.lines().empty(); }, 10000));
    const qsizetype after_send = ticks.count();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= after_send + 2; }, 10000));
    EXPECT_EQ(sim.raw(), "KZSIM SET02 7.500000\r"); // two more ticks had nothing new to send
}

// Below 0.1 V full scale the field would need a seventh decimal for six significant digits; the
// command carries six, so the field shows six and the device gets exactly what it shows.
TEST(PollerSmallFullScale, TheDeviceGetsTheValueTheFieldShows) {
    PtySimulator sim(DeviceConfig{"KZMV", 0.05, 2, false});
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    CustomSpinBox* field = fields_of(window)[0];
    field->setValue(0.0073008);
    EXPECT_EQ(field->text().toStdString(), "0.007301V");
    EXPECT_EQ(tick(window, sim, 1), "KZMV SET01 0.007301\r");

    // The smallest step is 1 uV, and each one sends a new value.
    field->setValue(0.0000004);
    EXPECT_EQ(field->text().toStdString(), "0.000000V");
    field->setExponent(-6); // the cursor behind the last decimal
    field->stepBy(1);
    EXPECT_EQ(field->text().toStdString(), "0.000001V");
    EXPECT_EQ(tick(window, sim, 1), "KZMV SET01 0.000001\r");
}

struct FailureCase {
    const char* name;
    Reply reply;       // the device's reaction to the first set-point for channel 3
    const char* label; // what channel 3's label then says
    const char* cause; // what its tooltip then says, among the rest
    bool device_survives;
};
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// What a user sees of a channel's label.
struct LabelLook {
    std::string text;
    std::string style;
    bool has_tooltip = false;
    bool operator==(const LabelLook&) const = default;
};
void PrintTo(const LabelLook& look, std::ostream* out) {
    *out << "{\"" << look.text << "\" (" << look.style << ")"
         << (look.has_tooltip ? " with tooltip" : "") << "}";
}

LabelLook failure_mark(const char* text) {
    return {text, "color: red", true};
}

class PollerFailure : public testing::TestWithParam<FailureCase> {
  protected:
    void SetUp() override {
        device.garble(1);
        click_connect(window, sim);
        ASSERT_EQ(connect_button(window)->text(), "Disconnect");
        tick_timer(window)->stop();
        for (int channel = 1; channel <= 5; ++channel)
            fields_of(window)[channel - 1]->setValue(channel);
    }

    // How long a tick's bytes are waited for beyond the lines it should send. After a garbled
    // answer the rest of it is read as the next answer, so a send can return before the
    // simulator has read the command.
    static constexpr std::chrono::milliseconds nothing_more{50};

    LabelLook label(int channel) const {
        const QLabel* label = channel_labels(window)[channel - 1];
        return {label->text().toStdString(), label->styleSheet().toStdString(),
                !label->toolTip().isEmpty()};
    }

    QString tooltip(int channel) const { return channel_labels(window)[channel - 1]->toolTip(); }

    static LabelLook plain(int channel) { return {"Ch" + std::to_string(channel), "", false}; }

    // A correct device that reacts to the first set-point for channel 3 as the case says.
    GarblingDevice device{GarblingDevice::Answers::channel_3, {}, GetParam().reply};
    PtySimulator sim{device.responder()};
    PanelWindow window;
};

TEST_P(PollerFailure, EndsTheTickAtThatChannelShowsItAndDoesNotRepeatIt) {
    const FailureCase& failure = GetParam();
    testing::internal::CaptureStderr();
    const std::string first = tick(window, sim, 3, nothing_more);
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(first,
              with_crs({"KZSIM SET01 1.000000", "KZSIM SET02 2.000000", "KZSIM SET03 3.000000"}));
    EXPECT_EQ(label(3), failure_mark(failure.label));
    EXPECT_TRUE(tooltip(3).contains(failure.cause)) << tooltip(3).toStdString();
    EXPECT_EQ(label(2), plain(2));
    EXPECT_NE(errors.find("Sent \"KZSIM SET03 3.000000\" to channel 3, but its answer failed"),
              std::string::npos)
        << errors;
    EXPECT_EQ(connect_button(window)->text(), "Disconnect"); // still connected

    if (failure.device_survives) {
        // Later channels go out on the next tick; channel 3 waits for a change.
        EXPECT_EQ(tick(window, sim, 2, nothing_more),
                  with_crs({"KZSIM SET04 4.000000", "KZSIM SET05 5.000000"}));
        EXPECT_EQ(tick(window, sim, 0, nothing_more), "");
        EXPECT_EQ(label(3), failure_mark(failure.label));
        fields_of(window)[2]->setValue(30);
        EXPECT_EQ(tick(window, sim, 1, nothing_more), "KZSIM SET03 30.000000\r");
        EXPECT_EQ(label(3), plain(3));
    } else {
        // The device is gone: the next tick skips channel 3 and cannot write channel 4.
        const std::string later = quiet_tick(window);
        EXPECT_NE(later.find("Could not send \"KZSIM SET04 4.000000\" to channel 4"),
                  std::string::npos)
            << later;
        EXPECT_EQ(label(3), failure_mark(failure.label));
        EXPECT_EQ(label(4), failure_mark("Ch4: not sent"));
        EXPECT_TRUE(tooltip(4).contains("Lost the device")) << tooltip(4).toStdString();
        EXPECT_EQ(label(5), plain(5));
    }
}

TEST_P(PollerFailure, DisconnectClearsEveryMark) {
    quiet_tick(window);
    if (!GetParam().device_survives)
        quiet_tick(window); // channel 4 fails too
    ASSERT_EQ(label(3), failure_mark(GetParam().label));

    connect_button(window)->click();
    ASSERT_EQ(connect_button(window)->text(), "Connect");
    for (int channel = 1; channel <= PanelWindow::channel_count; ++channel) {
        // What remains is what the device may still hold, not the failure.
        const LabelLook look = label(channel);
        EXPECT_EQ(look.text, plain(channel).text);
        EXPECT_EQ(look.style, "");
        EXPECT_FALSE(tooltip(channel).contains("\"KZSIM SET")) << tooltip(channel).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, PollerFailure,
                         testing::Values(FailureCase{"ByteAboveAscii", Reply{"\xB5\r"},
                                                     "Ch3: sent?", "Received the byte 0xB5", true},
                                         FailureCase{"HangUpWhileReading", Reply{"", {}, true},
                                                     "Ch3: sent?", "Lost the device", false}),
                         [](const auto& info) { return std::string(info.param.name); });
