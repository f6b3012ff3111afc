#pragma once

#include "uncommitted_mark.h"

#include <QDoubleSpinBox>

class QEvent;
class QFocusEvent;
class QKeyEvent;
class QStyleOptionSpinBox;
class QWheelEvent;

// A voltage field whose every step (wheel, arrow and page keys, step buttons) changes the
// digit behind the text cursor instead of a fixed amount; the cursor stays on that decade.
//
// Typed text becomes the field's value only when committed: Enter, Tab, Shift+Tab, or the
// focus moving to another control of the window. Until then value() keeps the committed
// value, so a half-typed number never reaches an output, and the field marks the text as not
// yet sent. A step on uncommitted text takes the text first, then steps.
class CustomSpinBox : public QDoubleSpinBox {
    Q_OBJECT

  public:
    explicit CustomSpinBox(QWidget* parent = nullptr);

    // Sets the range (clamping the value) and puts the cursor behind the units digit. Text not
    // yet committed is dropped: it was typed for the old range. Hides
    // QDoubleSpinBox::setRange: call it on the field itself.
    void setRange(double min, double max);
    // Stores the decade and moves the cursor behind that decade's digit.
    void setExponent(int exponent);
    // Reads the decade under the cursor (moving it in front of the suffix first). With the
    // whole number selected, that is the decade of its last digit.
    int getExponent();

    void wheelEvent(QWheelEvent* event) override;
    void stepBy(int steps) override;

    // True while the field shows typed text that is not its value.
    bool hasUncommittedText() const;

    // The decade a step changes, as a power of ten (0 units, 1 tens, -1 tenths ...).
    int exponent = 0;

  protected:
    bool event(QEvent* event) override;
    // Tab, Shift+Tab and Enter select the number as the toolkit does, but leave the cursor at
    // its end, so that the next step changes the last digit shown, never the decade above it.
    void focusInEvent(QFocusEvent* event) override;
    // The window losing the focus to another program (or to a popup) commits nothing.
    void focusOutEvent(QFocusEvent* event) override;
    // Ctrl+A selects the number like Tab; Escape puts back the committed value.
    void keyPressEvent(QKeyEvent* event) override;
    // Steps are offered on uncommitted text whatever the committed value: the step takes the
    // text first and is bounded then.
    StepEnabled stepEnabled() const override;
    // Draws with the palette the mark keeps for its state (see UncommittedMark::keep_cache_key).
    void initStyleOption(QStyleOptionSpinBox* option) const override;

  private:
    // Takes a typed or pasted "," as the decimal point; a text that then holds two points is
    // refused whole. A well-formed number outside the range may stand while typed, but is
    // never taken as a value (nor clamped): committing it puts back the committed value.
    QValidator::State validate(QString& text, int& pos) const override;
    // Makes acceptable uncommitted text the value, without telling listeners; other text is
    // replaced by the committed value. Returns false in that case.
    bool takeTypedText();
    // Shows the committed value again, dropping uncommitted text.
    void putBackCommittedValue();
    QString committedText() const;
    // What the mark on uncommitted text says; empty when there is none.
    QString uncommittedNote() const;
    // Selects the number (sign and digits, not the suffix) with the cursor behind its last digit.
    void selectNumberFromItsEnd();
    bool wholeNumberSelected() const;
    // Position of the first "." in the text, or of the suffix when the number has none.
    int pointPosition() const;

    UncommittedMark mark;
};
