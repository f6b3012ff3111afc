// The decade-stepping voltage field, driven through real key, wheel and button events.

#include "field_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A step on a shaped field: where the cursor stands, what is done, and what must follow.
struct StepCase {
    // Becomes the last part of the test's name through case_name, so it must be unique within its
    // instantiation and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Both limits are inclusive: a step that would pass one of them ends exactly on it.
    double min, max;
    int decimals;
    double value;
    const char* text; // what the field shows before the step
    // Counts the characters to the left, sign and suffix included: in "123.4V", 1 is behind the
    // hundreds digit and 6 behind the V. At 0 the step is one decade above the leading digit, so
    // KeyUp gives 1123.4. A minus sign takes up a place of its own: on "-123.4V" the step is 1000
    // behind the sign and 10000 in front of it, where KeyUp gives 9876.6.
    int cursor;
    Action action;
    // Compared without a tolerance, so write it as the decimal number the field shows, not as a
    // sum.
    double value_after;
    const char* text_after;
    // The cursor stays with its decade, so its index shifts when digits or a sign come or go: 9.9
    // stepped to 10.9 moves it from 1 to 2, and 123.4 stepped down to 23.4 at the hundreds moves
    // it from 1 to 0.
    int cursor_after;
};

// GoogleTest finds this by argument-dependent lookup and prints it when a case fails; without it
// the report would show the struct as raw bytes.
std::ostream& operator<<(std::ostream& out, const StepCase& c) {
    return out << c.text << " cursor " << c.cursor << ' ' << name_of(c.action);
}

// One test body serves every table below; a new case needs only a new row.
class FieldStep : public FieldTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FieldStep, ChangesTheDigitBehindTheCursorAndKeepsItsDecade) {
    const StepCase& c = GetParam();
    shape(c.min, c.max, c.decimals, c.value);
    // The cursor index in the row counts characters of this exact text, so going on with another
    // text would test a different digit.
    ASSERT_EQ(text(), c.text);
    put_cursor(c.cursor);
    // Created after the shaping, so the signals of setRange and setValue are not counted as
    // changes made by the step.
    QSignalSpy changes(&field, &QDoubleSpinBox::valueChanged);

    perform(field, c.action);

    // Tenths and hundredths have no exact binary form, so 123.4 less 0.1 can miss the double
    // nearest 123.3 in its last bits. Exact equality catches such a remainder, which a comparison
    // with a tolerance would let pass.
    EXPECT_EQ(field.value(), c.value_after); // exactly the value the text shows
    EXPECT_EQ(text(), c.text_after);
    EXPECT_EQ(cursor(), c.cursor_after);
    // A selection left behind by the step would make the next typed character replace the number.
    EXPECT_FALSE(field.edit()->hasSelectedText());
    // Listeners hear of a change once, with the value as shown; of no change, nothing.
    if (c.value_after == c.value) {
        // Reached by the rows that step against a limit they already stand on, such as
        // AtMaxStaysPut.
        EXPECT_EQ(changes.count(), 0);
    } else {
        // An assertion, because the next line reads the first signal and there must be one.
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).toDouble(), c.value_after);
    }
}

// GoogleTest calls this while it registers the tests, before any field exists, so it may use
// nothing but the row.
std::string case_name(const ::testing::TestParamInfo<StepCase>& info) {
    return info.param.name;
}

