// Typed text becomes the field's value only when committed (Enter, Tab, Shift+Tab, the focus
// moving to another control), never on the way; text outside the range is refused, not
// clamped; Escape puts back the committed value; until committed the field says so.

#include "field_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>

namespace {

class TypedValue : public FieldInAWindow {
  protected:
    void SetUp() override {
        FieldInAWindow::SetUp();
        shape(-3000, 3000, 2, 2500);
        field->setFocus();
        changes = std::make_unique<QSignalSpy>(field, &QDoubleSpinBox::valueChanged);
    }

    // Ctrl+A and the digits one by one, as a user retypes a number; nothing may change on the
    // way.
    void retype(const QString& digits) {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        for (const QChar digit : digits) {
            QTest::keyClick(field, digit.toLatin1());
            EXPECT_EQ(field->value(), 2500.0) << "after " << digit.toLatin1();
        }
        EXPECT_EQ(changes->count(), 0);
    }

    // What a screen reader reads as the field's description.
    QString read_out_description() const {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        return accessible != nullptr ? accessible->text(QAccessible::Description) : QString();
    }

    void expect_committed(double value, const char* text) {
        EXPECT_EQ(field->value(), value);
        EXPECT_EQ(field->edit()->text(), text);
        EXPECT_FALSE(field->hasUncommittedText());
        EXPECT_FALSE(read_out_description().startsWith("Not sent"));
        EXPECT_FALSE(field->testAttribute(Qt::WA_SetPalette)); // the window's colours again
    }

    std::unique_ptr<QSignalSpy> changes;
};

enum class Commit { Return, KeypadEnter, Tab, Backtab, ClickOnAnotherControl };

const char* name_of(Commit commit) {
    switch (commit) {
    case Commit::Return:
        return "Return";
    case Commit::KeypadEnter:
        return "KeypadEnter";
    case Commit::Tab:
        return "Tab";
    case Commit::Backtab:
        return "Backtab";
    case Commit::ClickOnAnotherControl:
        return "ClickOnAnotherControl";
    }
    return "?";
}

class TypedValueCommit : public TypedValue, public ::testing::WithParamInterface<Commit> {};

// Retyping 2500 V as 2400 sent 2 V, 24 V and 240 V on the way.
TEST_P(TypedValueCommit, TheDigitsBecomeTheValueOnlyWhenCommitted) {
    ASSERT_NO_FATAL_FAILURE(retype("2400"));
    EXPECT_EQ(field->edit()->text(), "2400V");
    EXPECT_TRUE(field->hasUncommittedText());

    switch (GetParam()) {
    case Commit::Return:
        QTest::keyClick(field, Qt::Key_Return);
        break;
    case Commit::KeypadEnter:
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Commit::Tab:
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_TRUE(after->hasFocus());
        break;
    case Commit::Backtab:
        QTest::keyClick(field, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_TRUE(before->hasFocus());
        break;
    case Commit::ClickOnAnotherControl:
        QTest::mouseClick(after, Qt::LeftButton);
        EXPECT_TRUE(after->hasFocus());
        break;
    }

    expect_committed(2400, "2400.00V");
    ASSERT_EQ(changes->count(), 1);
    EXPECT_EQ(changes->at(0).at(0).toDouble(), 2400.0);
}

INSTANTIATE_TEST_SUITE_P(Ways, TypedValueCommit,
                         ::testing::Values(Commit::Return, Commit::KeypadEnter, Commit::Tab,
                                           Commit::Backtab, Commit::ClickOnAnotherControl),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// Another program taking the focus, or a menu popping up, commits nothing; back in the window,
// the typed text is still there to commit.
TEST_F(TypedValue, LeavingTheWindowCommitsNothing) {
    ASSERT_NO_FATAL_FAILURE(retype("2400"));

    QWidget other_program;
    other_program.resize(100, 100);
    other_program.show();
    other_program.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other_program));
    EXPECT_FALSE(window.isActiveWindow());
    EXPECT_EQ(field->value(), 2500.0);
    EXPECT_EQ(field->edit()->text(), "2400V");

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->edit()->text(), "2400V");

    QMenu menu;
    menu.addAction("Copy");
    menu.popup(field->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(field->value(), 2500.0);
    EXPECT_EQ(field->edit()->text(), "2400V");
    menu.close();
    EXPECT_EQ(field->value(), 2500.0);
    EXPECT_EQ(changes->count(), 0);

    QTest::keyClick(field, Qt::Key_Return);
    expect_committed(2400, "2400.00V");
    EXPECT_EQ(changes->count(), 1);
}

TEST_F(TypedValue, EscapePutsBackTheCommittedValue) {
    ASSERT_NO_FATAL_FAILURE(retype("24"));
    QTest::keyClick(field, Qt::Key_Escape);
    expect_committed(2500, "2500.00V");
    // Selected as after Enter, ready to be typed over.
    EXPECT_EQ(field->edit()->selectedText(), "2500.00");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->value(), 2500.0);
    EXPECT_EQ(changes->count(), 0);
}

