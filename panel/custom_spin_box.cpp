#include "custom_spin_box.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QStyleOptionSpinBox>
#include <QWheelEvent>

#include <cmath>

namespace {

// 10^e built from exact factors: a positive power of ten is exact up to 10^22, and one
// division gives the double nearest to 0.1, 0.01 ... (pow() promises neither).
double power_of_ten(int e) {
    double magnitude = 1.0;
    for (int i = 0; i < (e < 0 ? -e : e); ++i)
        magnitude *= 10.0;
    return e < 0 ? 1.0 / magnitude : magnitude;
}

// A plain decimal number: an optional sign, digits, at most one point, at least one digit.
bool is_plain_number(const QString& text) {
    qsizetype digits = 0;
    bool point = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isDigit() && c.unicode() < 0x80)
            ++digits;
        else if (c == QLatin1Char('.') && !point)
            point = true;
        else if (i != 0 || (c != QLatin1Char('-') && c != QLatin1Char('+')))
            return false;
    }
    return digits > 0;
}

qsizetype decimals_of(const QString& number) {
    const qsizetype dot = number.indexOf(QLatin1Char('.'));
    return dot < 0 ? 0 : number.size() - dot - 1;
}

} // namespace

CustomSpinBox::CustomSpinBox(QWidget* parent) : QDoubleSpinBox(parent), mark(this) {
    // "." as the decimal point whatever the user's locale, and no group separators:
    // the cursor arithmetic counts every character of the text. A typed "," becomes "."
    // (validate), so no group separator can reach the text either.
    QLocale english(QLocale::English, QLocale::UnitedStates);
    english.setNumberOptions(QLocale::RejectGroupSeparator);
    setLocale(english);
    // Typed text is not the value until committed (Enter, Tab, or the focus moving on).
    setKeyboardTracking(false);
    // Locked at 0 until the panel learns the device's range.
    setRange(0, 0);
    setSingleStep(1);
    setDecimals(1);
    setValue(0);
    setExponent(0);
    setSuffix("V");
}

void CustomSpinBox::setRange(double min, double max) {
    QDoubleSpinBox::setRange(min, max);
    putBackCommittedValue();
    setExponent(0);
}

int CustomSpinBox::pointPosition() const {
    const QString text = lineEdit()->text();
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        return static_cast<int>(dot);
    // A whole number (a field without decimals, or typed text): the point would stand
    // just in front of the suffix.
    const qsizetype end = text.endsWith(suffix()) ? text.size() - suffix().size() : text.size();
    return static_cast<int>(end);
}

QValidator::State CustomSpinBox::validate(QString& text, int& pos) const {
    // The field never shows group separators, so a comma can only mean the decimal point: the
    // keypad's decimal key types it on many European keyboards. Left to the toolkit, "1,5"
    // would be read as 15 (the comma dropped as a group separator). Replacing it keeps every
    // position, so `pos` stays right; "1,234.5" now holds two points and is refused.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    const QValidator::State state = QDoubleSpinBox::validate(text, pos);
    if (state != QValidator::Invalid || maximum() <= minimum())
        return state;
    // The toolkit refuses the key that carries a number out of the range, so "5000" typed
    // into a 3 kV field would stand as "500", ready to be sent with Enter. Let the number
    // stand as typed instead, as one that cannot be committed.
    QString number = text;
    if (number.endsWith(suffix()))
        number.chop(suffix().size());
    number = number.trimmed();
    if (!is_plain_number(number) || decimals_of(number) > decimals())
        return state;
    bool ok = false;
    const double typed = locale().toDouble(number, &ok);
    return ok && std::isfinite(typed) ? QValidator::Intermediate : state;
}

QString CustomSpinBox::committedText() const {
    return prefix() + textFromValue(value()) + suffix();
}

bool CustomSpinBox::hasUncommittedText() const {
    return lineEdit()->displayText() != committedText();
}

bool CustomSpinBox::takeTypedText() {
    if (!hasUncommittedText())
        return true;
    QString text = lineEdit()->displayText();
    int pos = lineEdit()->cursorPosition();
    if (validate(text, pos) == QValidator::Acceptable) {
        const QSignalBlocker quiet(this);
        setValue(valueFromText(text));
        return true;
    }
    putBackCommittedValue();
    return false;
}

void CustomSpinBox::putBackCommittedValue() {
    // Setting the value it has rewrites the text from the value and tells nobody.
    setValue(value());
}

void CustomSpinBox::selectNumberFromItsEnd() {
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int start = static_cast<int>(prefix().size());
    const int end =
        static_cast<int>(text.endsWith(suffix()) ? text.size() - suffix().size() : text.size());
    // A selection grows from its anchor to the cursor: anchored at the start, the cursor
    // stands at the end.
    edit->setSelection(start, end - start);
}

bool CustomSpinBox::wholeNumberSelected() const {
    const QLineEdit* edit = lineEdit();
    if (!edit->hasSelectedText())
        return false;
    const QString text = edit->text();
    const qsizetype end = text.endsWith(suffix()) ? text.size() - suffix().size() : text.size();
    return edit->selectionStart() <= prefix().size() && edit->selectionEnd() >= end;
}

