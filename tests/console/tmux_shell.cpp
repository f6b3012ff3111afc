/*
 * Passes typed lines and key names on to a tmux terminal that runs bash, and reads the screen back
 * from it. Typing does not wait for bash to act, so a caller follows it with a wait, which polls
 * the screen about every 20 ms.
 */
#include "tmux_shell.h"

#include <cstdlib>
#include <thread>

namespace rail::test {

bool TmuxShell::available() {
    return TmuxTerminal::available() && std::system("bash --version >/dev/null 2>&1") == 0;
}

// A shell without startup files, with "$ " as its prompt.
TmuxShell::TmuxShell(int columns, int rows)
    : terminal_("exec env PS1='$ ' bash --norc --noprofile -i", columns, rows) {}

void TmuxShell::type_line(const std::string& text) const {
    terminal_.type(text);
    terminal_.keys("Enter");
}

void TmuxShell::keys(const std::string& names) const {
    terminal_.keys(names);
}

std::string TmuxShell::screen() const {
    return terminal_.screen();
}

bool TmuxShell::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
    return wait_for_count(text, 1, limit);
}

bool TmuxShell::wait_for_count(const std::string& text, int count,
                               std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string shown = screen();
        int found = 0;
        // The search resumes one character on, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (auto at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
            ++found;
        if (found >= count)
            return true;
        // Checked after the look at the screen, so even a zero limit gets one look.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace rail::test
