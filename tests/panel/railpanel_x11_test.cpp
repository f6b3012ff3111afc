// Runs the built railpanel in a real X server (Xvfb) against the simulated device and sets a
// voltage through real key events sent with xdotool.
//
// Safety: railpanel runs in a mount namespace in which an empty directory hides the system's
// serial-port list (/sys/class/tty), so its port chooser starts empty and a Connect can only
// reach the path typed here, never the machine's own ports.
#include <pty_simulator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child process started here and ended (SIGTERM, then reaped) when this goes. Everything
// is prepared before fork(): the simulator's thread runs, so the child only calls exec.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
          const fs::path& log) {
        std::vector<std::string> env(extra_env);
        for (char** setting = environ; *setting != nullptr; ++setting)
            env.emplace_back(*setting); // later duplicates lose to the extra settings
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp = pointers(env);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0)
                _exit(126);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        ::close(out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    static std::vector<char*> pointers(const std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (const std::string& text : texts)
            result.push_back(const_cast<char*>(text.c_str()));
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = -1;
};

// Runs a shell command; returns its standard output, or nothing when it failed.
std::optional<std::string> shell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    return pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

bool have(const char* program) {
    return shell(std::string("command -v ") + program + " >/dev/null").has_value();
}

bool display_in_use(int number) {
    const std::string n = std::to_string(number);
    return fs::exists("/tmp/.X11-unix/X" + n) || fs::exists("/tmp/.X" + n + "-lock");
}

// Starts Xvfb on a free display; returns the display number.
std::optional<int> start_xvfb(std::optional<Child>& xvfb, const fs::path& dir) {
    for (int number = 91; number < 160; ++number) {
        if (display_in_use(number))
            continue;
        xvfb.emplace(std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-screen", "0",
                                              "1024x768x24", "-nolisten", "tcp"},
                     std::vector<std::string>{}, dir / "xvfb.log");
        for (int i = 0; i < 400 && xvfb->running(); ++i) { // 20 s: a loaded machine is slow
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
                return number;
            std::this_thread::sleep_for(50ms);
        }
        xvfb.reset(); // taken meanwhile by someone else, or failed: try the next one
    }
    return std::nullopt;
}

// The unshare options with which this user may bind-mount over /sys/class/tty, if any.
std::optional<std::string> namespace_options(const fs::path& empty) {
    for (const char* options : {"--mount", "--mount --map-root-user"}) {
        if (shell(std::string("unshare ") + options + " sh -c 'mount --bind \"" + empty.string() +
                  "\" /sys/class/tty && [ -z \"$(ls /sys/class/tty)\" ]' 2>/dev/null"))
            return std::string(options);
    }
    return std::nullopt;
}

} // namespace

TEST(RailpanelInX, SetsChannel1ThroughRealKeyEvents) {
    for (const char* program : {"Xvfb", "xdotool", "unshare"})
        if (!have(program))
            GTEST_SKIP() << program << " is not installed; run scripts/deps.";

    const fs::path dir = fs::temp_directory_path() / ("railpanel-x-" + std::to_string(getpid()));
    fs::create_directories(dir / "empty");
    const auto unshare = namespace_options(dir / "empty");
    if (!unshare)
        GTEST_SKIP() << "Cannot hide the system's serial ports in a mount namespace here "
                        "(unshare --mount refused), so railpanel is not started.";

    std::optional<Child> xvfb;
    const auto number = start_xvfb(xvfb, dir);
    ASSERT_TRUE(number) << "No X display could be started; see " << (dir / "xvfb.log");
    const std::string display = "DISPLAY=:" + std::to_string(*number);

    rail::sim::PtySimulator sim;
    std::vector<std::string> argv{"unshare"};
    for (std::size_t at = 0, space; at < unshare->size(); at = space + 1) {
        space = unshare->find(' ', at);
        argv.push_back(unshare->substr(at, space - at));
        if (space == std::string::npos)
            break;
    }
    argv.insert(argv.end(), {"sh", "-c", "mount --bind \"$1\" /sys/class/tty && exec \"$2\"", "sh",
                             (dir / "empty").string(), RAILPANEL_PATH});
    Child panel(argv, {display, "QT_QPA_PLATFORM=xcb"}, dir / "railpanel.log");

    const std::string xdotool = display + " timeout 20 xdotool ";
    const auto window = shell(xdotool + "search --sync --onlyvisible --class railpanel | head -1");
    ASSERT_TRUE(window && !window->empty())
        << "railpanel showed no window; see " << (dir / "railpanel.log");
    const std::string id = window->substr(0, window->find('\n'));

    // The port chooser has the focus first: replace its text by the simulator's path, then
    // Tab past the baud rate to Connect.
    ASSERT_TRUE(shell(xdotool + "windowfocus --sync " + id));
    ASSERT_TRUE(shell(xdotool + "key --window " + id + " ctrl+a"));
    ASSERT_TRUE(shell(xdotool + "type --window " + id + " " + sim.port_name()));
    ASSERT_TRUE(shell(xdotool + "key --window " + id + " Tab Tab space"));
    // The keys below queue behind the click, so they reach the window after it took the answer.
    ASSERT_EQ(sim.wait_for_lines(1, 20s), std::vector<std::string>{"IDN"});

    // Connect keeps the focus; the choosers are disabled now, so Tab goes on to Ch1.
    ASSERT_TRUE(shell(xdotool + "key --window " + id + " Tab"));
    ASSERT_TRUE(shell(xdotool + "type --window " + id + " 12.5"));

    const std::string expected = "KZSIM SET01 12.500000";
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) { // 20 s at most, for a loaded machine
        lines = sim.lines();
        if (!lines.empty() && lines.back() == expected)
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "IDN");
    EXPECT_EQ(lines.back(), expected);
    for (std::size_t i = 1; i < lines.size(); ++i) // values typed on the way may go out too
        EXPECT_EQ(lines[i].rfind("KZSIM SET01 ", 0), 0u) << lines[i];
    EXPECT_EQ(sim.raw().find("SET02"), std::string::npos);

    fs::remove_all(dir);
}
