#include "channel_scroll_area.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

ChannelScrollArea::ChannelScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Only the fields inside take the focus; the area itself is no stop for Tab.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab and Shift+Tab may come into the columns from outside (from the button, or round from
    // the port chooser to Ch16), where the scroll area's own focus handling does not see it.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && widget() != nullptr && widget()->isAncestorOf(now))
            showWhole(now);
    });
}

void ChannelScrollArea::showWhole(QWidget* child) {
    // ensureWidgetVisible() would be content with the text cursor in view and could leave the
    // field cut; this shows the whole field, and room above it for its label.
    const QRect at(child->mapTo(widget(), QPoint(0, 0)), child->size());
    ensureVisible(at.center().x(), at.center().y(), at.width() / 2, at.height() / 2 + at.height());
}

void ChannelScrollArea::setHeightLimit(int pixels) {
    if (pixels == height_limit)
        return;
    height_limit = pixels;
    updateGeometry();
}

bool ChannelScrollArea::viewportEvent(QEvent* event) {
    // The columns' layout asks the viewport for room when their size hint changed (wider
    // fields after a Connect); pass that on, so the window makes room as it would for them.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::viewportEvent(event);
}

QSize ChannelScrollArea::limited(QSize content) const {
    if (content.height() <= height_limit)
        return content;
    return {content.width() + verticalScrollBar()->sizeHint().width(), height_limit};
}

QSize ChannelScrollArea::sizeHint() const {
    return widget() != nullptr ? limited(widget()->sizeHint()) : QScrollArea::sizeHint();
}

QSize ChannelScrollArea::minimumSizeHint() const {
    if (widget() == nullptr)
        return QScrollArea::minimumSizeHint();
    return limited(widget()->minimumSizeHint());
}
