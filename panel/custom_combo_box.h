#pragma once

#include <QComboBox>

class QMouseEvent;

// A combo box that announces every mouse press before it opens its list, so the owner can
// refill the list with what is there at that moment (a USB adapter plugged in just now).
class CustomComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit CustomComboBox(QWidget* parent = nullptr);

    void mousePressEvent(QMouseEvent* event) override;

  signals:
    // Emitted on a press, before the list opens.
    void pressed();
};