// Until committed, the tooltip, the description a screen reader reads and the look of the
// text say that the text is not sent; committing puts back what was there before.
TEST_F(TypedValue, TextNotYetCommittedIsMarkedAsNotSent) {
    field->setToolTip("Last set-point sent: 2500.00 V");
    const QColor background = field->palette().color(QPalette::Base);
    ASSERT_NO_FATAL_FAILURE(retype("24"));

    const QString note = "Not sent yet: 24 V. Enter or Tab sends it, Escape puts back 2500.00 V.";
    EXPECT_EQ(field->toolTip(), note);
    EXPECT_EQ(read_out_description(), note);
    EXPECT_NE(field->palette().color(QPalette::Base), background);
    EXPECT_NE(field->edit()->palette().color(QPalette::Base), background);

    QTest::keyClick(field, '0');
    EXPECT_EQ(field->toolTip(), "Not sent yet: 240 V. Enter or Tab sends it, Escape puts back "
                                "2500.00 V.");

    QTest::keyClick(field, Qt::Key_Return);
    expect_committed(240, "240.00V");
    EXPECT_EQ(field->toolTip(), "Last set-point sent: 2500.00 V");
    EXPECT_EQ(field->palette().color(QPalette::Base), background);
}

// The style keeps its pictures of the field under the palette's key: the mark going on and
// off again and again must draw with one key for each look, or every mark adds pictures to
// the cache and memory grows with every typed number.
TEST_F(TypedValue, MarkingAgainDrawsWithTheSamePaletteKeys) {
    class KeyRecorder : public QProxyStyle {
      public:
        KeyRecorder() : QProxyStyle(QStyleFactory::create("Fusion")) {}
        void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                QPainter* painter, const QWidget* widget) const override {
            if (control == CC_SpinBox)
                drawn[option->palette.color(QPalette::Base).name()].insert(
                    option->palette.cacheKey());
            QProxyStyle::drawComplexControl(control, option, painter, widget);
        }
        mutable std::map<QString, std::set<qint64>> drawn; // keys by background colour
    } recorder;
    field->setStyle(&recorder);
    const QString plain = field->palette().color(QPalette::Base).name();
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(field, '1');
        ASSERT_TRUE(field->hasUncommittedText());
        field->grab();
        QTest::keyClick(field, Qt::Key_Escape);
        ASSERT_FALSE(field->hasUncommittedText());
        field->grab();
    }
    field->setStyle(nullptr);

    ASSERT_EQ(recorder.drawn.size(), 2U); // the amber of the mark, and the field's own colour
    for (const auto& [colour, keys] : recorder.drawn)
        EXPECT_EQ(keys.size(), 1U)
            << "drawn on " << colour.toStdString() << " with " << keys.size() << " palette keys";
    EXPECT_TRUE(recorder.drawn.contains(plain));
}

// Text the channel cannot take stands as typed, marked, and committing it puts back the
// committed value: never the limit, never the digits that happened to fit.
struct RefusedCase {
    const char* name;
    double min, max;
    const char* typed;  // over the selected number; empty when pasted
    const char* pasted; // pasted over the selected number
    Qt::Key commit;     // Return, Tab, or Up (a step on the text)
    const char* shown;  // the text before the commit
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) {
    return out << c.name;
}

class RefusedText : public TypedValue, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedText, PutsBackTheCommittedValue) {
    const RefusedCase& c = GetParam();
    shape(c.min, c.max, 2, 250);
    changes->clear();
    field->edit()->selectAll();
    QTest::keyClicks(field, c.typed);
    if (*c.pasted != '\0') {
        QApplication::clipboard()->setText(c.pasted);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }
    EXPECT_EQ(field->edit()->text(), c.shown);
    EXPECT_EQ(field->value(), 250.0);
    EXPECT_TRUE(field->toolTip().startsWith("Not sent: \"")) << field->toolTip().toStdString();
    EXPECT_TRUE(read_out_description().contains("not a value this channel takes"));

    QTest::keyClick(field, c.commit);

    expect_committed(250, "250.00V");
    EXPECT_EQ(changes->count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedText,
    ::testing::Values(
        // clang-format off
        RefusedCase{"AboveTheMaximum", 0, 3000, "5000", "", Qt::Key_Return, "5000V"},
        RefusedCase{"BelowTheMinimum", -3000, 3000, "-3000.01", "", Qt::Key_Tab, "-3000.01V"},
        RefusedCase{"MinusOnAUnipolarChannel", 0, 3000, "-", "", Qt::Key_Return, "-V"},
        RefusedCase{"NegativeOnAUnipolarChannel", 0, 3000, "-5", "", Qt::Key_Return, "-5V"},
        RefusedCase{"StepOnTextAboveTheMaximum", 0, 3000, "9999", "", Qt::Key_Up, "9999V"},
        RefusedCase{"PastedAboveTheMaximum", 0, 3000, "", "12000", Qt::Key_Return, "12000V"}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TypedValue, MoreDecimalsThanTheFieldShowsAreStillRefusedAtTheKey) {
    field->edit()->selectAll();
    QTest::keyClicks(field, "1.234");
    EXPECT_EQ(field->edit()->text(), "1.23V");
}

// The panel sets a new range on Connect and Disconnect: text typed for the old one goes.
TEST_F(TypedValue, ANewRangeDropsUncommittedText) {
    ASSERT_NO_FATAL_FAILURE(retype("24"));
    field->setRange(0, 0);
    expect_committed(0, "0.00V");
    EXPECT_EQ(changes->count(), 1); // the committed 2500 V clamped to 0
}

} // namespace