// 123.4V and -123.4V: every cursor position, each through a different kind of step.
INSTANTIATE_TEST_SUITE_P(WorkedTables, FieldStep,
                         ::testing::Values(
                             // clang-format off
        StepCase{"Before1_Thousands", -5e4, 5e4, 1, 123.4, "123.4V", 0, Action::KeyUp, 1123.4, "1123.4V", 1},
        StepCase{"Before1_ThousandsDownPastZero", -5e4, 5e4, 1, 123.4, "123.4V", 0, Action::WheelDown, -876.6, "-876.6V", 1},
        StepCase{"Behind1_Hundreds", -5e4, 5e4, 1, 123.4, "123.4V", 1, Action::KeyDown, 23.4, "23.4V", 0},
        StepCase{"Behind2_Tens", -5e4, 5e4, 1, 123.4, "123.4V", 2, Action::WheelUp, 133.4, "133.4V", 2},
        StepCase{"Behind3_Units", -5e4, 5e4, 1, 123.4, "123.4V", 3, Action::ButtonUp, 124.4, "124.4V", 3},
        StepCase{"BehindPoint_Units", -5e4, 5e4, 1, 123.4, "123.4V", 4, Action::KeyDown, 122.4, "122.4V", 3},
        StepCase{"Behind4_Tenths", -5e4, 5e4, 1, 123.4, "123.4V", 5, Action::WheelDown, 123.3, "123.3V", 5},
        StepCase{"BehindSuffix_Tenths", -5e4, 5e4, 1, 123.4, "123.4V", 6, Action::ButtonDown, 123.3, "123.3V", 5},
        StepCase{"Negative_BeforeSign", -5e4, 5e4, 1, -123.4, "-123.4V", 0, Action::KeyUp, 9876.6, "9876.6V", 0},
        StepCase{"Negative_BehindSign", -5e4, 5e4, 1, -123.4, "-123.4V", 1, Action::ButtonDown, -1123.4, "-1123.4V", 2},
        StepCase{"Negative_BehindSignUpPastZero", -5e4, 5e4, 1, -123.4, "-123.4V", 1, Action::WheelUp, 876.6, "876.6V", 0},
        StepCase{"Hundredths_Up", -500, 500, 3, 12.345, "12.345V", 5, Action::ButtonUp, 12.355, "12.355V", 5},
        StepCase{"Hundredths_Down", -500, 500, 3, 12.345, "12.345V", 5, Action::KeyDown, 12.335, "12.335V", 5},
        StepCase{"UnitsCarryIntoTens", 0, 3000, 1, 9.9, "9.9V", 1, Action::KeyUp, 10.9, "10.9V", 2},
        StepCase{"UnitsCarryIntoHundreds", 0, 3000, 1, 99.5, "99.5V", 2, Action::WheelUp, 100.5, "100.5V", 3},
        StepCase{"UnitsBorrowFromHundreds", 0, 3000, 1, 100.5, "100.5V", 3, Action::ButtonDown, 99.5, "99.5V", 2}),
                         // clang-format on
                         case_name);

// A step past a limit is shortened to reach it, not dropped: 2995 plus 10 ends at 3000. From -450
// with the cursor behind the 4, Page Down asks for ten steps of 100 and stops at -500. The cursor
// still stays on its decade, so a step back uses the same size.
INSTANTIATE_TEST_SUITE_P(
    Limits, FieldStep,
    ::testing::Values(
        // clang-format off
        StepCase{"TensStopAtMax", 0, 3000, 2, 2995, "2995.00V", 3, Action::KeyUp, 3000, "3000.00V", 3},
        StepCase{"ThousandsStopAtMax", 0, 3000, 2, 2500, "2500.00V", 0, Action::WheelUp, 3000, "3000.00V", 0},
        StepCase{"AtMaxStaysPut", 0, 3000, 2, 3000, "3000.00V", 4, Action::ButtonUp, 3000, "3000.00V", 4},
        StepCase{"UnitsStopAtZero", 0, 3000, 2, 0.5, "0.50V", 1, Action::WheelDown, 0, "0.00V", 1},
        StepCase{"AtZeroStaysPut", 0, 3000, 2, 0, "0.00V", 1, Action::KeyDown, 0, "0.00V", 1},
        StepCase{"PageStopsAtMin", -500, 500, 3, -450, "-450.000V", 2, Action::PageDown, -500, "-500.000V", 2},
        StepCase{"FinestDigitReachesMax", -500, 500, 3, 499.999, "499.999V", 7, Action::KeyUp, 500, "500.000V", 7}),
    // clang-format on
    case_name);

// Page Up and Page Down are ten steps of the decade behind the cursor.
INSTANTIATE_TEST_SUITE_P(PageKeys, FieldStep,
                         ::testing::Values(
                             // clang-format off
        StepCase{"TensPageUp", -5e4, 5e4, 1, 123.4, "123.4V", 2, Action::PageUp, 223.4, "223.4V", 2},
        StepCase{"TensPageDown", -5e4, 5e4, 1, 123.4, "123.4V", 2, Action::PageDown, 23.4, "23.4V", 1},
        StepCase{"HundredthsPageUp", -500, 500, 3, 12.345, "12.345V", 5, Action::PageUp, 12.445, "12.445V", 5},
        StepCase{"TenthsPageDownPastZero", -500, 500, 3, 0.5, "0.500V", 3, Action::PageDown, -0.5, "-0.500V", 4}),
                         // clang-format on
                         case_name);

