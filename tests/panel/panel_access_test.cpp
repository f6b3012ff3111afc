// How the window serves the keyboard, screen readers, small screens and window managers, and
// what it shows while it waits for the device.
#include "panel_test_support.h"

#include <channel_scroll_area.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using rail::sim::DeviceConfig;
using rail::sim::Misbehaviour;
using rail::sim::PtySimulator;
using rail::sim::Reply;

namespace {

// What a screen reader is told the widget is called.
QString accessible_name(QObject* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(QAccessible::Name) : QString("<not accessible>");
}

// The widgets a screen reader is told label `widget`.
std::vector<QObject*> labels_of(QWidget* widget) {
    std::vector<QObject*> labels;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    for (const auto& [other, relation] : face->relations(QAccessible::Label))
        labels.push_back(other->object());
    return labels;
}

// The cursor the window shows now: the busy one while an override is set.
Qt::CursorShape shown_cursor() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
}

// A shown window with the keyboard focus, for real key events.
class ShownWindow : public testing::Test {
  protected:
    void SetUp() override {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Lets posted layout requests run, as the event loop would: a layout that changed asks
    // the one around it in a request of its own.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    PtySimulator sim;
    PanelWindow window;
};

} // namespace

// The text field of an editable chooser, as the screen reader sees it.
QObject* chooser_text(QComboBox* chooser) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chooser);
    for (int i = 0; i < face->childCount(); ++i)
        if (face->child(i)->role() == QAccessible::EditableText)
            return face->child(i)->object();
    return nullptr;
}

TEST(PanelWindowAccess, EveryInputHasANameAndEveryLabelItsInput) {
    PanelWindow window;
    // On Linux the toolkit gives a screen reader a chooser's text as its name and its label
    // through the relation; the name is on the chooser and on its text field.
    EXPECT_EQ(port_chooser(window)->accessibleName(), "Serial port");
    EXPECT_EQ(baudrate_chooser(window)->accessibleName(), "Baud rate");
    EXPECT_EQ(accessible_name(chooser_text(port_chooser(window))), "Serial port");
    EXPECT_EQ(accessible_name(chooser_text(baudrate_chooser(window))), "Baud rate");
    EXPECT_EQ(accessible_name(connect_button(window)), "Connect");
    for (int i = 0; i < PanelWindow::channel_count; ++i) {
        const QString channel = "Ch" + QString::number(i + 1);
        SCOPED_TRACE(channel.toStdString());
        EXPECT_EQ(accessible_name(fields_of(window)[i]), channel + " voltage");
        EXPECT_EQ(channel_labels(window)[i]->buddy(), fields_of(window)[i]);
        EXPECT_EQ(labels_of(fields_of(window)[i]),
                  std::vector<QObject*>{channel_labels(window)[i]});
    }
    auto label_text = [](const std::vector<QObject*>& labels) {
        auto* label = labels.size() == 1 ? qobject_cast<QLabel*>(labels.front()) : nullptr;
        return label != nullptr ? label->text() : QString("<no single label>");
    };
    EXPECT_EQ(label_text(labels_of(port_chooser(window))), "Serial Port \n(USB device)");
    EXPECT_EQ(label_text(labels_of(baudrate_chooser(window))), "Baudrate");
}

TEST(PanelWindowAccess, TheButtonIsNamedByWhatItDoesNow) {
    PtySimulator sim;
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    EXPECT_EQ(accessible_name(connect_button(window)), "Disconnect");
    EXPECT_EQ(accessible_name(chooser_text(port_chooser(window))), "Serial port");
}

