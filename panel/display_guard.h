// Turns Qt's abort when it can open no display into one line that says what railpanel needs.
#pragma once

// While a DisplayGuard lives (around the construction of the QApplication), Qt's messages are
// held back. When Qt gives up because it could not connect to a display, railpanel says in one
// line that it needs a graphical session and that railconsole serves without one, and ends
// with status 1. Any other fatal failure is Qt's own: its messages are printed and it aborts as
// before. When the guard ends, the messages held back are printed as Qt would have.
class DisplayGuard {
  public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};
