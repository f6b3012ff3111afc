/*
 * Shows the window on the X server, connects it to the simulator, then drives it through xdotool
 * while the waits keep handling the window's events. Those waits watch two things: the tick count,
 * fed by the window's timer, and the lines the simulator has received.
 */
#include "panel_in_x.h"

#include "x_session.h"
#include "x_test_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

void PanelInX::SetUp() {
    if (!why_no_x_server().empty())
        GTEST_SKIP() << why_no_x_server();
    window = std::make_unique<PanelWindow>();
    QObject::connect(&*tick_timer(*window), &QTimer::timeout, [this] { ++ticks; });
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // No window manager: xdotool gives the window the keyboard.
    ASSERT_NO_FATAL_FAILURE(send({"windowfocus", "--sync", QString::number(window->winId())}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    port_chooser(*window)->setEditText(QString::fromStdString(sim.port_name()));
    connect_button(*window)->click();
    ASSERT_EQ(connect_button(*window)->text(), "Disconnect");
    // With this one line received, a test passes 1 as `from` to leave it out.
    ASSERT_EQ(sim.lines(), std::vector<std::string>{"IDN"});
}

void PanelInX::TearDown() {
    // Also runs after a skipped SetUp, where the pointer is still null and reset does nothing.
    window.reset();
}

void PanelInX::send(const QStringList& arguments) {
    // A failed ASSERT returns from this function only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop.
    ASSERT_TRUE(xdotool(arguments)) << "xdotool " << arguments.join(' ').toStdString();
}

QStringList pointer_to(QWidget* widget, QPoint local) {
    const QPoint at = widget->mapToGlobal(local);
    return {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())};
}

void PanelInX::click(QWidget* widget, int button) {
    send(pointer_to(widget, widget->rect().center()) +
         QStringList{"click", QString::number(button)});
}

void PanelInX::wait_ticks(int count) {
    // Counts from now: at 7 ticks, a count of 2 waits for 9.
    const int until = ticks + count;
    QElapsedTimer waited;
    waited.start();
    while (ticks < until && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(ticks, until) << "the window's timer did not tick";
}

std::vector<std::string> PanelInX::wait_for_last(const std::string& line, std::size_t from) {
    QElapsedTimer waited;
    waited.start();
    std::vector<std::string> lines = sim.lines();
    while ((lines.empty() || lines.back() != line) && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        lines = sim.lines();
    }
    // A timeout fails nothing here; the caller's comparison shows it. The min keeps the start
    // within the list: from 3 with one line gives an empty result.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}