// Full scales of 10^5 V and above give whole numbers: the point stands before the suffix.
INSTANTIATE_TEST_SUITE_P(
    WithoutDecimals, FieldStep,
    ::testing::Values(
        // clang-format off
        StepCase{"Units", -2e5, 2e5, 0, 123456, "123456V", 6, Action::KeyUp, 123457, "123457V", 6},
        StepCase{"BehindSuffix_Units", -2e5, 2e5, 0, 123456, "123456V", 7, Action::ButtonDown, 123455, "123455V", 6},
        StepCase{"Thousands", -2e5, 2e5, 0, 123456, "123456V", 3, Action::WheelUp, 124456, "124456V", 3},
        StepCase{"TensPage", -2e5, 2e5, 0, 123456, "123456V", 5, Action::PageUp, 123556, "123556V", 5},
        StepCase{"UnitsCarry", -2e5, 2e5, 0, 99999, "99999V", 5, Action::KeyUp, 100000, "100000V", 6},
        StepCase{"NegativeUnits", -2e5, 2e5, 0, -5, "-5V", 2, Action::ButtonUp, -4, "-4V", 2},
        StepCase{"NegativeBehindSign", -2e5, 2e5, 0, -5, "-5V", 1, Action::KeyUp, 5, "5V", 0},
        StepCase{"MillionsStopAtMin", -2e5, 2e5, 0, 123456, "123456V", 0, Action::KeyDown, -200000, "-200000V", 1}),
    // clang-format on
    case_name);

// A new field has the range 0 to 0, so every step is clamped back to where it began. The test
// holds down that this leaves text and value alone and sends no signal, at each of the cursor
// places tried.
TEST_F(FieldTest, NewFieldShowsZeroAndCannotMove) {
    EXPECT_EQ(text(), "0.0V");
    EXPECT_EQ(field.value(), 0.0);
    EXPECT_EQ(field.minimum(), 0.0);
    EXPECT_EQ(field.maximum(), 0.0);
    EXPECT_EQ(field.decimals(), 1);
    // The exponent is the power of ten of the step: 0 for units, -1 for tenths.
    EXPECT_EQ(field.exponent, 0);
    EXPECT_EQ(cursor(), 1); // behind the units digit
    // One spy spans the whole loop, so its final count covers all positions and actions together.
    QSignalSpy changes(&field, &QDoubleSpinBox::valueChanged);
    // In "0.0V" these are in front of the number, behind the units, behind the tenths and behind
    // the suffix.
    for (int position : {0, 1, 3, 4}) {
        for (Action action : all_actions) {
            SCOPED_TRACE(testing::Message() << "cursor " << position << ' ' << name_of(action));
            // Set anew for each action, because a step may itself move the cursor, as it does from
            // behind the suffix.
            put_cursor(position);
            perform(field, action);
            EXPECT_EQ(text(), "0.0V");
            EXPECT_EQ(field.value(), 0.0);
        }
    }
    EXPECT_EQ(changes.count(), 0);
}

// getExponent is more than a getter: it moves a cursor standing behind the suffix, stores the
// decade in exponent and also returns it. The value must not change on the way. In "123.4V" the
// cursor goes from 6 to 5 and the decade is -1.
TEST_F(FieldTest, CursorBehindSuffixIsMovedInFrontOfItBeforeTheDecadeIsRead) {
    shape(-5e4, 5e4, 1, 123.4);
    put_cursor(6);
    EXPECT_EQ(field.getExponent(), -1);
    EXPECT_EQ(field.exponent, -1);
    EXPECT_EQ(cursor(), 5);
    EXPECT_EQ(field.value(), 123.4);

    // Without decimals the digit in front of the suffix is the units digit, so the same move from
    // 7 to 6 gives 0.
    shape(-2e5, 2e5, 0, 123456);
    put_cursor(7);
    EXPECT_EQ(field.getExponent(), 0);
    EXPECT_EQ(cursor(), 6);
}

