/*
 * Turns each operation on a terminal into a tmux command line, run through the shell against this
 * object's own socket. The constructor starts a detached session named "console", which the later
 * commands name as their target, and the destructor kills the server. Nothing is cached: reading
 * the screen runs tmux again, and waiting repeats that until the text shows or time is up.
 */
#include "tmux_terminal.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace rail::test {

namespace {

// `text` as one shell word.
std::string quoted(const std::string& text) {
    // Within single quotes the shell takes all but the quote itself literally, so that one closes
    // the word, adds \' and reopens it: it's becomes 'it'\''s'.
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

} // namespace

TmuxTerminal::TmuxTerminal(const std::string& command, int columns, int rows)
    : socket_(directory_.path() + "/tmux.socket") {
    run("-f /dev/null new-session -d -s console -x " + std::to_string(columns) + " -y " +
        std::to_string(rows) + " " + quoted(command));
}

TmuxTerminal::~TmuxTerminal() {
    // Runs before the members are destroyed, so the socket's directory still exists when tmux is
    // asked to stop.
    run("kill-server");
}

bool TmuxTerminal::available() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

std::string TmuxTerminal::run(const std::string& arguments) const {
    // Error messages are merged into the output, so a failed command returns tmux's complaint as
    // text.
    const std::string command = "tmux -S " + quoted(socket_) + " " + arguments + " 2>&1";
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

void TmuxTerminal::type(const std::string& text) const {
    run("send-keys -t console -l " + quoted(text));
}

void TmuxTerminal::keys(const std::string& names) const {
    // Left unquoted so that several names split into separate keys.
    run("send-keys -t console " + names);
}

void TmuxTerminal::resize(int columns) const {
    run("resize-window -t console -x " + std::to_string(columns));
}

void TmuxTerminal::paste(const std::string& text) const {
    run("set-buffer -b paste " + quoted(text));
    run("paste-buffer -p -r -d -b paste -t console");
}

std::string TmuxTerminal::rows() const {
    return run("capture-pane -p -t console");
}

std::string TmuxTerminal::rows_with_scrollback() const {
    return run("capture-pane -p -S - -t console");
}

std::string TmuxTerminal::screen() const {
    return run("capture-pane -p -J -S - -t console");
}

bool TmuxTerminal::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (screen().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace rail::test
