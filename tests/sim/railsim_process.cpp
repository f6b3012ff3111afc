/*
 * Starts the program at RAILSIM_PATH and lets a test watch, signal and await it. Its output goes
 * to two files in the scratch directory, which are read afresh on each request, so they can be
 * examined both while it runs and after it has ended. The process id ties the rest together:
 * wait() resets it to -1 once the child is reaped, which tells the destructor that nothing is left
 * to kill.
 */
#include "railsim_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rail::test {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

RailsimProcess::RailsimProcess(const std::vector<std::string>& arguments) {
    const std::string& directory = output_.path();
    std::vector<char*> argv{const_cast<char*>(RAILSIM_PATH)};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (directory + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, (directory + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn() returns the error number itself. The file actions are released before the
    // check, so the throw leaks nothing, and the scratch directory, already constructed, is
    // cleaned up as a member.
    const int error = posix_spawn(&pid_, RAILSIM_PATH, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0)
        throw std::runtime_error("cannot start " RAILSIM_PATH);
}

RailsimProcess::~RailsimProcess() {
    if (pid_ > 0) {
        // SIGKILL cannot be caught or ignored, so the wait that follows does not depend on the
        // program's cooperation.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string RailsimProcess::out() const {
    return read_file(output_.path() + "/out");
}

std::string RailsimProcess::err() const {
    return read_file(output_.path() + "/err");
}

bool RailsimProcess::wait_for_output(const std::string& text,
                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole file is searched each time, so text printed before the call counts, and so does
    // text that arrived in several writes. An early end of the program is not noticed: the call
    // then lasts until the limit.
    while (out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void RailsimProcess::signal(int number) const {
    kill(pid_, number);
}

std::optional<int> RailsimProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            // An end by SIGTERM gives 128 + 15 = 143, an ordinary exit its own status.
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        // Checked after the poll, so even a limit of zero finds a program that has already ended.
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace rail::test
