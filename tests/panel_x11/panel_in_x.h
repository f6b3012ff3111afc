#pragma once

// railpanel's window in the test's own X server, connected to a simulated device, with the
// ways to reach it as a user does: keys, clicks and wheel notches sent through xdotool.

#include "panel_test_support.h"
#include "panel_window.h"

#include <pty_simulator.h>

#include <gtest/gtest.h>

#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

// Arguments for xdotool that move the pointer to `local` in `widget`.
QStringList pointer_to(QWidget* widget, QPoint local);

class PanelInX : public testing::Test {
  protected:
    static rail::sim::DeviceConfig sixteen_bipolar_3kV() { return {"KZSIM", 3000, 16, false}; }

    void SetUp() override;
    void TearDown() override;

    // Sends one xdotool command line (commands may be chained); fails the test when it fails.
    void send(const QStringList& arguments);
    void keys(const QString& names) {
        send(QStringList{"key", "--delay", "30"} + names.split(' '));
    }
    void type(const QString& text, int delay_ms = 30) {
        send({"type", "--delay", QString::number(delay_ms), text});
    }
    // Moves the pointer to `widget`'s centre and clicks (button 1), or turns the wheel (4 up,
    // 5 down).
    void click(QWidget* widget, int button = 1);

    // Handles events until the window's timer has ticked `count` times more.
    void wait_ticks(int count);
    // Handles events until the device's last line is `line` (20 s at most); returns every
    // line it received since `from`.
    std::vector<std::string> wait_for_last(const std::string& line, std::size_t from = 0);

    rail::sim::PtySimulator sim{sixteen_bipolar_3kV()};
    std::unique_ptr<PanelWindow> window;
    int ticks = 0;
};
