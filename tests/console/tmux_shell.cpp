#include "tmux_shell.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace rail::test {

namespace {

// The text as one shell word in single quotes.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

int servers_started = 0;

} // namespace

bool TmuxShell::available() {
    return std::system("tmux -V >/dev/null 2>&1 && bash --version >/dev/null 2>&1") == 0;
}

TmuxShell::TmuxShell(int columns, int rows)
    : socket_("railconsole-shell-" + std::to_string(getpid()) + "-" +
              std::to_string(++servers_started)) {
    // A shell without startup files, with "$ " as its prompt.
    run("-f /dev/null new-session -d -s shell -x " + std::to_string(columns) + " -y " +
        std::to_string(rows) + " " + quoted("exec env PS1='$ ' bash --norc --noprofile -i"));
}

TmuxShell::~TmuxShell() {
    run("kill-server");
}

void TmuxShell::type_line(const std::string& text) const {
    run("send-keys -t shell -l " + quoted(text));
    run("send-keys -t shell Enter");
}

void TmuxShell::keys(const std::string& names) const {
    run("send-keys -t shell " + names);
}

std::string TmuxShell::screen() const {
    return run("capture-pane -p -J -S -200 -t shell");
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
        for (auto at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
            ++found;
        if (found >= count)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string TmuxShell::run(const std::string& arguments) const {
    const std::string command = "tmux -L " + socket_ + " " + arguments + " 2>&1";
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

} // namespace rail::test