// Goes from 95 up to 104 and back, through the point where the text gains and loses a digit. The
// cursor is placed once, so each step relies on where the one before left it.
TEST_F(FieldTest, RepeatedStepsKeepChangingTheSameDigit) {
    shape(0, 3000, 1, 95);
    put_cursor(2); // behind the units digit of 95.0V
    const std::vector<Action> ups = {Action::KeyUp, Action::WheelUp, Action::ButtonUp};
    for (int i = 1; i <= 9; ++i) {
        // The index starts at 1, so the order is wheel, button, key, three times over; a cursor
        // misplaced by one kind of step shows up in the next kind.
        perform(field, ups[i % ups.size()]);
        SCOPED_TRACE(text().toStdString());
        EXPECT_EQ(field.value(), 95 + i);
        // The fifth step turns 99.0V into 100.0V, and the units digit then ends at 3 instead of 2.
        EXPECT_EQ(cursor(), 95 + i < 100 ? 2 : 3);
        EXPECT_FALSE(field.edit()->hasSelectedText());
    }
    const std::vector<Action> downs = {Action::KeyDown, Action::WheelDown, Action::ButtonDown};
    for (int i = 1; i <= 9; ++i) {
        perform(field, downs[i % downs.size()]);
        SCOPED_TRACE(text().toStdString());
        // Counts down from 104, so the fifth step is 99 and the cursor returns to 2.
        EXPECT_EQ(field.value(), 104 - i);
        EXPECT_EQ(cursor(), 104 - i < 100 ? 2 : 3);
    }
}

// Adding 0.1 thirty times in doubles does not give exactly 3.0. The exact comparisons therefore
// hold only if the error of one step is not carried into the next.
TEST_F(FieldTest, TenthsSteppedOftenHoldExactlyWhatTheTextShows) {
    shape(0, 3000, 1, 0);
    put_cursor(3); // behind the tenths digit of 0.0V
    for (int i = 1; i <= 30; ++i)
        QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(text(), "3.0V");
    EXPECT_EQ(field.value(), 3.0);
    EXPECT_EQ(cursor(), 3);
    for (int i = 1; i <= 30; ++i)
        QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(text(), "0.0V");
    EXPECT_EQ(field.value(), 0.0);
    // Negative zero compares equal to 0.0, so the line above cannot see it; only the sign bit
    // tells them apart.
    EXPECT_FALSE(std::signbit(field.value()));
}

// No Enter comes between typing and stepping, so the step has to take the text "15" itself. The
// cursor is behind the 5, which is the units digit here, so the result is 16 and not 15.1,
// although the field has one decimal.
TEST_F(FieldTest, TypedWholeNumberStepsTheDigitBehindTheCursor) {
    shape(0, 3000, 1, 0);
    // With everything selected the first typed key replaces the old number; the suffix is still
    // there afterwards.
    field.edit()->selectAll();
    QTest::keyClicks(&field, "15");
    ASSERT_EQ(text(), "15V");
    ASSERT_EQ(cursor(), 2);
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.value(), 16.0);
    EXPECT_EQ(text(), "16.0V");
    EXPECT_EQ(cursor(), 2);
}

// The cursor starts behind the tenths digit of 1234.5V. The new range cuts the value to 100, and
// the old index 6 would lie behind the suffix of "100.0V". The field goes back to the units
// instead, and exponent must agree with the cursor.
TEST_F(FieldTest, SetRangeClampsAndPutsTheCursorBehindTheUnits) {
    shape(-5e4, 5e4, 1, 1234.5);
    put_cursor(6);
    field.setRange(0, 100);
    EXPECT_EQ(field.value(), 100.0);
    EXPECT_EQ(text(), "100.0V");
    EXPECT_EQ(cursor(), 3);
    EXPECT_EQ(field.exponent, 0);
}

// How the cursor got where it is before a step: by the keyboard's focus keys, by Enter, or
struct ArrivalCase {
    const char* name;
    double min, max;
    int decimals;
    double value;
    // Performed after the value is set, so the cursor left by setValue does not decide the result.
    Arrival arrival;
    bool selected; // the number is selected after the arrival, so typing replaces it
    int cursor;    // where the arrival leaves the cursor
    Action action;
    double value_after;
    // There is no cursor column for the time after the step; these rows check only value and text.
    const char* text_after;
};

std::ostream& operator<<(std::ostream& out, const ArrivalCase& c) {
    return out << c.value << ' ' << name_of(c.arrival) << ' ' << name_of(c.action);
}

// Needs the field between two neighbours, since Tab and Shift+Tab must have somewhere to come
// from.
class FieldArrival : public FieldInAWindow, public ::testing::WithParamInterface<ArrivalCase> {};

