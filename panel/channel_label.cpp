/*
 * Takes its width from the name given at construction but paints the current text, elided to the
 * space it gets.
 */
#include "channel_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

ChannelLabel::ChannelLabel(const QString& name, QWidget* parent)
    : QLabel(name, parent), name_(name) {
    // paintEvent() draws the characters literally, so QLabel must not measure them as rich text.
    setTextFormat(Qt::PlainText);
}

QSize ChannelLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(name_) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize ChannelLabel::minimumSizeHint() const {
    // QLabel's own minimum would follow the current text and let a longer one widen the column.
    return sizeHint();
}

void ChannelLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}
