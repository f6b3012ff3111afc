#pragma once

#include <QLabel>

class QPaintEvent;

// The name above a channel field ("Ch3"). It asks the layout for the width of that name only,
// so that a longer text put there later ("Ch3: not sent") never widens its column or the
// window; a text that does not fit is elided at its end.
class ChannelLabel : public QLabel {
    Q_OBJECT

  public:
    ChannelLabel(const QString& name, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
};
