/*
 * Swallows presses of a button that were made before its caption last changed. An application-wide
 * event filter feeds the time of each usable input event to EventClock, which estimates how far
 * the window system's clock is ahead of this process's. caption_changed stores the moment of the
 * change on that clock, and eventFilter compares later presses with it.
 */
#include "stale_press_filter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputEvent>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

void EventClock::arrived(std::int64_t event_time, std::int64_t now) {
    const std::int64_t difference = event_time - now;
    // Example: an event of time 10000 arriving at 400 gives 9600, and one of 10050 arriving at 430
    // gives 9620, which replaces it. A delayed one of 10100 arriving at 600 gives 9500 and changes
    // nothing.
    offset = offset ? std::max(*offset, difference) : difference;
}

std::optional<std::int64_t> EventClock::event_time_at(std::int64_t now) const {
    if (!offset)
        return std::nullopt;
    return now + *offset;
}

namespace {

bool is_input(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

bool is_mouse_button(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick;
}

} // namespace

StalePressFilter::StalePressFilter(QWidget* button, std::vector<QWidget*> choosers, QObject* parent)
    : QObject(parent), button_(button), choosers_(std::move(choosers)),
      // Tests and programs that synthesize events give them no time or a made-up one.
      times_are_real_(QGuiApplication::platformName() == "xcb" ||
                      QGuiApplication::platformName() == "wayland") {
    since_start_.start();
    QCoreApplication::instance()->installEventFilter(this);
}

void StalePressFilter::caption_changed() {
    // Before any timed event has arrived this stores no time, and eventFilter then drops nothing.
    caption_changed_at_ = clock_.event_time_at(since_start_.elapsed());
}

bool StalePressFilter::is_press_on_button(QObject* watched, const QEvent* event) const {
    const bool on_button = watched == button_;
    if (!on_button && std::find(choosers_.begin(), choosers_.end(), watched) == choosers_.end())
        return false;
    if (is_mouse_button(event->type()))
        return on_button;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || (on_button && key == Qt::Key_Space);
}

bool StalePressFilter::eventFilter(QObject* watched, QEvent* event) {
    // The type check must come first: it makes the cast to QInputEvent below valid.
    if (!times_are_real_ || !is_input(event->type()) || !watched->isWidgetType())
        return false;
    const auto time = static_cast<std::int64_t>(static_cast<QInputEvent*>(event)->timestamp());
    if (time == 0)
        return false;
    // Every timed event refines the estimate, not just presses of the button.
    clock_.arrived(time, since_start_.elapsed());
    return caption_changed_at_ && time < *caption_changed_at_ && is_press_on_button(watched, event);
}
