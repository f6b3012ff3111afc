// Runs the built railpanel in a real X server (Xvfb) against the simulated device and sets
// voltages through real key events sent with xdotool.
//
// Safety: railpanel runs in a mount namespace in which an empty directory hides the system's
// serial-port list (/sys/class/tty), so its port chooser starts empty and a Connect can only
// reach the path typed here, never the machine's own ports.
#include <pty_simulator.h>

#include <device_model.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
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

// Starts Xvfb on a free display with one screen of `size` (such as "1024x768"); returns the
// display number.
std::optional<int> start_xvfb(std::optional<Child>& xvfb, const fs::path& dir,
                              const std::string& size) {
    for (int number = 91; number < 160; ++number) {
        if (display_in_use(number))
            continue;
        xvfb.emplace(std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-screen", "0",
                                              size + "x24", "-nolisten", "tcp"},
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

// railpanel in its own X server, its system ports hidden, with the simulated device: the
// window is found, and keys go to it through xdotool.
class RailpanelInX : public testing::Test {
  protected:
    void TearDown() override {
        panel.reset();
        xvfb.reset();
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // Starts railpanel on a screen of `size`, with `env` added to its environment.
    void start(const std::string& size = "1024x768", std::vector<std::string> env = {}) {
        for (const char* program : {"Xvfb", "xdotool", "unshare"})
            if (!have(program))
                GTEST_SKIP() << program << " is not installed; run scripts/deps.";

        dir = fs::temp_directory_path() / ("railpanel-x-" + std::to_string(getpid()));
        fs::create_directories(dir / "empty");
        const auto unshare = namespace_options(dir / "empty");
        if (!unshare)
            GTEST_SKIP() << "Cannot hide the system's serial ports in a mount namespace here "
                            "(unshare --mount refused), so railpanel is not started.";

        const auto number = start_xvfb(xvfb, dir, size);
        ASSERT_TRUE(number) << "No X display could be started; see " << (dir / "xvfb.log");
        display = "DISPLAY=:" + std::to_string(*number);

        std::vector<std::string> argv{"unshare"};
        for (std::size_t at = 0, space; at < unshare->size(); at = space + 1) {
            space = unshare->find(' ', at);
            argv.push_back(unshare->substr(at, space - at));
            if (space == std::string::npos)
                break;
        }
        argv.insert(argv.end(), {"sh", "-c", "mount --bind \"$1\" /sys/class/tty && exec \"$2\"",
                                 "sh", (dir / "empty").string(), RAILPANEL_PATH});
        env.insert(env.end(), {display, "QT_QPA_PLATFORM=xcb"});
        panel.emplace(argv, env, dir / "railpanel.log");

        xdotool = display + " timeout 20 xdotool ";
        const auto window =
            shell(xdotool + "search --sync --onlyvisible --class railpanel | head -1");
        ASSERT_TRUE(window && !window->empty())
            << "railpanel showed no window; see " << (dir / "railpanel.log");
        id = window->substr(0, window->find('\n'));
        ASSERT_TRUE(shell(xdotool + "windowfocus --sync " + id));
    }

    // Sends keys (xdotool key names, separated by spaces) to the window.
    void keys(const std::string& names) {
        ASSERT_TRUE(shell(xdotool + "key --window " + id + " " + names)) << names;
    }
    void type(const std::string& text) {
        ASSERT_TRUE(shell(xdotool + "type --window " + id + " '" + text + "'")) << text;
    }

    // Types the simulator's path into the port chooser, which has the focus first, then
    // `connect_keys`, which press Connect; waits for the identification.
    void connect_by(const std::string& connect_keys) {
        ASSERT_NO_FATAL_FAILURE(keys("ctrl+a"));
        ASSERT_NO_FATAL_FAILURE(type(sim.port_name()));
        ASSERT_NO_FATAL_FAILURE(keys(connect_keys));
        // Keys sent later queue behind these, so they reach the window after it took the answer.
        ASSERT_EQ(sim.wait_for_lines(1, 20s), std::vector<std::string>{"IDN"});
    }

    // Double-clicks the button Connect/Disconnect, whose centre lies at about (30, 131) in the
    // window on this X server's default font.
    void double_click_button() {
        ASSERT_TRUE(shell(xdotool + "mousemove --window " + id +
                          " --sync 30 131 click --repeat 2 "
                          "--delay 30 1"));
    }

    // Waits until the device's last line is `line`; returns every line it received.
    std::vector<std::string> wait_for_last(const std::string& line) {
        std::vector<std::string> lines;
        for (int i = 0; i < 200; ++i) { // 20 s at most, for a loaded machine
            lines = sim.lines();
            if (!lines.empty() && lines.back() == line)
                break;
            std::this_thread::sleep_for(100ms);
        }
        return lines;
    }

    void expect_last(const std::string& line) { ASSERT_EQ(wait_for_last(line).back(), line); }

    // The window's size on the screen, from xdotool: {width, height}.
    std::optional<std::pair<int, int>> window_size() {
        const auto shown = shell(xdotool + "getwindowgeometry --shell " + id);
        if (!shown)
            return std::nullopt;
        int width = -1, height = -1;
        for (std::size_t at = 0; at < shown->size();) {
            const std::size_t end = shown->find('\n', at);
            const std::string line = shown->substr(at, end - at);
            if (line.rfind("WIDTH=", 0) == 0)
                width = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0)
                height = std::stoi(line.substr(7));
            at = end == std::string::npos ? shown->size() : end + 1;
        }
        return std::pair(width, height);
    }

    // Takes a moment to identify itself, as a device behind a network server may: presses
    // made meanwhile queue up behind the Connect.
    rail::sim::PtySimulator sim{
        [model = std::make_shared<rail::sim::DeviceModel>()](const std::string& line) {
            rail::sim::Reply reply = model->respond(line);
            if (line == "IDN")
                reply.delay = identification_delay;
            return reply;
        }};
    static constexpr std::chrono::milliseconds identification_delay{100};
    fs::path dir;
    std::optional<Child> xvfb;
    std::optional<Child> panel;
    std::string display;
    std::string xdotool;
    std::string id;
};

// Every set-point line the device received for `channel` ("SET01"), as its value text.
std::vector<std::string> values_sent(const std::vector<std::string>& lines,
                                     const std::string& channel) {
    std::vector<std::string> values;
    const std::string start = "KZSIM " + channel + " ";
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0)
            values.push_back(line.substr(start.size()));
    return values;
}

} // namespace

