/*
 * Moves the same two column layouts between the window's row and a scroll area, depending on
 * whether their minimum height fits. fit_to_screen() works out the height on offer and passes it
 * to fit_to_height(), which switches only when the state must change. A null area_ means that the
 * columns stand in the row.
 */
#include "channel_columns.h"

#include "channel_scroll_area.h"

#include <QBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

ChannelColumns::ChannelColumns(QWidget* window, QBoxLayout* row, QVBoxLayout* left,
                               QVBoxLayout* right)
    : window_(window), row_(row), left_(left), right_(right) {}

void ChannelColumns::fit_to_screen() {
    const QScreen* shown_on = window_->screen();
    if (shown_on == nullptr)
        return;
    // The frame is known once a window manager framed the window; until then allow for a
    // title bar.
    const int frame = std::max(window_->frameGeometry().height() - window_->geometry().height(),
                               window_->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const int available = shown_on->availableGeometry().height() - frame;
    fit_to_height(available);
    if (window_->isVisible() && window_->height() > available)
        window_->resize(window_->width(), available);
}

void ChannelColumns::fit_to_height(int available) {
    const QMargins margins = row_->contentsMargins();
    const int room = available - margins.top() - margins.bottom();
    // The taller column decides. With 700 pixels available and margins of 10 above and below, room
    // is 680: a column needing 680 still fits, one needing 681 scrolls.
    const int needed = std::max(left_->minimumSize().height(), right_->minimumSize().height());
    if (needed <= room) {
        if (area_ != nullptr)
            stop_scrolling();
        return;
    }
    if (area_ == nullptr)
        scroll();
    // Also reached when already scrolling, so a changed height updates the existing area.
    area_->setHeightLimit(room);
}

void ChannelColumns::scroll() {
    // The columns side by side in the scroll area, spaced as the window spaces columns.
    auto* channels = new QWidget;
    auto* channel_columns = new QHBoxLayout(channels);
    channel_columns->setContentsMargins(QMargins());
    channel_columns->setSpacing(row_->spacing());
    for (QVBoxLayout* column : {left_, right_}) {
        row_->removeItem(column);
        // addLayout() refuses a layout that still has a parent.
        column->setParent(nullptr);
        channel_columns->addLayout(column); // takes the column's widgets along
    }
    area_ = new ChannelScrollArea(window_);
    area_->setColumns(channels);
    row_->addWidget(area_);
}

void ChannelColumns::stop_scrolling() {
    for (QVBoxLayout* column : {left_, right_}) {
        area_->widget()->layout()->removeItem(column);
        column->setParent(nullptr);
        row_->addLayout(column);
    }
    row_->removeWidget(area_);
    // Only now that the columns are out: deleting the area also deletes its inner widget and any
    // fields still in it.
    delete area_;
    area_ = nullptr;
}