// Where Enter is pressed, and which key it is.
struct EnterCase {
    const char* name;
    enum Where { PortChooser, BaudrateChooser, Button } where;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
void PrintTo(const EnterCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelWindowEnter : public ShownWindow, public testing::WithParamInterface<EnterCase> {
  protected:
    QWidget* target() const {
        switch (GetParam().where) {
        case EnterCase::PortChooser:
            return port_chooser(window);
        case EnterCase::BaudrateChooser:
            return baudrate_chooser(window);
        case EnterCase::Button:
            return connect_button(window);
        }
        return nullptr;
    }
    void press_enter(QWidget* on) {
        on->setFocus();
        QTest::keyClick(on, GetParam().key, GetParam().modifiers);
    }
};

TEST_P(PanelWindowEnter, PressesConnectAndOnTheButtonDisconnect) {
    port_chooser(window)->setEditText(QString::fromStdString(sim.port_name()));
    press_enter(target());
    EXPECT_EQ(sim.raw(), "IDN\r");
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");

    // Enter in a field only takes its value: the window stays connected.
    fields_of(window)[0]->setFocus();
    QTest::keyClicks(fields_of(window)[0], "5");
    QTest::keyClick(fields_of(window)[0], GetParam().key, GetParam().modifiers);
    EXPECT_EQ(fields_of(window)[0]->value(), 5.0);
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");

    press_enter(connect_button(window));
    EXPECT_EQ(connect_button(window)->text(), "Connect");
    EXPECT_FALSE(window.session().port_open());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PanelWindowEnter,
    testing::Values(
        EnterCase{"ReturnInThePortChooser", EnterCase::PortChooser, Qt::Key_Return, {}},
        EnterCase{"KeypadEnterInThePortChooser", EnterCase::PortChooser, Qt::Key_Enter,
                  Qt::KeypadModifier},
        EnterCase{"ReturnInTheBaudrateChooser", EnterCase::BaudrateChooser, Qt::Key_Return, {}},
        EnterCase{"ReturnOnTheButton", EnterCase::Button, Qt::Key_Return, {}},
        EnterCase{"KeypadEnterOnTheButton", EnterCase::Button, Qt::Key_Enter, Qt::KeypadModifier}),
    [](const auto& info) { return std::string(info.param.name); });

// Fields beyond the device's channels, and all of them while disconnected, take no input and
// are skipped by Tab; their values stay 0.
TEST_F(ShownWindow, TabSkipsTheLockedFields) {
    PtySimulator eight(DeviceConfig{"KZHV", 3000, 8, true});
    click_connect(window, eight);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");

    connect_button(window)->setFocus();
    std::vector<QWidget*> stops;
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops.push_back(QApplication::focusWidget());
    }
    const auto fields = fields_of(window);
    std::vector<QWidget*> expected(fields.begin(), fields.begin() + 8);
    expected.push_back(connect_button(window)); // the choosers are disabled while connected
    expected.push_back(fields_of(window)[0]);
    EXPECT_EQ(stops, expected);
    for (int i = 8; i < PanelWindow::channel_count; ++i)
        EXPECT_EQ(fields_of(window)[i]->value(), 0.0);
}

TEST(PanelWindowBusyCursor, ShowsWhileConnectAndATickExchangeAndIsGoneAfter) {
    std::atomic<int> at_identification{-1};
    std::atomic<int> at_setpoint{-1};
    PtySimulator sim([&](const std::string& line) {
        // The window's thread waits for this answer, so its cursor stays as it is meanwhile.
        if (line == "IDN") {
            at_identification = shown_cursor();
            return Reply{"KZSIM 500 16 b\r"};
        }
        at_setpoint = shown_cursor();
        return Reply{"\x06\r"};
    });
    PanelWindow window;
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    EXPECT_EQ(at_identification, Qt::WaitCursor);
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor);

    tick_timer(window)->stop();
    fields_of(window)[2]->setValue(150);
    window.refresh_voltage();
    ASSERT_EQ(sim.wait_for_lines(2).back(), "KZSIM SET03 150.000000");
    EXPECT_EQ(at_setpoint, Qt::WaitCursor);
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor);
}

// Every way out of Connect and of a tick gives the cursor back, failures included.
TEST(PanelWindowBusyCursor, IsGoneAfterEveryFailure) {
    PanelWindow window;
    testing::internal::CaptureStderr();
    click_connect(window, "/nonexistent/ttyRAIL0");
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor) << "after a failed open";

    PtySimulator sim;
    click_connect(window, sim, "fast");
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor) << "after a baud rate that is no number";

    PtySimulator silent([](const std::string&) { return Reply{""}; });
    click_connect(window, silent);
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor) << "after no identification";

    PtySimulator big([](const std::string&) { return Reply{"KZBIG 500 24 b\r"}; });
    click_connect(window, big);
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor) << "after a refused device";

    PtySimulator vanishing(DeviceConfig{}, Misbehaviour{.hang_up_after = 2});
    click_connect(window, vanishing);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    fields_of(window)[0]->setValue(1);
    window.refresh_voltage();
    EXPECT_TRUE(channel_labels(window)[0]->text().startsWith("Ch1: ")) << "the send did not fail";
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor) << "after a tick whose send failed";
    connect_button(window)->click();
    EXPECT_EQ(shown_cursor(), Qt::ArrowCursor) << "after Disconnect";
    testing::internal::GetCapturedStderr();
}