QString CustomSpinBox::uncommittedNote() const {
    if (!hasUncommittedText())
        return {};
    QString typed = lineEdit()->displayText();
    int pos = lineEdit()->cursorPosition();
    const bool acceptable = validate(typed, pos) == QValidator::Acceptable;
    if (typed.endsWith(suffix()))
        typed.chop(suffix().size());
    typed = typed.trimmed();
    const QString committed = textFromValue(value()) + " V";
    if (acceptable)
        return "Not sent yet: " + typed + " V. Enter or Tab sends it, Escape puts back " +
               committed + ".";
    return "Not sent: \"" + typed + "\" is not a value this channel takes (" +
           textFromValue(minimum()) + " V to " + textFromValue(maximum()) +
           " V). Enter, Tab or Escape puts back " + committed + ".";
}

bool CustomSpinBox::event(QEvent* event) {
    const bool handled = QDoubleSpinBox::event(event);
    // After every event, whatever changed the text or the value: typing, a paste from the
    // context menu, a commit, a step, a value set from outside.
    mark.show(uncommittedNote());
    return handled;
}

void CustomSpinBox::initStyleOption(QStyleOptionSpinBox* option) const {
    QDoubleSpinBox::initStyleOption(option);
    mark.keep_cache_key(option->palette);
}

void CustomSpinBox::focusInEvent(QFocusEvent* event) {
    // The toolkit selects the number with the cursor at its start, where a step would change
    // the decade above the leading digit: one Down on 250 would give -750.
    QDoubleSpinBox::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        selectNumberFromItsEnd();
}

void CustomSpinBox::focusOutEvent(QFocusEvent* event) {
    const bool window_left =
        event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    if (!window_left || !hasUncommittedText()) {
        QDoubleSpinBox::focusOutEvent(event); // commits what was typed
        return;
    }
    // The user went to another program (or a menu) and will come back to the typed text:
    // only the text field hears of it, so that its cursor stops blinking.
    QCoreApplication::sendEvent(lineEdit(), event);
    QWidget::focusOutEvent(event); // NOLINT(bugprone-parent-virtual-call): skips the commit
}

void CustomSpinBox::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        // The toolkit leaves the cursor at the start, where the next step would change the
        // decade above the leading digit (250.00 V, Ctrl+A, Down: -750 V).
        selectNumberFromItsEnd();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && hasUncommittedText()) {
        putBackCommittedValue();
        selectNumberFromItsEnd();
        event->accept();
        return;
    }
    QDoubleSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        selectNumberFromItsEnd();
}

QAbstractSpinBox::StepEnabled CustomSpinBox::stepEnabled() const {
    // The toolkit asks the committed value: at the limit it would refuse a step on typed text
    // that lies well inside the range.
    if (!isReadOnly() && hasUncommittedText())
        return StepUpEnabled | StepDownEnabled;
    return QDoubleSpinBox::stepEnabled();
}

void CustomSpinBox::setExponent(int e) {
    exponent = e;
    const int dot = pointPosition();
    // Setting the position also clears a selection the step may have left behind.
    lineEdit()->setCursorPosition(e < 0 ? dot - e + 1 : dot - e);
}

int CustomSpinBox::getExponent() {
    QLineEdit* edit = lineEdit();
    if (wholeNumberSelected()) {
        // However the number came to be selected (Ctrl+A, a triple click, the context menu),
        // its last digit is the one to change.
        const QString text = edit->text();
        edit->setCursorPosition(static_cast<int>(
            text.endsWith(suffix()) ? text.size() - suffix().size() : text.size()));
    }
    if (edit->cursorPosition() == edit->text().size())
        edit->setCursorPosition(edit->cursorPosition() - 1);
    const int cursor = edit->cursorPosition();
    const int dot = pointPosition();
    exponent = cursor > dot ? dot - cursor + 1 : dot - cursor;
    return exponent;
}

void CustomSpinBox::wheelEvent(QWheelEvent* event) {
    // The toolkit turns the notch into stepBy, which does the rest. Nothing may rewrite the
    // text before it reads the decade (setSingleStep does): a notch must do what the arrow
    // key does, on typed text too.
    const int e = getExponent();
    QDoubleSpinBox::wheelEvent(event);
    setExponent(e);
}

void CustomSpinBox::stepBy(int steps) {
    // The decade comes from the text as shown, typed or not, before anything rewrites it.
    const int e = getExponent();
    const double before = value();
    {
        // The toolkit adds the step in binary and keeps the sum unrounded (12.345 + 0.01
        // holds 12.355000000000000426 while the text shows 12.355). Round it to what the
        // text shows before anyone hears of it, so listeners see one change, not two.
        const QSignalBlocker quiet(this);
        // Typed text first becomes the value; text that cannot be one is put back, and then
        // there is nothing the user chose to step.
        if (takeTypedText()) {
            setSingleStep(power_of_ten(e));
            QDoubleSpinBox::stepBy(steps);
            setValue(value());
        }
    }
    if (value() != before) {
        emit textChanged(lineEdit()->displayText());
        emit valueChanged(value());
    }
    setExponent(e);
}