TEST_F(RailpanelInX, SetsChannel1ThroughRealKeyEvents) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;

    // Tab past the baud rate to Connect.
    ASSERT_NO_FATAL_FAILURE(connect_by("Tab Tab space"));

    // Connect keeps the focus; the choosers are disabled now, so Tab goes on to Ch1.
    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(type("12.5"));
    ASSERT_NO_FATAL_FAILURE(keys("Return")); // typed text is sent once committed

    const std::string expected = "KZSIM SET01 12.500000";
    const std::vector<std::string> lines = wait_for_last(expected);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "IDN");
    EXPECT_EQ(lines.back(), expected);
    for (std::size_t i = 1; i < lines.size(); ++i) // values typed on the way may go out too
        EXPECT_EQ(lines[i].rfind("KZSIM SET01 ", 0), 0u) << lines[i];
    EXPECT_EQ(sim.raw().find("SET02"), std::string::npos);
}

// One arrow press after Shift+Tab or Enter changes the last digit shown, never the decade
// above the number; a comma, typed or from a German keypad, is the decimal point. Only values
// that the keys chose reach the device.
TEST_F(RailpanelInX, ArrowsAfterShiftTabAndEnterAndACommaSendOnlyWhatTheKeysChose) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;

    ASSERT_NO_FATAL_FAILURE(connect_by("Tab Tab space"));

    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(type("250"));
    ASSERT_NO_FATAL_FAILURE(keys("Return"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET01 250.000000"));
    ASSERT_NO_FATAL_FAILURE(keys("Tab shift+Tab Down"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET01 249.999000"));

    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(type("1,5"));
    ASSERT_NO_FATAL_FAILURE(keys("Return"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET02 1.500000"));
    ASSERT_NO_FATAL_FAILURE(keys("Return Up"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET02 1.501000"));

    // The keypad's decimal key of a German layout types the comma (KP_Separator). This X
    // server's keymap has no such key: xdotool binds it to a spare key code for the press and
    // takes it back afterwards. Its delay keeps the binding until the window, which may be busy
    // with a tick's exchange meanwhile, has read the key; taken back sooner, the key would be
    // lost here and "225" typed, which no keyboard with that key does.
    ASSERT_NO_FATAL_FAILURE(keys("Tab 2"));
    ASSERT_TRUE(shell(xdotool + "key --delay 1500 --window " + id + " KP_Separator"));
    ASSERT_NO_FATAL_FAILURE(keys("2 5 Return"));
    const std::vector<std::string> lines = wait_for_last("KZSIM SET03 2.250000");
    ASSERT_EQ(lines.back(), "KZSIM SET03 2.250000");

    // Values typed on the way may go out too, but nothing else.
    using Values = std::vector<std::string>;
    const Values ch1 = values_sent(lines, "SET01");
    const Values ch2 = values_sent(lines, "SET02");
    const Values ch3 = values_sent(lines, "SET03");
    for (const auto& [channel, sent, allowed] :
         {std::tuple("Ch1", ch1, Values{"2.000000", "25.000000", "250.000000", "249.999000"}),
          std::tuple("Ch2", ch2, Values{"1.000000", "1.500000", "1.501000"}),
          std::tuple("Ch3", ch3, Values{"2.000000", "2.200000", "2.250000"})})
        for (const std::string& value : sent)
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), value), allowed.end())
                << channel << " was sent " << value;
    EXPECT_EQ(lines.size(), 1 + ch1.size() + ch2.size() + ch3.size());
}

// A screen too low for the window (1366x768 at a scale of 2): the window stays on the screen
// and Tab reaches Ch8 and Ch16, which lie below its lower edge otherwise.
TEST_F(RailpanelInX, OnALowScreenTheWindowFitsAndTabReachesEveryChannel) {
    ASSERT_NO_FATAL_FAILURE(start("1366x768", {"QT_SCALE_FACTOR=2"}));
    if (IsSkipped())
        return;
    const auto size = window_size();
    ASSERT_TRUE(size);
    EXPECT_LE(size->first, 1366);
    EXPECT_LE(size->second, 768);

    ASSERT_NO_FATAL_FAILURE(connect_by("Return")); // Enter in the port chooser connects
    // Focus left the disabled choosers for the button: Tab goes on to Ch1 ... Ch8.
    ASSERT_NO_FATAL_FAILURE(keys("Tab Tab Tab Tab Tab Tab Tab Tab"));
    ASSERT_NO_FATAL_FAILURE(type("8"));
    ASSERT_NO_FATAL_FAILURE(keys("Return"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET08 8.000000"));
    ASSERT_NO_FATAL_FAILURE(keys("Tab Tab Tab Tab Tab Tab Tab Tab"));
    ASSERT_NO_FATAL_FAILURE(type("16"));
    ASSERT_NO_FATAL_FAILURE(keys("Return"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET16 16.000000"));
}

// Window managers that match no desktop file take the icon from the window itself.
TEST_F(RailpanelInX, TheWindowCarriesItsIcon) {
    if (!have("xprop"))
        GTEST_SKIP() << "xprop is not installed; run scripts/deps.";
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    const auto icon = shell(display + " xprop -id " + id + " -notype 32c _NET_WM_ICON");
    ASSERT_TRUE(icon);
    // "_NET_WM_ICON = 128, 128, ..." : width and height, then the pixels.
    EXPECT_EQ(icon->rfind("_NET_WM_ICON = 128, 128, ", 0), 0u) << icon->substr(0, 200);
}

// Enter in the port chooser presses Connect; while it waits for the device, the choosers are
// disabled and the focus moves on to the button. A second Enter made meanwhile (a double
// press, key repeat) was made on "Connect": it must not press "Disconnect". A press made once
// the caption shows Disconnect disconnects.
TEST_F(RailpanelInX, ASecondEnterMadeWhileConnectRunsDoesNotDisconnect) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(connect_by("Return Return"));

    // Still connected: Ch1 takes a value, and it reaches the device.
    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(type("5"));
    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET01 5.000000"));

    // A deliberate Disconnect works, and so does the Connect after it: back from Ch2 to the
    // button, Space twice. The new connection sends Ch1's 0.
    ASSERT_NO_FATAL_FAILURE(keys("shift+Tab shift+Tab space"));
    ASSERT_NO_FATAL_FAILURE(keys("space"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET01 0.000000"));
}

// The same for a double click on Connect.
TEST_F(RailpanelInX, ADoubleClickOnConnectConnects) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(keys("ctrl+a"));
    ASSERT_NO_FATAL_FAILURE(type(sim.port_name()));
    ASSERT_NO_FATAL_FAILURE(double_click_button());
    ASSERT_EQ(sim.wait_for_lines(1, 20s), std::vector<std::string>{"IDN"});

    // The click gave the button the focus: Tab goes on to Ch1, which takes a value.
    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(type("5"));
    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET01 5.000000"));
}

// On a screen too low for the window the columns scroll: the wheel over a field without the
// keyboard focus scrolls them and never steps (nor focuses) the field.
TEST_F(RailpanelInX, OnAScrollingWindowTheWheelScrollsUnlessTheFieldHasTheFocus) {
    ASSERT_NO_FATAL_FAILURE(start("1024x420"));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(connect_by("Return"));

    // Ch1 (top of the second column) under the pointer, without the focus: notches down
    // scroll, and at the end of the range more notches do nothing.
    ASSERT_TRUE(shell(xdotool + "mousemove --window " + id +
                      " --sync 135 42 click --repeat 8 "
                      "--delay 30 5"));
    // The focus stayed on the button: Tab goes on to Ch1.
    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(type("2"));
    ASSERT_NO_FATAL_FAILURE(keys("Return"));
    ASSERT_NO_FATAL_FAILURE(expect_last("KZSIM SET01 2.000000"));

    const std::vector<std::string> lines = sim.lines();
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 1; i < lines.size(); ++i) // the wheel sent nothing
        EXPECT_EQ(lines[i], "KZSIM SET01 2.000000") << i;
}
