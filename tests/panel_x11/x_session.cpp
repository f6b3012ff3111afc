/*
 * Gives the window tests an X server of their own, real input through xdotool, and a second run of
 * the program that sees no serial ports. The second run comes first: the outer process starts
 * itself again through unshare and passes on its status, while the inner one finds a mark in the
 * environment and goes on to create the screen. The server and the second run are started by
 * spawn() and followed by process id. xdotool() uses QProcess instead, because Qt must keep
 * handling events meanwhile, so it needs an application object already connected to the display.
 */
#include "x_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only its presence counts, not its value; without it the inner run would start yet another run of
// itself.
constexpr const char* ports_hidden_mark = "RAIL_TEST_PORTS_HIDDEN";

// Either trace is enough, so a lock file left behind by a dead server also makes its number count
// as taken.
bool display_in_use(int number) {
    const std::string n = std::to_string(number);
    return fs::exists("/tmp/.X11-unix/X" + n) || fs::exists("/tmp/.X" + n + "-lock");
}

// Starts `argv`, its standard output and error to /dev/null when `quiet`; -1 when it could
// not.
pid_t spawn(const std::vector<std::string>& argv, bool quiet = true) {
    // Built before the fork, so the child has little left to do but redirect and exec. The
    // pointers lead into `argv`, which outlives both.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = quiet ? ::open("/dev/null", O_WRONLY) : -1;
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit() keeps the child from running the parent's
        // exit handlers or flushing its buffers a second time. The parent still gets a valid pid,
        // so a missing program shows up as status 127 and not as -1.
        _exit(127);
    }
    return pid;
}

// Does not block. A child found ended is reaped by this very call, so asking again about it gives
// false.
bool exited(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell: exit(2) gives 2, an end by SIGTERM (15) gives 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

VirtualScreen::VirtualScreen(const std::string& size) {
    for (int number = 91; number < 160 && !display_; ++number) {
        if (display_in_use(number))
            continue;
        const std::string name = ":" + std::to_string(number);
        pid_ = spawn({"Xvfb", name, "-screen", "0", size + "x24", "-nolisten", "tcp"});
        if (pid_ < 0)
            break;
        // Until its socket appears (20 s at most: a loaded machine is slow), or it ends
        // because another one took the display meanwhile.
        for (int i = 0; i < 400 && !exited(pid_); ++i) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
                display_ = name;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // A missing Xvfb also leads here: each child ends with 127, and the loop goes through the
    // remaining numbers up to 159 first.
    failure_ = "No X server could be started (is Xvfb installed? scripts/deps installs it).";
}

VirtualScreen::~VirtualScreen() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> rerun_with_ports_hidden(int argc, char* const* argv, std::string& refusal) {
    // `refusal` stays untouched here, which is how the caller tells the inner run from a failure:
    // both return nothing.
    if (std::getenv(ports_hidden_mark) != nullptr)
        return std::nullopt;
    char pattern[] = "/tmp/rail-x-test-XXXXXX";
    const char* empty = mkdtemp(pattern);
    if (empty == nullptr) {
        refusal = "no temporary directory for hiding the serial ports";
        return std::nullopt;
    }
    // As root a mount namespace will do; otherwise one with our user mapped to root in it.
    const std::string hide =
        "mount --bind \"$1\" /sys/class/tty && [ -z \"$(ls /sys/class/tty)\" ]";
    // Each variant is first tried with the mount alone. Otherwise a refused mount could not be
    // told from failing tests, as both would be just a non-zero status.
    std::optional<std::vector<std::string>> unshare;
    for (const char* map_user : {"", "--map-root-user"}) {
        std::vector<std::string> command{"unshare", "--mount"};
        if (*map_user != '\0')
            command.emplace_back(map_user);
        std::vector<std::string> probe = command;
        // The word after the script becomes $0, so the empty directory is $1, as `hide` expects.
        probe.insert(probe.end(), {"sh", "-c", hide, "sh", empty});
        const pid_t pid = spawn(probe);
        if (pid > 0 && wait_for(pid) == 0) {
            unshare = command;
            break;
        }
    }
    std::optional<int> status;
    if (unshare) {
        std::vector<std::string> command = *unshare;
        // The shift drops the directory, leaving the program and its arguments in "$@"; exec puts
        // the program in the shell's place, so its status comes back unchanged. The link is read
        // here because inside the shell /proc/self/exe would name another program.
        command.insert(command.end(), {"sh", "-c", hide + " && shift && exec \"$@\"", "sh", empty,
                                       fs::read_symlink("/proc/self/exe").string()});
        for (int i = 1; i < argc; ++i)
            command.emplace_back(argv[i]);
        // The child copies the environment at the fork, so the mark can be taken back right after
        // it.
        setenv(ports_hidden_mark, "1", 1);
        const pid_t pid = spawn(command, false);
        unsetenv(ports_hidden_mark);
        if (pid > 0)
            status = wait_for(pid);
    }
    rmdir(empty);
    if (!status)
        refusal = "cannot hide the system's serial ports in a mount namespace here (unshare "
                  "--mount refused), so the window is not started";
    return status;
}

bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start("xdotool", arguments);
    if (!process.waitForStarted(20000))
        return false;
    // The window must take the keys while they come: wait with the event loop running.
    QElapsedTimer waited;
    waited.start();
    while (process.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Returns after 5 ms at the latest, so events never wait long for their next turn.
        process.waitForFinished(5);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // xdotool's requests were done by the server before it ended; one round trip to the
    // server from here brings every event they caused, and they are handled then.
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
