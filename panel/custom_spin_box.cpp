#include "custom_spin_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace {

// 10^e built from exact factors: a positive power of ten is exact up to 10^22, and one
// division gives the double nearest to 0.1, 0.01 ... (pow() promises neither).
double power_of_ten(int e) {
    double magnitude = 1.0;
    for (int i = 0; i < (e < 0 ? -e : e); ++i)
        magnitude *= 10.0;
    return e < 0 ? 1.0 / magnitude : magnitude;
}

} // namespace

CustomSpinBox::CustomSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    // "." as the decimal point whatever the user's locale, and no group separators:
    // the cursor arithmetic counts every character of the text. A typed "," becomes "."
    // (validate), so no group separator can reach the text either.
    QLocale english(QLocale::English, QLocale::UnitedStates);
    english.setNumberOptions(QLocale::RejectGroupSeparator);
    setLocale(english);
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
    return QDoubleSpinBox::validate(text, pos);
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

void CustomSpinBox::focusInEvent(QFocusEvent* event) {
    // The toolkit selects the number with the cursor at its start, where a step would change
    // the decade above the leading digit: one Down on 250 would give -750.
    QDoubleSpinBox::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        selectNumberFromItsEnd();
}

void CustomSpinBox::keyPressEvent(QKeyEvent* event) {
    QDoubleSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        selectNumberFromItsEnd();
}

void CustomSpinBox::setExponent(int e) {
    exponent = e;
    const int dot = pointPosition();
    // Setting the position also clears a selection the step may have left behind.
    lineEdit()->setCursorPosition(e < 0 ? dot - e + 1 : dot - e);
}

int CustomSpinBox::getExponent() {
    QLineEdit* edit = lineEdit();
    if (edit->cursorPosition() == edit->text().size())
        edit->setCursorPosition(edit->cursorPosition() - 1);
    const int cursor = edit->cursorPosition();
    const int dot = pointPosition();
    exponent = cursor > dot ? dot - cursor + 1 : dot - cursor;
    return exponent;
}

void CustomSpinBox::wheelEvent(QWheelEvent* event) {
    const int e = getExponent();
    setSingleStep(power_of_ten(e));
    QDoubleSpinBox::wheelEvent(event);
    setExponent(e);
}

void CustomSpinBox::stepBy(int steps) {
    const int e = getExponent();
    setSingleStep(power_of_ten(e));
    const double before = value();
    {
        // The toolkit adds the step in binary and keeps the sum unrounded (12.345 + 0.01
        // holds 12.355000000000000426 while the text shows 12.355). Round it to what the
        // text shows before anyone hears of it, so listeners see one change, not two.
        const QSignalBlocker quiet(this);
        QDoubleSpinBox::stepBy(steps);
        setValue(value());
    }
    if (value() != before) {
        emit textChanged(lineEdit()->displayText());
        emit valueChanged(value());
    }
    setExponent(e);
}
