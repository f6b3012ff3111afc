// A step on typed text takes the text first, then steps the digit behind the cursor: one
// wheel notch, one arrow key and one click on a step button give the same result from every
// state.

#include "field_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct TypedStepCase {
    const char* name;
    double min, max;
    int decimals;
    double value;      // committed before typing
    const char* typed; // over the selected number; empty: nothing typed
    int cursor;        // where the cursor is put then
    double up, down;   // the value after one step up, after one step down
};

std::ostream& operator<<(std::ostream& out, const TypedStepCase& c) {
    return out << c.name;
}

class TypedStep : public FieldTest,
                  public ::testing::WithParamInterface<std::tuple<TypedStepCase, Action>> {};

TEST_P(TypedStep, EveryKindOfStepTakesTheTextThenStepsTheDigitBehindTheCursor) {
    const auto& [c, action] = GetParam();
    shape(c.min, c.max, c.decimals, c.value);
    if (*c.typed != '\0') {
        field.edit()->selectAll();
        QTest::keyClicks(&field, c.typed);
        ASSERT_EQ(text(), QString(c.typed) + "V");
    }
    put_cursor(c.cursor);
    QSignalSpy changes(&field, &QDoubleSpinBox::valueChanged);

    perform(field, action);

    const bool up =
        action == Action::KeyUp || action == Action::WheelUp || action == Action::ButtonUp;
    const double expected = up ? c.up : c.down;
    EXPECT_EQ(field.value(), expected);
    EXPECT_EQ(text(), field.textFromValue(expected) + "V");
    EXPECT_FALSE(field.hasUncommittedText());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toDouble(), expected);
}

// The wheel on ".25" gave 0.35, on "-.5" +0.50 and on "0250" 350: it rewrote the text before
// the decade was read. At the committed maximum, the arrow refused to step typed text.
const TypedStepCase typed_step_cases[] = {
    // clang-format off
    {"PointTwentyFive_BehindThe5", -500, 500, 3, 250, ".25", 3, 0.26, 0.24},
    {"MinusPointFive_BehindThe5", -500, 500, 3, 250, "-.5", 3, -0.4, -0.6},
    {"LeadingZero_BehindIt", -3000, 3000, 2, 7, "0250", 1, 1250, -750},
    {"Tens_OfTypedWholeNumber", -3000, 3000, 2, 7, "250", 2, 260, 240},
    {"TypedBelowTheCommittedMaximum", 0, 3000, 2, 3000, "25", 2, 26, 24},
    {"TypedAboveTheCommittedMinimum", 0, 3000, 2, 0, "25", 2, 26, 24},
    {"Committed_Tens", -3000, 3000, 2, 250, "", 2, 260, 240},
    // clang-format on
};

INSTANTIATE_TEST_SUITE_P(
    States, TypedStep,
    ::testing::Combine(::testing::ValuesIn(typed_step_cases),
                       ::testing::Values(Action::KeyUp, Action::KeyDown, Action::WheelUp,
                                         Action::WheelDown, Action::ButtonUp, Action::ButtonDown)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + name_of(std::get<1>(info.param));
    });

} // namespace
