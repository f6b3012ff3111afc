#pragma once

// An interactive bash in tmux, on a tmux server of the test's own: keys are typed as a user
// types them and the screen can be read back.
#include "tmux_terminal.h"

#include <chrono>
#include <string>

namespace rail::test {

class TmuxShell {
  public:
    // True when tmux and bash can be run.
    static bool available();

    TmuxShell(int columns = 120, int rows = 50);

    // Types `text` as it stands, then Enter.
    void type_line(const std::string& text) const;
    // Presses keys named as tmux names them (shell words), e.g. "C-z".
    void keys(const std::string& names) const;

    // The screen and what scrolled off it, wrapped rows joined into their lines.
    std::string screen() const;
    // Waits until the screen holds `text`; false when it did not within `limit`.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until the screen holds `text` `count` times.
    bool wait_for_count(const std::string& text, int count,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    TmuxTerminal terminal_;
};

} // namespace rail::test
