// After Disconnect every field reads 0 while the device may still hold what was sent: the
// field and label of each such channel say so in their tooltip, which screen readers read as
// the description, until a Connect succeeds.
#include "panel_test_support.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <utility>

using rail::sim::DeviceConfig;
using rail::sim::PtySimulator;

namespace {

// The end of the tooltip of a channel the device may still hold a set-point on.
const QString zero_on_connect =
    " Disconnect sends nothing. The next Connect sends 0 V to this channel.";

QString sent(const QString& volts) {
    return "Last set-point sent: " + volts +
           " V (acknowledged). The device may still hold it:" + zero_on_connect;
}

// What a user and a screen reader learn about channel `index` (0-based) while disconnected.
struct ChannelNote {
    QString field_tip;
    QString label_tip;
    QString field_description;
    QString label_description;
    bool operator==(const ChannelNote&) const = default;
};
void PrintTo(const ChannelNote& note, std::ostream* out) {
    *out << "{field \"" << note.field_tip.toStdString() << "\", label \""
         << note.label_tip.toStdString() << "\", read as \"" << note.field_description.toStdString()
         << "\" and \"" << note.label_description.toStdString() << "\"}";
}

ChannelNote note_of(const PanelWindow& window, int index) {
    return {fields_of(window)[index]->toolTip(), channel_labels(window)[index]->toolTip(),
            accessible_description(fields_of(window)[index]),
            accessible_description(channel_labels(window)[index])};
}

ChannelNote expected_note(const QString& text) {
    return {text, text, text, text};
}

// Every channel's note: `expected` for the channels named there (1-based), none elsewhere.
void expect_notes(const PanelWindow& window, const std::map<int, QString>& expected) {
    for (int channel = 1; channel <= PanelWindow::channel_count; ++channel) {
        SCOPED_TRACE("Ch" + std::to_string(channel));
        const auto it = expected.find(channel);
        EXPECT_EQ(note_of(window, channel - 1),
                  expected_note(it == expected.end() ? QString() : it->second));
    }
}

// Set-points sent in turn, each step followed by a tick; then the tooltips after Disconnect.
struct RememberedCase {
    const char* name;
    DeviceConfig device;
    std::vector<std::vector<std::pair<int, double>>> steps; // channel, volts
    std::map<int, QString> notes;                           // channel, tooltip
};
void PrintTo(const RememberedCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelRememberedSetpoints : public testing::TestWithParam<RememberedCase> {};

} // namespace

TEST_P(PanelRememberedSetpoints, AreToldAfterDisconnectUntilAConnectSucceeds) {
    const RememberedCase& c = GetParam();
    PtySimulator sim(c.device);
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop(); // the test runs each tick
    for (const auto& step : c.steps) {
        for (const auto& [channel, volts] : step)
            fields_of(window)[channel - 1]->setValue(volts);
        window.refresh_voltage();
    }
    expect_notes(window, {}); // nothing while connected

    connect_button(window)->click();
    ASSERT_EQ(connect_button(window)->text(), "Connect");
    for (const CustomSpinBox* field : fields_of(window))
        EXPECT_EQ(field->value(), 0.0); // the fields still read 0
    expect_notes(window, c.notes);
    for (const auto& [channel, text] : c.notes) {
        EXPECT_EQ(hover(fields_of(window)[channel - 1]), text);
        EXPECT_EQ(hover(channel_labels(window)[channel - 1]), text);
    }

    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    expect_notes(window, {});
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PanelRememberedSetpoints,
    testing::Values(
        // The scene of the report: five outputs left live on a 5 kV device.
        RememberedCase{"KiloVolts",
                       {"KZSIM", 5000, 16, false},
                       {{{1, 3900}, {2, 6}, {3, -1}, {4, 600}, {5, 250}}},
                       {{1, sent("3900.00")},
                        {2, sent("6.00")},
                        {3, sent("-1.00")},
                        {4, sent("600.00")},
                        {5, sent("250.00")}}},
        RememberedCase{
            "SixVoltsUnipolar", {"KZSIM", 6, 1, true}, {{{1, 1.23456}}}, {{1, sent("1.23456")}}},
        RememberedCase{
            "WholeVolts", {"KZSIM", 100000, 16, false}, {{{16, -12345}}}, {{16, sent("-12345")}}},
        // A channel set back to 0 holds 0 as far as the panel knows.
        RememberedCase{"BackToZero",
                       {"KZSIM", 500, 16, false},
                       {{{1, 12.5}, {2, 3}}, {{1, 0}}},
                       {{2, sent("3.000")}}},
        RememberedCase{"NothingSent", {"KZSIM", 500, 16, false}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelRememberedSetpoint, IsShownOnADisabledFieldToo) {
    PtySimulator sim;
    PanelWindow window;
    send_and_disconnect(window, sim, {{7, -42.5}});

    fields_of(window)[6]->setEnabled(false);
    EXPECT_EQ(hover(fields_of(window)[6]), sent("-42.500"));
    EXPECT_EQ(accessible_description(fields_of(window)[6]), sent("-42.500"));
}

TEST(PanelRememberedSetpoint, AValueSentToAnEarlierDeviceKeepsItsDigits) {
    PtySimulator volts500;
    PtySimulator kilovolts({"KZSIM", 5000, 8, false});
    PanelWindow window;
    send_and_disconnect(window, volts500, {{1, 1.234}, {9, -0.125}});

    // Connected and released again before a tick could send the zeros.
    click_connect(window, kilovolts);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    connect_button(window)->click();

    // Two decimals would show 1.23 V and -0.13 V: the values keep what makes them exact.
    expect_notes(window, {{1, sent("1.234")}, {9, sent("-0.125")}});
}

// A set-point whose exchange failed: the tooltip says what is known, also for a 0 that may not
// have arrived, which otherwise would look like a channel that is off. The first tick of the
// next connection sends it again, so that the device ends at the 0 V the field shows.
struct FailedSend {
    double volts;
    enum Reaction { Answered, GarbledAnswer, HungUpBefore } reaction;
};

struct FailedCase {
    const char* name;
    std::vector<FailedSend> sends;            // to channel 3, one tick each
    QString note;                             // its tooltip after Disconnect
    std::vector<std::string> sent_on_connect; // by the first tick of the next connection
};
void PrintTo(const FailedCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelRememberedFailedSend : public testing::TestWithParam<FailedCase> {};

TEST_P(PanelRememberedFailedSend, TellsWhatTheDeviceMayHold) {
    GarblingDevice device;
    PtySimulator sim(device.responder());
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    testing::internal::CaptureStderr();
    for (const FailedSend& send : GetParam().sends) {
        device.garble(send.reaction == FailedSend::GarbledAnswer ? GarblingDevice::every_one : 0);
        if (send.reaction == FailedSend::HungUpBefore)
            sim.hang_up();
        fields_of(window)[2]->setValue(send.volts);
        window.refresh_voltage();
    }
    testing::internal::GetCapturedStderr();

    connect_button(window)->click();
    ASSERT_EQ(connect_button(window)->text(), "Connect");
    expect_notes(window, {{3, GetParam().note}});

    // The device plugged in again (on a new port, as after a hang-up).
    PtySimulator replugged;
    click_connect(window, replugged);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    // A line more is waited for, so that one sent by mistake shows.
    EXPECT_EQ(
        tick(window, replugged, GetParam().sent_on_connect.size(), std::chrono::milliseconds(500)),
        with_crs(GetParam().sent_on_connect));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PanelRememberedFailedSend,
    testing::Values(
        FailedCase{"AnswerFailed",
                   {{100, FailedSend::GarbledAnswer}},
                   "Last set-point sent: 100.000 V (its answer failed). The device may still "
                   "hold it:" +
                       zero_on_connect,
                   {"KZSIM SET03 0.000000"}},
        FailedCase{"AnswerToZeroFailed",
                   {{100, FailedSend::Answered}, {0, FailedSend::GarbledAnswer}},
                   "Last set-point sent: 0.000 V (its answer failed). The device may still hold "
                   "an earlier set-point:" +
                       zero_on_connect,
                   {"KZSIM SET03 0.000000"}},
        FailedCase{"NotSent",
                   {{100, FailedSend::Answered}, {200, FailedSend::HungUpBefore}},
                   "Last set-point 200.000 V was not sent. The device may still hold an earlier "
                   "set-point:" +
                       zero_on_connect,
                   {"KZSIM SET03 0.000000"}},
        FailedCase{"ZeroNotSent",
                   {{100, FailedSend::Answered}, {0, FailedSend::HungUpBefore}},
                   "Last set-point 0.000 V was not sent. The device may still hold an earlier "
                   "set-point:" +
                       zero_on_connect,
                   {"KZSIM SET03 0.000000"}},
        FailedCase{"FailedThenSent",
                   {{100, FailedSend::GarbledAnswer}, {0, FailedSend::Answered}},
                   QString(),
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });
