#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

// When the input events' times came from the window system's clock (X11 server time, say):
// maps this process's clock onto it, from the events seen. Each event reaches the program
// after it was made, so an event's time minus its arrival is at most the clocks' difference;
// the largest seen is the closest estimate, and never later than the truth.
class EventClock {
  public:
    // An input event made at `event_time` (ms, the window system's clock) arrived at `now`
    // (ms, this process's clock).
    void arrived(std::int64_t event_time, std::int64_t now);
    // This process's `now` on the window system's clock; none before any event arrived.
    std::optional<std::int64_t> event_time_at(std::int64_t now) const;

  private:
    std::optional<std::int64_t> offset;
};

// Drops a press of the Connect/Disconnect button (a click, Enter or Space, or Enter in a
// chooser) that was made before the button's caption last changed: a press acts only on the
// caption that the user saw. An Enter or click queued while Connect blocked (a double press,
// key repeat) would otherwise press Disconnect at once. A press made after the change always
// acts. Events without the window system's time are never dropped.
class StalePressFilter : public QObject {
  public:
    // Watches the application's input events. A click, Enter or Space on `button`, and Enter
    // in one of `choosers`, press the button.
    StalePressFilter(QWidget* button, std::vector<QWidget*> choosers, QObject* parent);

    // The caption changed now.
    void caption_changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool is_press_on_button(QObject* watched, const QEvent* event) const;

    QWidget* button_;
    std::vector<QWidget*> choosers_;
    QElapsedTimer since_start_;
    EventClock clock_;
    std::optional<std::int64_t> caption_changed_at_; // on the window system's clock
    bool times_are_real_;
};
