// With the whole number selected (Ctrl+A, a triple click, Shift+Home from the end), a step
// changes the last digit shown; a cursor put at the start keeps the decade above the number.

#include "field_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

enum class Selection { CtrlA, TripleClick, ShiftHomeFromTheEnd, CtrlAOnTypedText };

const char* name_of(Selection selection) {
    switch (selection) {
    case Selection::CtrlA:
        return "CtrlA";
    case Selection::TripleClick:
        return "TripleClick";
    case Selection::ShiftHomeFromTheEnd:
        return "ShiftHomeFromTheEnd";
    case Selection::CtrlAOnTypedText:
        return "CtrlAOnTypedText";
    }
    return "?";
}

struct SelectionCase {
    const char* name;
    double min, max;
    int decimals;
    double value;
    Selection selection;
    Action action;
    double value_after;
    const char* text_after;
};

std::ostream& operator<<(std::ostream& out, const SelectionCase& c) {
    return out << c.value << ' ' << name_of(c.selection) << ' ' << name_of(c.action);
}

class WholeNumberSelected : public FieldInAWindow,
                            public ::testing::WithParamInterface<SelectionCase> {
  protected:
    // A click in the text, away from both ends, as a user puts the cursor into the field.
    void click_into_the_middle() {
        QLineEdit* edit = field->edit();
        QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
        ASSERT_TRUE(field->hasFocus());
    }

    void select(Selection selection) {
        QLineEdit* edit = field->edit();
        switch (selection) {
        case Selection::CtrlA:
            click_into_the_middle();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            break;
        case Selection::TripleClick: {
            const QPoint at = edit->rect().center();
            QTest::mouseDClick(edit, Qt::LeftButton, {}, at);
            QTest::mouseClick(edit, Qt::LeftButton, {}, at);
            break;
        }
        case Selection::ShiftHomeFromTheEnd:
            click_into_the_middle();
            QTest::keyClick(field, Qt::Key_End);
            QTest::keyClick(field, Qt::Key_Home, Qt::ShiftModifier);
            break;
        case Selection::CtrlAOnTypedText:
            // Its last digit is the last one typed: the units of "250".
            click_into_the_middle();
            edit->selectAll();
            QTest::keyClicks(field, "250");
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            break;
        }
    }
};

TEST_P(WholeNumberSelected, OneStepChangesTheLastDigitShown) {
    const SelectionCase& c = GetParam();
    shape(c.min, c.max, c.decimals, c.value);
    ASSERT_NO_FATAL_FAILURE(select(c.selection));
    QLineEdit* edit = field->edit();
    ASSERT_TRUE(edit->hasSelectedText());
    ASSERT_LE(edit->selectionStart(), 0);
    ASSERT_GE(edit->selectionEnd(), edit->text().size() - field->suffix().size());
    if (c.selection == Selection::CtrlA) {
        // Ctrl+A shows the cursor where the step will act: behind the last digit.
        EXPECT_EQ(edit->selectedText() + field->suffix(), edit->text());
        EXPECT_EQ(edit->cursorPosition(), edit->text().size() - field->suffix().size());
    }
    QSignalSpy changes(field, &QDoubleSpinBox::valueChanged);

    perform(*field, c.action);

    EXPECT_EQ(field->value(), c.value_after);
    EXPECT_EQ(edit->text(), c.text_after);
    EXPECT_EQ(changes.count(), 1);
}

// 250.00 V on a bipolar 3 kV channel: Ctrl+A and Down sent -750 V.
INSTANTIATE_TEST_SUITE_P(
    Steps, WholeNumberSelected,
    ::testing::Values(
        // clang-format off
        SelectionCase{"CtrlA_Down", -3000, 3000, 2, 250, Selection::CtrlA, Action::KeyDown, 249.99, "249.99V"},
        SelectionCase{"CtrlA_Up", -3000, 3000, 2, 250, Selection::CtrlA, Action::KeyUp, 250.01, "250.01V"},
        SelectionCase{"CtrlA_PageDown", -3000, 3000, 2, 250, Selection::CtrlA, Action::PageDown, 249.9, "249.90V"},
        SelectionCase{"CtrlA_Wheel", -3000, 3000, 2, 250, Selection::CtrlA, Action::WheelDown, 249.99, "249.99V"},
        SelectionCase{"CtrlA_Button", -3000, 3000, 2, 250, Selection::CtrlA, Action::ButtonDown, 249.99, "249.99V"},
        SelectionCase{"CtrlA_Negative", -5000, 5000, 2, -4999.99, Selection::CtrlA, Action::KeyUp, -4999.98, "-4999.98V"},
        SelectionCase{"CtrlA_WholeNumbers", -2e5, 2e5, 0, 123456, Selection::CtrlA, Action::KeyDown, 123455, "123455V"},
        SelectionCase{"CtrlA_TypedText", -3000, 3000, 2, 7, Selection::CtrlAOnTypedText, Action::KeyDown, 249, "249.00V"},
        SelectionCase{"TripleClick_Down", -3000, 3000, 2, 250, Selection::TripleClick, Action::KeyDown, 249.99, "249.99V"},
        SelectionCase{"TripleClick_Wheel", -3000, 3000, 2, 250, Selection::TripleClick, Action::WheelUp, 250.01, "250.01V"},
        SelectionCase{"ShiftHome_Down", -3000, 3000, 2, 250, Selection::ShiftHomeFromTheEnd, Action::KeyDown, 249.99, "249.99V"},
        SelectionCase{"ShiftHome_Button", -3000, 3000, 2, 250, Selection::ShiftHomeFromTheEnd, Action::ButtonUp, 250.01, "250.01V"}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// A cursor that the user put at the start, by Home or by a click, with nothing selected,
// steps the decade above the leading digit, as it always did.
TEST_F(FieldInAWindow, ACursorPutAtTheStartKeepsTheDecadeAboveTheNumber) {
    enum class Put { Home, CtrlAThenHome, Click };
    for (const Put put : {Put::Home, Put::CtrlAThenHome, Put::Click}) {
        SCOPED_TRACE(static_cast<int>(put));
        shape(-3000, 3000, 2, 250);
        field->setFocus();
        QLineEdit* edit = field->edit();
        edit->setCursorPosition(4);
        switch (put) {
        case Put::Home:
            QTest::keyClick(field, Qt::Key_Home);
            break;
        case Put::CtrlAThenHome:
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Home);
            break;
        case Put::Click:
            // In front of the first character, where the frame's margin ends.
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(1, edit->height() / 2));
            break;
        }
        ASSERT_EQ(edit->cursorPosition(), 0);
        ASSERT_FALSE(edit->hasSelectedText());
        QTest::keyClick(field, Qt::Key_Down);
        EXPECT_EQ(field->value(), -750.0);
        EXPECT_EQ(edit->text(), "-750.00V");
    }
}

} // namespace
