#include "custom_spin_box.h"

CustomSpinBox::CustomSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}
void CustomSpinBox::setRange(double min, double max) { QDoubleSpinBox::setRange(min, max); }
void CustomSpinBox::setExponent(int e) { exponent = e; }
int CustomSpinBox::getExponent() { return exponent; }
void CustomSpinBox::wheelEvent(QWheelEvent* event) { QDoubleSpinBox::wheelEvent(event); }
void CustomSpinBox::stepBy(int steps) { QDoubleSpinBox::stepBy(steps); }
