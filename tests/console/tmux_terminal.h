#pragma once

#include "scratch_directory.h"

#include <chrono>
#include <string>

namespace rail::test {

// A program in tmux, a real terminal that shows what a user sees: keys are sent to it and its
// screen is read back. Each terminal runs on a tmux server of its own, with no configuration
// file and its socket in a temporary directory of its own; both end with the object.
class TmuxTerminal {
  public:
    // `command` (shell words) in a window of `columns` x `rows`.
    TmuxTerminal(const std::string& command, int columns, int rows);
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    // True when tmux can be run here.
    static bool available();

    // tmux ARGUMENTS (shell words) on this terminal's server; what it printed.
    std::string run(const std::string& arguments) const;
    // Types `text` as it is (send-keys -l).
    void type(const std::string& text) const;
    // Sends tmux key names, for example "Enter" or "C-l".
    void keys(const std::string& names) const;
    void resize(int columns) const;
    // Pastes `text` as a terminal does (paste-buffer -p: marked as a paste when the program
    // asked for bracketed paste), its line feeds as they are.
    void paste(const std::string& text) const;

    // The rows of the screen as they are shown (not what scrolled off above).
    std::string rows() const;
    // The rows that scrolled off the screen, then the screen's.
    std::string rows_with_scrollback() const;
    // The same with the rows that the terminal marked as wrapped joined into their lines.
    std::string screen() const;
    // Waits until the screen (joined) holds `text`; false when it did not within `limit`.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    ScratchDirectory directory_; // before socket_, which is made from it
    std::string socket_;
};

} // namespace rail::test