// Tab, Shift+Tab and Enter leave the cursor behind the last decimal, at 6 in "250.00V", so one
// step is 0.01. The Home row ends at 0 instead, where the step is 1000 and 250 becomes 1250. End
// stops behind the suffix, at 7, and still steps the last decimal.
TEST_P(FieldArrival, OneStepAfterTabOrEnterChangesTheLastDigitShown) {
    const ArrivalCase& c = GetParam();
    shape(c.min, c.max, c.decimals, c.value);
    arrive(c.arrival);
    // Checked before the step, so a failure tells a wrong arrival from a wrong step.
    EXPECT_EQ(field->edit()->cursorPosition(), c.cursor);
    EXPECT_EQ(field->edit()->hasSelectedText(), c.selected);
    if (c.selected) { // the number, not the suffix
        // Selected text plus suffix must give the full text, which also proves that a minus sign
        // is part of the selection.
        EXPECT_EQ(field->edit()->selectedText() + field->suffix(), field->edit()->text());
    }

    perform(*field, c.action);

    EXPECT_EQ(field->value(), c.value_after);
    EXPECT_EQ(field->edit()->text(), c.text_after);
}

// The three faults seen in the panel (a bipolar 3 kV channel at 250.00 V, a 5 kV one at
// -4999.99 V, a 6 V device), each arrival with each kind of step, and cursors that the user
// placed, which keep the rule of the decade behind the cursor.
INSTANTIATE_TEST_SUITE_P(
    Keys, FieldArrival,
    ::testing::Values(
        // clang-format off
        ArrivalCase{"Backtab_Down", -3000, 3000, 2, 250, Arrival::Backtab, true, 6, Action::KeyDown, 249.99, "249.99V"},
        ArrivalCase{"Tab_Down", -3000, 3000, 2, 250, Arrival::Tab, true, 6, Action::KeyDown, 249.99, "249.99V"},
        ArrivalCase{"Tab_Wheel", -3000, 3000, 2, 250, Arrival::Tab, true, 6, Action::WheelUp, 250.01, "250.01V"},
        ArrivalCase{"Tab_PageUp", -3000, 3000, 2, 250, Arrival::Tab, true, 6, Action::PageUp, 250.1, "250.10V"},
        ArrivalCase{"Tab_Button", -3000, 3000, 2, 250, Arrival::Tab, true, 6, Action::ButtonDown, 249.99, "249.99V"},
        ArrivalCase{"Enter_Up", -5000, 5000, 2, -4999.99, Arrival::Enter, true, 8, Action::KeyUp, -4999.98, "-4999.98V"},
        ArrivalCase{"Backtab_UpNegative", -5000, 5000, 2, -4999.99, Arrival::Backtab, true, 8, Action::KeyUp, -4999.98, "-4999.98V"},
        ArrivalCase{"SixVolts_Tab_Up", -6, 6, 5, 0, Arrival::Tab, true, 7, Action::KeyUp, 0.00001, "0.00001V"},
        ArrivalCase{"SixVolts_Enter_Down", -6, 6, 5, 0, Arrival::Enter, true, 7, Action::KeyDown, -0.00001, "-0.00001V"},
        ArrivalCase{"WholeNumbers_Tab_Up", -2e5, 2e5, 0, 123456, Arrival::Tab, true, 6, Action::KeyUp, 123457, "123457V"},
        ArrivalCase{"Home_UpIsTheDecadeAboveTheLeadingDigit", -3000, 3000, 2, 250, Arrival::Home, false, 0, Action::KeyUp, 1250, "1250.00V"},
        ArrivalCase{"End_DownIsTheLastDigit", -3000, 3000, 2, 250, Arrival::End, false, 7, Action::KeyDown, 249.99, "249.99V"}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// The selection left by an arrival has to work as one: typing 7 over 250.000V gives "7V", with no
// old digits around it.
TEST_F(FieldInAWindow, TypingAfterTabOrEnterReplacesTheNumber) {
    for (Arrival arrival : {Arrival::Tab, Arrival::Backtab, Arrival::Enter}) {
        SCOPED_TRACE(name_of(arrival));
        // Each round starts from 250 again, because the one before leaves 7 in the field.
        shape(-500, 500, 3, 250);
        arrive(arrival);
        QTest::keyClicks(field, "7");
        EXPECT_EQ(field->edit()->text(), "7V");
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->value(), 7.0);
    }
}

// A comma typed, typed on the keypad or pasted is the decimal point, in every locale.
struct CommaCase {
    const char* name;
    const char* typed;  // typed after selecting the number; empty when pasted
    bool keypad;        // the typed comma comes from the keypad
    const char* pasted; // pasted over the selected number
    // The text before Enter, so it shows what was accepted while typing, without the padding to
    // three decimals.
    const char* text_after;
    // The value after Enter has committed that text.
    double value_after;
};

std::ostream& operator<<(std::ostream& out, const CommaCase& c) {
    return out << c.name;
}

// German uses the comma for decimals and the point for grouping, the reverse of what the field
// shows. The field is a member and so exists before SetUp runs: here the default locale changes
// under an existing field, while FieldLocale below builds its field after the change.
class FieldComma : public FieldTest, public ::testing::WithParamInterface<CommaCase> {
  protected:
    void SetUp() override {
        // A default-constructed QLocale is a copy of the current default, kept so that TearDown
        // can put it back.
        before_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        FieldTest::SetUp();
    }
    // The default locale belongs to the whole process and would otherwise leak into the tests that
    // run next. GoogleTest calls TearDown even after a fatal failure.
    void TearDown() override { QLocale::setDefault(before_); }

  private:
    QLocale before_;
};

// A row fills either typed or pasted. When typed is empty the loop does nothing and the selection
// stays, so the paste replaces the number.
TEST_P(FieldComma, IsTheDecimalPoint) {
    const CommaCase& c = GetParam();
    shape(-500, 500, 3, 250);
    field.edit()->selectAll();
    // Sent key by key, so that only the comma carries the keypad modifier.
    for (const char* key = c.typed; *key != '\0'; ++key) {
        if (*key == ',' && c.keypad)
            QTest::keyClick(&field, ',', Qt::KeypadModifier);
        else
            QTest::keyClick(&field, *key);
    }
    if (*c.pasted != '\0') {
        QApplication::clipboard()->setText(c.pasted);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    }
    // Looked at before Enter, because a refused character must already be missing here, not just
    // be ignored when the text is read as a number.
    EXPECT_EQ(text(), c.text_after);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.value(), c.value_after);
}

