/*
 * Signals a press first, then lets QComboBox act on it.
 */
#include "custom_combo_box.h"

CustomComboBox::CustomComboBox(QWidget* parent) : QComboBox(parent) {}

void CustomComboBox::mousePressEvent(QMouseEvent* event) {
    emit pressed();
    QComboBox::mousePressEvent(event);
}
