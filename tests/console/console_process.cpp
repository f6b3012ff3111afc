/*
 * Starts railconsole in a child process on three pipes or on one pseudo-terminal, types to it and
 * gathers its output and exit status. The constructor prepares arguments and environment before it
 * forks, because the child may not allocate memory between fork and exec. Nothing reads in the
 * background: output arrives only through collect(), which the waiting methods call in a loop
 * until their deadline, while reap() takes the exit status once. A descriptor of -1 means closed.
 * On a terminal in_ and out_ are the same descriptor, so whatever closes one must account for the
 * other.
 */
#include "console_process.h"
#include "console_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rail::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it directly after the call that failed.
void fail(const char* what) {
    throw std::runtime_error(std::string("Cannot start railconsole: ") + what + ": " +
                             std::strerror(errno));
}

// The test's environment with `changes` applied (see ConsoleOptions::environment).
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
        result.emplace_back(*entry);
    // Changes apply in order and a later one replaces an earlier one: the constructor puts
    // TERM=xterm first, so a caller's TERM=dumb wins and a bare TERM removes the variable.
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(result, [&](const std::string& entry) {
            // The "=" belongs to the comparison: a change of TERM must not remove TERMINFO=/x.
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos)
            result.push_back(change);
    }
    return result;
}

// The command line that starts the program (see ConsoleOptions::wrapper).
std::vector<std::string> command_line(const ConsoleOptions& options) {
    std::vector<std::string> argv = options.wrapper;
    argv.emplace_back(RAILCONSOLE_PATH);
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    return argv;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_console(char* const* argv, char* const* envp) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core); // a test that sends SIGQUIT leaves no core file
    // execve does not search PATH, so the first word of a wrapper has to be a path such as
    // /bin/sh. It returns only on failure, which then shows as status 127.
    execve(argv[0], argv, envp);
    _exit(127);
}

// Setting -1 makes a second call harmless and tells the other methods that the descriptor is gone.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Runs in the child that forkpty() made the terminal's session leader: like a shell, it starts
// the program as the terminal's foreground job in a process group of its own, reports the
// program's process id, and ends as the program ends. Only async-signal-safe calls.
[[noreturn]] void run_as_job(char* const* argv, char* const* envp, int report_fd,
                             int fg_report_fd) {
    const pid_t job = fork();
    if (job < 0)
        _exit(127);
    if (job == 0) {
        setpgid(0, 0);
        set_action(SIGTTOU, SIG_IGN); // a background group may not take the terminal otherwise
        tcsetpgrp(STDIN_FILENO, getpid());
        // An ignored signal stays ignored across exec, so the default is restored before the
        // program starts.
        set_action(SIGTTOU, SIG_DFL);
        exec_console(argv, envp);
    }
    setpgid(job, job); // on both sides, as a shell does: whichever runs first
    set_action(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, job);
    // The constructor waits for this process id. Sending it after tcsetpgrp means that the
    // terminal has been handed to the job before a test can type.
    [[maybe_unused]] ssize_t n = ::write(report_fd, &job, sizeof job);
    for (;;) {
        int status = 0;
        // Without fg_at_once the descriptor is -1 and stops are not reported here: a stopped job
        // stays stopped until something else continues it.
        if (waitpid(job, &status, fg_report_fd >= 0 ? WUNTRACED : 0) < 0) {
            if (errno == EINTR)
                continue;
            _exit(127);
        }
        if (!WIFSTOPPED(status))
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        // The job stopped (for a wrapper: the wrapper did): the shell takes the terminal,
        // and `fg` gives it back and continues the whole job.
        tcsetpgrp(STDIN_FILENO, getpgrp());
        const timespec typing_fg{0, 20'000'000}; // 20 ms, quicker than any user
        nanosleep(&typing_fg, nullptr);
        tcsetpgrp(STDIN_FILENO, job);
        killpg(job, SIGCONT);
        // Sent after SIGCONT, so a stop counted by wait_for_fg() is one whose job has already been
        // told to continue.
        const char report = 'f';
        n = ::write(fg_report_fd, &report, 1);
    }
}

} // namespace

ConsoleProcess::ConsoleProcess(bool on_terminal)
    : ConsoleProcess(ConsoleOptions{on_terminal, {}, std::nullopt}) {}