// Typing is judged one character at a time: in "1,2,3" the second comma is dropped and the 3 is
// still taken, which gives 1.23. A paste is judged as a whole: "1.234,5" is turned down and the
// selected 250.000V stays.
INSTANTIATE_TEST_SUITE_P(
    Texts, FieldComma,
    ::testing::Values(
        // clang-format off
        CommaCase{"Typed", "1,5", false, "", "1.5V", 1.5},
        CommaCase{"Keypad", "1,5", true, "", "1.5V", 1.5},
        CommaCase{"TypedFirst", ",25", false, "", ".25V", 0.25},
        CommaCase{"NegativeWithDecimals", "-12,345", false, "", "-12.345V", -12.345},
        CommaCase{"ASecondCommaIsRefused", "1,2,3", false, "", "1.23V", 1.23},
        CommaCase{"APointAfterACommaIsRefused", "1,2.3", false, "", "1.23V", 1.23},
        CommaCase{"Pasted", "", false, "1,5", "1.5V", 1.5},
        CommaCase{"PastedWithGroupingIsRefusedWhole", "", false, "1,234.5", "250.000V", 250},
        CommaCase{"PastedWithPointGroupingIsRefusedWhole", "", false, "1.234,5", "250.000V", 250}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// Uses no fixture, so that the field can be built after the locale has changed. German would write
// this number as 12.345,6 with grouping.
TEST(FieldLocale, PointAndNoGroupingWhateverTheUsersLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        // The inner block ends the field's life before the default locale is put back.
        Field field;
        field.show();
        field.setRange(-5e4, 5e4);
        // No decimals are set, so the single decimal of a new field applies.
        field.setValue(12345.6);
        EXPECT_EQ(field.edit()->text(), "12345.6V");

        field.edit()->selectAll();
        QTest::keyClicks(&field, "1,2");
        EXPECT_EQ(field.edit()->text(), "1.2V"); // the comma is the decimal point, not grouping
        QTest::keyClick(&field, Qt::Key_Return);
        EXPECT_EQ(field.value(), 1.2);
    }
    // Only EXPECT checks stand above, and they do not return early, so this is reached even when
    // one of them fails.
    QLocale::setDefault(before);
}

} // namespace
