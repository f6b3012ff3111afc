/*
 * Turns the named actions and arrivals of the field tests into Qt key, wheel and mouse events, and
 * puts the field on screen before each test. The setups show the window and wait until it is
 * exposed; after that perform makes one step, and arrive brings the focus in by a chosen route. A
 * QApplication must exist before any of this runs. The events are handled before the calls return,
 * so a test can check the field at once.
 */
#include "field_fixture.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QWheelEvent>

// These words also become parts of test names, so they must stay free of spaces and punctuation.
const char* name_of(Action action) {
    switch (action) {
    case Action::KeyUp:
        return "KeyUp";
    case Action::KeyDown:
        return "KeyDown";
    case Action::PageUp:
        return "PageUp";
    case Action::PageDown:
        return "PageDown";
    case Action::WheelUp:
        return "WheelUp";
    case Action::WheelDown:
        return "WheelDown";
    case Action::ButtonUp:
        return "ButtonUp";
    case Action::ButtonDown:
        return "ButtonDown";
    }
    return "?";
}

// Kept by hand: a new Action is left out of the loops until it is added here. The extern
// declaration in the header makes this const visible to other files.
const std::vector<Action> all_actions = {Action::KeyUp,    Action::KeyDown,   Action::PageUp,
                                         Action::PageDown, Action::WheelUp,   Action::WheelDown,
                                         Action::ButtonUp, Action::ButtonDown};

// One notch of a mouse wheel over the middle of the text.
void turn_wheel(Field& field, int notches) {
    // The edit's geometry is in the field's coordinates, which is what an event sent to the field
    // needs.
    const QPointF at = field.edit()->geometry().center();
    // Qt reports one wheel notch as an angle of 120, so two notches up give 240 and one down gives
    // -120.
    QWheelEvent event(at, field.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&field, &event);
}

void click(Field& field, QStyle::SubControl button) {
    // The style is asked where the button is, so no pixel position is fixed here.
    QTest::mouseClick(&field, Qt::LeftButton, Qt::NoModifier, field.buttonCentre(button));
}

void perform(Field& field, Action action) {
    switch (action) {
    case Action::KeyUp:
        QTest::keyClick(&field, Qt::Key_Up);
        break;
    case Action::KeyDown:
        QTest::keyClick(&field, Qt::Key_Down);
        break;
    case Action::PageUp:
        QTest::keyClick(&field, Qt::Key_PageUp);
        break;
    case Action::PageDown:
        QTest::keyClick(&field, Qt::Key_PageDown);
        break;
    case Action::WheelUp:
        turn_wheel(field, 1);
        break;
    case Action::WheelDown:
        turn_wheel(field, -1);
        break;
    case Action::ButtonUp:
        click(field, QStyle::SC_SpinBoxUp);
        break;
    case Action::ButtonDown:
        click(field, QStyle::SC_SpinBoxDown);
        break;
    }
}

void FieldTest::SetUp() {
    field.show();
    field.activateWindow();
    // If the window never appears, the assertion fails the setup and GoogleTest skips the test
    // body.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.setFocus();
}

const char* name_of(Arrival arrival) {
    switch (arrival) {
    case Arrival::Tab:
        return "Tab";
    case Arrival::Backtab:
        return "Backtab";
    case Arrival::Enter:
        return "Enter";
    case Arrival::Home:
        return "Home";
    case Arrival::End:
        return "End";
    }
    return "?";
}

void FieldInAWindow::SetUp() {
    // The window owns the layout and the three inputs, so none of them may be deleted here.
    auto* row = new QHBoxLayout(&window);
    before = new QLineEdit(&window);
    field = new Field(&window); // created in Tab order
    after = new QLineEdit(&window);
    row->addWidget(before);
    row->addWidget(field);
    row->addWidget(after);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

void FieldInAWindow::arrive(Arrival arrival) {
    switch (arrival) {
    case Arrival::Tab:
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        break;
    case Arrival::Backtab:
        after->setFocus();
        // Qt widgets treat Tab with Shift as a move to the previous input.
        QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
        break;
    case Arrival::Enter:
        field->setFocus();
        // Starts at the far left, so that a cursor found behind the last digit was put there by
        // Enter.
        field->edit()->setCursorPosition(0);
        QTest::keyClick(field, Qt::Key_Return);
        break;
    case Arrival::Home:
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        // Tab has just selected the number; Home and End drop that selection as they move the
        // cursor.
        QTest::keyClick(field, Qt::Key_Home);
        break;
    case Arrival::End:
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QTest::keyClick(field, Qt::Key_End);
        break;
    }
    // QTest sends keys to the widget it is given, focused or not, so a failed focus move would
    // otherwise go unnoticed.
    ASSERT_TRUE(field->hasFocus());
}
