#pragma once

#include <QDoubleSpinBox>

class QFocusEvent;
class QKeyEvent;
class QWheelEvent;

// A voltage field whose every step (wheel, arrow and page keys, step buttons) changes the
// digit behind the text cursor instead of a fixed amount; the cursor stays on that decade.
class CustomSpinBox : public QDoubleSpinBox {
    Q_OBJECT

  public:
    explicit CustomSpinBox(QWidget* parent = nullptr);

    // Sets the range (clamping the value) and puts the cursor behind the units digit.
    // Hides QDoubleSpinBox::setRange: call it on the field itself.
    void setRange(double min, double max);
    // Stores the decade and moves the cursor behind that decade's digit.
    void setExponent(int exponent);
    // Reads the decade under the cursor (moving it in front of the suffix first).
    int getExponent();

    void wheelEvent(QWheelEvent* event) override;
    void stepBy(int steps) override;

    // The decade a step changes, as a power of ten (0 units, 1 tens, -1 tenths ...).
    int exponent = 0;

  protected:
    // Tab, Shift+Tab and Enter select the number as the toolkit does, but leave the cursor at
    // its end, so that the next step changes the last digit shown, never the decade above it.
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Takes a typed or pasted "," as the decimal point; a text that then holds two points is
    // refused whole.
    QValidator::State validate(QString& text, int& pos) const override;
    // Selects the number (sign and digits, not the suffix) with the cursor behind its last digit.
    void selectNumberFromItsEnd();
    // Position of the first "." in the text, or of the suffix when the number has none.
    int pointPosition() const;
};
