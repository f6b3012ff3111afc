#include "channel_scroll_area.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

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

ChannelScrollArea::~ChannelScrollArea() {
    // The fields go back into a window that fits: there the wheel steps them as before.
    for (const auto& [field, policy] : fields) {
        if (field.isNull())
            continue;
        field->removeEventFilter(this);
        field->setFocusPolicy(policy);
    }
}

void ChannelScrollArea::setColumns(QWidget* columns) {
    setWidget(columns);
    for (QAbstractSpinBox* field : columns->findChildren<QAbstractSpinBox*>()) {
        fields.append({field, field->focusPolicy()});
        // The wheel would first give a field the focus, and then step it.
        if (field->focusPolicy() == Qt::WheelFocus)
            field->setFocusPolicy(Qt::StrongFocus);
        field->installEventFilter(this);
    }
}

bool ChannelScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel)
        return QScrollArea::eventFilter(watched, event);
    const auto* field = qobject_cast<QAbstractSpinBox*>(watched);
    if (field == nullptr || field->hasFocus())
        return false; // a focused field steps
    // Scrolls as the wheel scrolls the area elsewhere; at either end of the range, the scroll bar
    // stops and the wheel does nothing.
    const int notches_up = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() - notches_up * bar->singleStep() * QApplication::wheelScrollLines());
    return true;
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
