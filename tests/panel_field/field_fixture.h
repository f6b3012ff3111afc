// The decade-stepping field as a user meets it: alone and focused, or between two other
// inputs of a window, with the kinds of step a user makes.
#pragma once

#include "custom_spin_box.h"

#include <QLineEdit>
#include <QPoint>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

// The field as the user meets it, with a way to find its step buttons on the screen.
class Field : public CustomSpinBox {
  public:
    using CustomSpinBox::CustomSpinBox;
    QLineEdit* edit() const { return lineEdit(); }

    QPoint buttonCentre(QStyle::SubControl button) const {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_SpinBox, &option, button, this).center();
    }
};

enum class Action { KeyUp, KeyDown, PageUp, PageDown, WheelUp, WheelDown, ButtonUp, ButtonDown };
const char* name_of(Action action);
extern const std::vector<Action> all_actions;

// One notch of a mouse wheel over the middle of the text (a negative count turns it down).
void turn_wheel(Field& field, int notches);
void click(Field& field, QStyle::SubControl button);
void perform(Field& field, Action action);

// A shown, focused field as the panel shapes it once a device is connected.
class FieldTest : public ::testing::Test {
  protected:
    void SetUp() override;

    void shape(double min, double max, int decimals, double value) {
        field.setRange(min, max);
        field.setDecimals(decimals);
        field.setValue(value);
    }

    void put_cursor(int position) {
        field.edit()->setCursorPosition(position);
        ASSERT_EQ(field.edit()->cursorPosition(), position);
    }

    int cursor() const { return field.edit()->cursorPosition(); }
    QString text() const { return field.edit()->text(); }

    Field field;
};

// How the cursor got where it is before a step: by the keyboard's focus keys, by Enter, or
// put there by the user.
enum class Arrival { Tab, Backtab, Enter, Home, End };
const char* name_of(Arrival arrival);

// The field between two other inputs in a window, so that Tab and Shift+Tab move the focus
// into it as they do in the panel.
class FieldInAWindow : public ::testing::Test {
  protected:
    void SetUp() override;

    void shape(double min, double max, int decimals, double value) {
        field->setRange(min, max);
        field->setDecimals(decimals);
        field->setValue(value);
    }

    // Brings the text cursor into the field the way a user does.
    void arrive(Arrival arrival);

    QWidget window;
    QLineEdit* before = nullptr;
    Field* field = nullptr;
    QLineEdit* after = nullptr;
};