TEST_F(ShownWindow, ThePortChooserShowsATypedAddressWholeAndInItsTooltip) {
    const QString address = "rfc2217://127.0.0.1:20112";
    port_chooser(window)->setFocus();
    QTest::keyClick(port_chooser(window), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(port_chooser(window), address);
    settle();

    QLineEdit* edit = port_chooser(window)->lineEdit();
    QTest::keyClick(edit, Qt::Key_End);
    // Scrolled to its end, the text still starts inside the field: all of it is in view.
    const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int start = cursor.center().x() - edit->fontMetrics().horizontalAdvance(address);
    EXPECT_GE(start, 0) << "the text is scrolled by " << -start << " px";
    EXPECT_EQ(port_chooser(window)->toolTip(), address);

    // "Within reason": a path of 300 characters does not push the window off the screen.
    const QString path = "/dev/serial/by-id/" + QString(282, 'x');
    port_chooser(window)->setEditText(path);
    settle();
    EXPECT_LE(window.frameGeometry().width(), window.screen()->availableGeometry().width());
    EXPECT_EQ(port_chooser(window)->toolTip(), path);
}

TEST_F(ShownWindow, TheTooltipOfThePortChooserShowsTheNameAsTypedAlsoWhileConnected) {
    port_chooser(window)->setEditText("<b>/dev/ttyUSB0</b>");
    EXPECT_EQ(hover(port_chooser(window)), "<b>/dev/ttyUSB0</b>"); // not rendered as markup

    click_connect(window, sim);
    ASSERT_FALSE(port_chooser(window)->isEnabled());
    EXPECT_EQ(hover(port_chooser(window)).toStdString(), sim.port_name());
}

TEST_F(ShownWindow, WhereTheWindowFitsTheColumnsStayInTheWindowsOwnLayout) {
    EXPECT_EQ(channel_area(window), nullptr);
    QLayout* columns = window.layout();
    ASSERT_EQ(columns->count(), 3);
    EXPECT_EQ(columns->itemAt(0)->layout(), layout_holding(connect_button(window)));
    EXPECT_EQ(columns->itemAt(1)->layout(), layout_holding(fields_of(window)[0]));
    EXPECT_EQ(columns->itemAt(2)->layout(), layout_holding(fields_of(window)[8]));
}

// A screen too low for the window: the channel columns scroll, and every field that Tab or
// Shift+Tab reaches is scrolled into view. On a screen where it fits again, the columns go
// back into the window's layout, in their order.
TEST_F(ShownWindow, OnALowScreenTabBringsEveryFieldIntoView) {
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    const int window_height = window.minimumSizeHint().height();
    window.fit_channels_to_height(window_height / 2);
    settle();
    window.resize(window.minimumSizeHint());
    settle();
    ChannelScrollArea* area = channel_area(window);
    ASSERT_NE(area, nullptr);
    EXPECT_LE(window.height(), window_height / 2);
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());

    QWidget* viewport = area->viewport();
    auto in_view = [viewport](QWidget* field) {
        const QRect at(field->mapTo(viewport, QPoint(0, 0)), field->size());
        return viewport->rect().contains(at);
    };
    connect_button(window)->setFocus();
    for (CustomSpinBox* field : fields_of(window)) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), field);
        EXPECT_TRUE(in_view(field)) << field->accessibleName().toStdString();
    }
    // From the button backwards round to the last field (the choosers are disabled).
    connect_button(window)->setFocus();
    area->verticalScrollBar()->setValue(0);
    QTest::keyClick(connect_button(window), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), fields_of(window).back());
    EXPECT_TRUE(in_view(fields_of(window).back()));

    window.fit_channels_to_height(window_height * 2);
    settle();
    EXPECT_EQ(channel_area(window), nullptr);
    ASSERT_EQ(window.layout()->count(), 3);
    EXPECT_EQ(window.layout()->itemAt(1)->layout(), layout_holding(fields_of(window)[0]));
    connect_button(window)->setFocus();
    for (CustomSpinBox* field : fields_of(window)) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), field);
        EXPECT_TRUE(field->isVisible());
        EXPECT_EQ(field->window(), &window);
    }
}

TEST(PanelWindowIcon, IsBuiltInAndTheTitleStaysUnset) {
    PanelWindow window;
    EXPECT_TRUE(window.windowIcon().availableSizes().contains(QSize(128, 128)));
    const QImage icon = window.windowIcon().pixmap(QSize(128, 128)).toImage();
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.hasAlphaChannel());
    EXPECT_TRUE(window.windowTitle().isEmpty());
}