ConsoleProcess::ConsoleProcess(const ConsoleOptions& options) : on_terminal_(options.on_terminal) {
    std::signal(SIGPIPE, SIG_IGN); // typing to a program that has ended must not end the test
    std::vector<std::string> changes;
    if (on_terminal_)
        changes.emplace_back("TERM=xterm");
    changes.insert(changes.end(), options.environment.begin(), options.environment.end());
    const std::vector<std::string> environment = environment_with(changes);
    std::vector<char*> envp;
    // The pointers refer to the strings in `environment`, which must stay alive and unchanged
    // until the child has called execve. The same holds for `command` and argv below.
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::vector<std::string> command = command_line(options);
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    if (on_terminal_) {
        // The mode is fixed here, even when the caller gave none, so that start_mode() can later
        // be compared with the mode the program leaves.
        start_mode_ = options.terminal_mode.value_or(new_terminal_mode());
        int job_report[2] = {-1, -1};
        int fg_report[2] = {-1, -1};
        if (options.job_control && pipe2(job_report, O_CLOEXEC) != 0)
            fail("pipe");
        if (options.job_control && options.fg_at_once && pipe2(fg_report, O_CLOEXEC) != 0)
            fail("pipe");
        int master = -1;
        pid_ = forkpty(&master, nullptr, &start_mode_, nullptr);
        if (pid_ < 0)
            fail("forkpty");
        if (pid_ == 0) {
            if (options.job_control)
                run_as_job(argv.data(), envp.data(), job_report[1], fg_report[1]);
            exec_console(argv.data(), envp.data());
        }
        program_ = pid_;
        if (options.job_control) {
            ::close(job_report[1]);
            // The parent has closed its own write end, so a shell that ends without reporting
            // gives 0 bytes here instead of an endless wait.
            if (::read(job_report[0], &program_, sizeof program_) !=
                static_cast<ssize_t>(sizeof program_))
                ADD_FAILURE() << "The stand-in shell did not start railconsole";
            ::close(job_report[0]);
        }
        if (fg_report[1] >= 0) {
            ::close(fg_report[1]);
            fg_reports_ = fg_report[0];
        }
        // Otherwise a process the test starts later would inherit the master, and closing it here
        // would not hang up the terminal.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK); // see type()
        in_ = out_ = master;
        return;
    }
    int in[2], out[2], err[2];
    // Close-on-exec drops the child's copies of the pipe ends. If the program kept a copy of
    // in[1], it would never see the end of its input after end_input().
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe");
    pid_ = program_ = fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        // The copies made by dup2 do not carry the close-on-exec flag, so they survive into the
        // program.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        exec_console(argv.data(), envp.data());
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

ConsoleProcess::~ConsoleProcess() {
    // After reap() has taken the status, the system may give the process id to another process, so
    // nothing is signalled then. With job_control the two ids are the job and its shell, and both
    // are killed.
    if (!exited_) {
        kill(program_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    // On a terminal this is the same descriptor as out_; a second close could hit an unrelated
    // file that had received the number meanwhile.
    if (in_ != out_)
        close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    close_fd(fg_reports_);
}

void ConsoleProcess::type(std::string_view text) {
    write_all(text, text.size());
}

void ConsoleProcess::type_key_by_key(std::string_view text) {
    write_all(text, 1);
}

// Writes `text` in writes of at most `piece` bytes. On a terminal the program's output is
// collected whenever the terminal takes no more input: a program that echoes what it reads
// stops reading once nobody reads its output.
void ConsoleProcess::write_all(std::string_view text, std::size_t piece) {
    while (!text.empty()) {
        const ssize_t n = ::write(in_, text.data(), std::min(piece, text.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && on_terminal_) {
                pollfd room{in_, POLLOUT, 0};
                // The wait is short because room may appear only once collect() has taken the
                // echo.
                poll(&room, 1, 10);
                // If this finds the terminal ended, in_ becomes -1 and the next write fails, which
                // ends the loop with a test failure.
                collect(0ms);
                continue;
            }
            ADD_FAILURE() << "Cannot type to railconsole: " << std::strerror(errno);
            return;
        }
        // A write may take fewer bytes than offered, so only the accepted ones are dropped.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool ConsoleProcess::wait_for_fg(int count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The count covers the object's whole life: after one answered stop, a count of 2 waits for
    // one more. One read may bring several bytes, each standing for one `fg`.
    while (fg_count_ < count && fg_reports_ >= 0 && Clock::now() < deadline) {
        pollfd report{fg_reports_, POLLIN, 0};
        if (poll(&report, 1, 10) > 0) {
            char reports[16];
            const ssize_t n = ::read(fg_reports_, reports, sizeof reports);
            if (n > 0)
                fg_count_ += static_cast<int>(n);
            else if (n == 0)
                close_fd(fg_reports_);
        }
        collect(0ms);
    }
    return fg_count_ >= count;
}

void ConsoleProcess::end_input() {
    // Closing the terminal's descriptor would also cut off the output, so there this does nothing.
    if (!on_terminal_)
        close_fd(in_);
}

void ConsoleProcess::interrupt() {
    // The byte becomes a signal only while the terminal's mode has ISIG set; otherwise the program
    // reads 0x03 as input.
    if (on_terminal_)
        type("\x03");
    else
        kill(pid_, SIGINT);
}

void ConsoleProcess::signal(int signal_number) {
    // Reaches one process, not its group: if a wrapper runs the program as its child, the wrapper
    // gets the signal.
    kill(program_, signal_number);
}

bool ConsoleProcess::wait_until_stopped(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (process_state(program_) == 'T')
            return true;
        collect(10ms);
    }
    return false;
}

std::string ConsoleProcess::terminal_name() const {
    char name[128] = "";
    if (!on_terminal_ || out_ < 0 || ptsname_r(out_, name, sizeof name) != 0)
        ADD_FAILURE() << "railconsole's terminal has no name: it has none, or it has ended";
    return name;
}

termios ConsoleProcess::terminal_mode() const {
    termios mode{};
    // On Linux the master shows the mode set on the program's side. Opening that side here instead
    // would keep the master from reporting the program's end.
    if (!on_terminal_ || out_ < 0 || tcgetattr(out_, &mode) != 0)
        ADD_FAILURE() << "railconsole's terminal cannot be read: it has none, or it has ended";
    return mode;
}

// Reads what the program wrote, waiting at most `wait` for the first bytes.
void ConsoleProcess::collect(std::chrono::milliseconds wait) {
    // poll ignores entries with a negative descriptor, so when one pipe has ended the other is
    // still read.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const nfds_t count = err_ >= 0 ? 2 : 1;
    if (out_ < 0 && err_ < 0)
        return;
    if (poll(fds, count, static_cast<int>(wait.count())) <= 0)
        return;
    std::string* texts[2] = {&outcome_.out, &outcome_.err};
    int* fd_of[2] = {&out_, &err_};
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        // Takes at most 4096 bytes from each stream in one call, so longer output needs the
        // callers' loops.
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0)
            texts[i]->append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) { // end (EIO on a terminal)
            if (in_ == *fd_of[i]) { // the terminal: it keeps the mode the program left it in
                termios mode{};
                if (tcgetattr(in_, &mode) == 0)
                    outcome_.terminal_mode = mode;
                // Only cleared: close_fd() below closes the shared descriptor through out_.
                in_ = -1;
            }
            close_fd(*fd_of[i]);
        }
    }
}

