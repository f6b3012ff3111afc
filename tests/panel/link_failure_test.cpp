// The window when the port chooser holds a name no port can have, and when the device stops
// taking data while connected.
#include "panel_test_support.h"

#include <cancel_after.h>
#include <checks.h>
#include <stalled_device.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using rail::sim::PtySimulator;
using rail::test::CancelAfter;
using rail::test::seconds_since;
using rail::test::StalledDevice;
using Clock = std::chrono::steady_clock;

TEST(PanelLinkFailure, APortNameHoldingANulOpensNothingAndSendsNothing) {
    PtySimulator sim; // the system would open the name up to the NUL: this device
    PanelWindow window;
    const WindowLook before = look_of(window);
    QString name = QString::fromStdString(sim.port_name());
    name += QChar(u'\0');
    name += "garbage";
    port_chooser(window)->setEditText(name);
    ASSERT_EQ(port_chooser(window)->currentText(), name) << "the chooser dropped the NUL";

    testing::internal::CaptureStderr();
    connect_button(window)->click();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find("NUL"), std::string::npos) << errors;
    EXPECT_EQ(look_of(window), before);
    EXPECT_FALSE(window.session().port_open());
    EXPECT_EQ(sim.raw(), "");
}

TEST(PanelLinkFailure, ADeviceThatStopsTakingDataMarksTheChannelAndTheWindowStaysResponsive) {
    StalledDevice device("KZSIM 500 16 b");
    PanelWindow window;
    // A write without a time limit would hang the test: after 10 s this ends it instead.
    const CancelAfter watchdog(window.port(), std::chrono::seconds(10));
    click_connect(window, device.port_name());
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    ASSERT_TRUE(device.answered());
    ASSERT_GT(device.fill(), 0u);
    ASSERT_TRUE(tick_timer(window)->isActive());

    // The ticks run in the event loop, as in the program.
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    fields_of(window)[2]->setValue(150);
    const bool marked = QTest::qWaitFor(
        [&] { return channel_labels(window)[2]->toolTip().contains("does not take"); }, 10000);
    const double took = seconds_since(start);
    const QString label = channel_labels(window)[2]->text();
    // The window takes input again: a click on the button disconnects.
    QTest::mouseClick(connect_button(window), Qt::LeftButton);
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(marked) << label.toStdString();
    EXPECT_EQ(label.toStdString(), "Ch3: not sent");
    EXPECT_GE(took, 1.0) << "the write's time limit was not waited for";
    EXPECT_LT(took, 5.0);
    EXPECT_NE(errors.find(device.port_name()), std::string::npos) << errors;
    EXPECT_NE(errors.find("does not take data"), std::string::npos) << errors;
    EXPECT_EQ(connect_button(window)->text(), "Connect");
    EXPECT_FALSE(window.session().port_open());
    EXPECT_TRUE(device.takes_data()) << "the close kept the output the device never took";
}

// Part of a set-point that did not go out whole may wait at the device without its CR; a next
// command would be read as its end. Nothing more goes out on that connection, while the window
// stays connected and ticking and says what to do.
TEST(PanelLinkFailure, AfterACutSetpointNothingMoreIsSentOnThatConnection) {
    std::optional<StalledDevice> device(std::in_place, "KZSIM 500 16 b");
    PanelWindow window;
    const CancelAfter watchdog(window.port(), std::chrono::seconds(10));
    click_connect(window, device->port_name());
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    ASSERT_GT(device->fill(), 0u);

    testing::internal::CaptureStderr();
    fields_of(window)[2]->setValue(150);
    const bool marked = QTest::qWaitFor(
        [&] { return channel_labels(window)[2]->toolTip().contains("does not take"); }, 10000);
    ASSERT_TRUE(marked);
    const QString status = status_label(window)->text();
    EXPECT_TRUE(status.contains("may hold part of a command")) << status.toStdString();
    EXPECT_TRUE(status.contains("Check its set-points, then press Disconnect and Connect"))
        << status.toStdString();
    EXPECT_EQ(status_label(window)->styleSheet().toStdString(), "color: red");

    // The device takes data again: still nothing goes out on this connection, tick after tick.
    device->drain();
    ASSERT_TRUE(device->takes_data());
    device->drain();
    fields_of(window)[3]->setValue(4);
    fields_of(window)[2]->setValue(30);
    QSignalSpy ticks(&*tick_timer(window), &QTimer::timeout);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 10000));
    EXPECT_EQ(device->drain(), "");
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");
    EXPECT_TRUE(tick_timer(window)->isActive());

    // A device lost afterwards does not replace what the status says first.
    device.reset();
    const bool lost_reported = QTest::qWaitFor(
        [&] {
            QTest::qWait(50);
            return channel_labels(window)[2]->text() == "Ch3: not sent" &&
                   status_label(window)->text() == status && ticks.count() >= 5;
        },
        10000);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lost_reported) << status_label(window)->text().toStdString();
    EXPECT_NE(errors.find("does not take data"), std::string::npos) << errors;
    EXPECT_NE(errors.find("nothing more is sent on this connection"), std::string::npos) << errors;
    EXPECT_NE(errors.find("is gone"), std::string::npos) << errors;
}
