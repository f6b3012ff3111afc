#include "custom_spin_box.h"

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
    // the cursor arithmetic counts every character of the text.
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
    // The locale's RejectGroupSeparator does not reach the toolkit's own parsing, which
    // strips "," and accepts "1,234". Such a text would shift every cursor position that
    // the decade arithmetic counts, so a typed or pasted separator is refused here.
    const QString group = locale().groupSeparator();
    if (!group.isEmpty() && text.contains(group))
        return QValidator::Invalid;
    return QDoubleSpinBox::validate(text, pos);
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