bool ConsoleProcess::reap(bool block) {
    if (exited_)
        return true;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done != pid_)
        return false;
    exited_ = true;
    // An end by SIGINT (2) gives 130. Under job_control the shell has already turned that into its
    // own exit status 130, so the result is the same.
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool ConsoleProcess::wait_for(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Searches all output since the start, so text that was shown earlier counts at once.
    while (outcome_.out.find(text) == std::string::npos) {
        // An ended program alone is no reason to give up, since its last output may still be
        // unread; the output must have closed too.
        if (Clock::now() >= deadline || (out_ < 0 && reap(false)))
            return false;
        collect(10ms);
    }
    return true;
}

bool ConsoleProcess::wait_for_next(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const std::size_t at = outcome_.out.find(text, found_up_to_);
        if (at != std::string::npos) {
            // With "> a> " as output, a search for "> " matches at 0 and moves this to 2; the next
            // call matches at 3 and moves it to 5. A timeout leaves it unchanged.
            found_up_to_ = at + text.size();
            return true;
        }
        if (Clock::now() >= deadline || (out_ < 0 && reap(false)))
            return false;
        collect(10ms);
    }
}

bool ConsoleProcess::running() {
    // A test that loops on running() thereby also keeps the program from blocking on a full pipe
    // or terminal.
    collect(0ms);
    return !reap(false);
}

Outcome ConsoleProcess::finish(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Output is read while waiting, since a program blocked on a full pipe would never end.
    while (!reap(false) && Clock::now() < deadline)
        collect(10ms);
    if (!exited_) {
        ADD_FAILURE() << "railconsole did not end within " << limit.count()
                      << " ms; output so far:\n"
                      << outcome_.out << "\nerrors so far:\n"
                      << outcome_.err;
        kill(program_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    // The rest of the output: the pipes end with the program (a terminal reports EIO).
    while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline + 1s)
        collect(50ms);
    return outcome_;
}

Outcome run_console(std::string_view input, std::chrono::milliseconds limit) {
    ConsoleProcess console;
    console.type(input);
    // A program that reads until its input ends would otherwise keep waiting, and finish() would
    // kill it at the limit.
    console.end_input();
    return console.finish(limit);
}

termios new_terminal_mode() {
    int master = -1;
    int slave = -1;
    // A short-lived pair opened without a mode has the system's default one, which is read and
    // returned.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        fail("openpty");
    termios mode{};
    tcgetattr(slave, &mode);
    ::close(master);
    ::close(slave);
    return mode;
}

bool same_terminal_mode(const termios& a, const termios& b) {
    // Fields are compared one by one; the line speeds and the line discipline number are left out.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

} // namespace rail::test
