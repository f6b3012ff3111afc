// A set-point the device does not acknowledge: the status says in red when the device stops
// answering, until a set-point is acknowledged again, and the channel's label is marked with what
// was sent and what came back, until its own set-point is acknowledged. What is sent stays as it
// was: the answers change what the window says, never what goes out.
#include "panel_test_support.h"

#include <device_model.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using rail::sim::DeviceModel;
using rail::sim::PtySimulator;
using rail::sim::Reply;

namespace {

constexpr const char* identification = "KZSIM 3000 16 b";

// A device that answers its set-points as `answer` says: ACK, nothing, or NAK.
class MoodyDevice : public testing::Test {
  protected:
    enum class Answer { Ack, Nothing, Nak };

    void SetUp() override {
        click_connect(window, sim);
        ASSERT_EQ(connect_button(window)->text(), "Disconnect");
        tick_timer(window)->stop(); // the test runs each tick
        sim.clear();
    }

    // Sets `channel` to `volts` and runs a tick.
    void set(int channel, double volts) {
        fields_of(window)[channel - 1]->setValue(volts);
        window.refresh_voltage();
    }

    QString status() const { return status_label(window)->text(); }
    QString label(int channel) const { return channel_labels(window)[channel - 1]->text(); }
    QString label_style(int channel) const {
        return channel_labels(window)[channel - 1]->styleSheet();
    }
    QLabel* label_widget(int channel) const { return channel_labels(window)[channel - 1]; }

    std::shared_ptr<std::atomic<Answer>> answer =
        std::make_shared<std::atomic<Answer>>(Answer::Ack);
    PtySimulator sim{[answer = answer, model = std::make_shared<DeviceModel>(
                                           rail::sim::DeviceConfig{"KZSIM", 3000, 16, false})](
                         const std::string& line) {
        if (line.find(" SET") == std::string::npos || *answer == Answer::Ack)
            return model->respond(line);
        return *answer == Answer::Nothing ? Reply{} : Reply{"\x15\r"};
    }};
    PanelWindow window;
};

} // namespace

TEST_F(MoodyDevice, NoAnswerIsShownUntilASetpointIsAcknowledgedAndTheChannelUntilItsOwnIs) {
    ASSERT_EQ(status(), identification);
    *answer = Answer::Nothing;
    testing::internal::CaptureStderr();
    set(3, 150);
    set(3, 150); // not repeated on this connection
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim.raw(), with_crs({"KZSIM SET03 150.000000"}));

    const QRegularExpression not_answering(
        QString(identification) + "\nhas not answered since \\d\\d:\\d\\d:\\d\\d: set-points may "
                                  "be applied late or not at all");
    EXPECT_TRUE(not_answering.match(status()).hasMatch()) << status().toStdString();
    EXPECT_EQ(status_label(window)->styleSheet(), "color: red");
    EXPECT_EQ(label(3), "Ch3: sent?");
    EXPECT_EQ(label_style(3), "color: red");
    const QString tip = hover(label_widget(3));
    EXPECT_TRUE(tip.startsWith("Sent \"KZSIM SET03 150.000000\" to channel 3 at "))
        << tip.toStdString();
    EXPECT_TRUE(tip.endsWith("but the device did not answer within 0.3 s, so it may apply the "
                             "set-point late or not at all."))
        << tip.toStdString();
    EXPECT_EQ(accessible_description(label_widget(3)), tip);
    EXPECT_NE(errors.find("KZSIM SET03 150.000000"), std::string::npos) << errors;

    // The device wakes up: its late ACK for channel 3 acknowledges nothing that came after.
    *answer = Answer::Ack;
    sim.send("\x06\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.unread_by_client() == 2; }, 3000));
    set(1, 5);
    EXPECT_EQ(status(), identification);
    EXPECT_EQ(status_label(window)->styleSheet(), "color: green");
    EXPECT_EQ(label(1), "Ch1");
    EXPECT_EQ(label(3), "Ch3: sent?"); // only its own acknowledgement clears it

    set(3, 160);
    EXPECT_EQ(label(3), "Ch3");
    EXPECT_EQ(label_style(3), "");
    EXPECT_EQ(hover(label_widget(3)), "");
    EXPECT_EQ(sim.raw(), with_crs({"KZSIM SET03 150.000000", "KZSIM SET01 5.000000",
                                   "KZSIM SET03 160.000000"}));
}

TEST_F(MoodyDevice, AnotherAnswerMarksTheChannelWithWhatCameBack) {
    *answer = Answer::Nak;
    testing::internal::CaptureStderr();
    set(2, -7.5);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status(), identification); // the device answers
    EXPECT_EQ(label(2), "Ch2: sent?");
    EXPECT_EQ(label_style(2), "color: red");
    const QString tip = hover(label_widget(2));
    EXPECT_TRUE(tip.startsWith("Sent \"KZSIM SET02 -7.500000\" to channel 2 at "))
        << tip.toStdString();
    EXPECT_TRUE(tip.endsWith("but the device answered \"<NAK>\" instead of <ACK>, so it may or "
                             "may not have taken the set-point."))
        << tip.toStdString();
    EXPECT_EQ(accessible_description(label_widget(2)), tip);
}
