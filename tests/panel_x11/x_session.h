#pragma once

// A real X server (Xvfb) for the window tests that need real keys, clicks and the wheel, and
// xdotool to make them. The test program starts its own server on a free display before the
// toolkit connects to it; the system's serial ports are hidden from it first.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <sys/types.h>

// Xvfb on a free display, ended (SIGTERM, then reaped) when this goes.
class VirtualScreen {
  public:
    // Starts the server on a screen of `size` ("1024x768"); see display() for the outcome.
    explicit VirtualScreen(const std::string& size);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // ":91" and so on, or nothing when no server could be started (why: failure()).
    const std::optional<std::string>& display() const { return display_; }
    const std::string& failure() const { return failure_; }

  private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
    std::string failure_;
};

// Runs the test program again in a mount namespace in which an empty directory hides the
// system's serial-port list (/sys/class/tty), so that the window's port chooser lists none
// and nothing here can reach the machine's own ports. Returns the exit status of that run,
// or nothing when this already is that run or no namespace may be made (why: `refusal`).
std::optional<int> rerun_with_ports_hidden(int argc, char* const* argv, std::string& refusal);

// Runs xdotool with `arguments` while the toolkit goes on handling events (the window must
// see the keys as they come, and its timer must tick), then makes sure that every event
// xdotool caused has been handled. Returns false when xdotool failed.
bool xdotool(const QStringList& arguments);
