// railconsole on a terminal: keys that arrive as escape sequences, Ctrl+R's search, and the
// line drawn again after a resize. The built program on a pseudo-terminal (or in tmux), the
// device a simulator whose received bytes show what was really sent.
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "tmux_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::test::answers;
using rail::test::ConsoleOptions;
using rail::test::ConsoleProcess;
using rail::test::identification;
using rail::test::Outcome;
using rail::test::TmuxTerminal;

const std::string enter = "\r";
const std::string ctrl_c = "\x03";
const std::string ctrl_d = "\x04";
const std::string ctrl_g = "\x07";
const std::string ctrl_r = "\x12";
const std::string ctrl_v = "\x16";
const std::string backspace = "\x7f";
const std::string port_question = "Select port number: ";
const std::string new_prompt = "\n> ";

struct Key {
    const char* name;
    std::string bytes;
};

// Keys the editor does not bind, as xterm, tmux and the Linux console send them.
const Key unbound_keys[] = {
    {"F1 (xterm)", "\033OP"},
    {"F1 (Linux console)", "\033[[A"},
    {"F5 (Linux console)", "\033[[E"},
    {"F5", "\033[15~"},
    {"F6", "\033[17~"},
    {"F7", "\033[18~"},
    {"F8", "\033[19~"},
    {"F9", "\033[20~"},
    {"F10", "\033[21~"},
    {"F11", "\033[23~"},
    {"F12", "\033[24~"},
    {"Shift+F1", "\033[1;2P"},
    {"Ctrl+F5", "\033[15;5~"},
    {"Insert", "\033[2~"},
    {"Page Up", "\033[5~"},
    {"Page Down", "\033[6~"},
    {"Shift+Delete", "\033[3;2~"},
    {"Ctrl+Delete", "\033[3;5~"},
    {"Ctrl+Page Up", "\033[5;5~"},
    {"Shift+Up", "\033[1;2A"},
    {"Shift+Down", "\033[1;2B"},
    {"Shift+Right", "\033[1;2C"},
    {"Shift+Left", "\033[1;2D"},
    {"Alt+Up", "\033[1;3A"},
    {"Alt+Right", "\033[1;3C"},
    {"Alt+Left", "\033[1;3D"},
    {"Ctrl+Up", "\033[1;5A"},
    {"Shift+Home", "\033[1;2H"},
    {"Shift+End", "\033[1;2F"},
    {"Shift+Tab", "\033[Z"},
    {"keypad 5", "\033[E"},
    {"Alt+x", "\033x"},
    {"Alt+1", "\0331"},
    {"Alt+Ctrl+A", "\033\001"},
    {"Alt+e with acute accent", "\033\xc3\xa9"},
    {"Alt+U (libedit: upper case)", "\033u"},
    // Control characters that libedit binds and the editor does not use
    {"Ctrl+Space (NUL)", std::string(1, '\0')},
    {"Ctrl+G", "\x07"},
    {"Ctrl+O", "\x0f"},
    {"Ctrl+X Ctrl+X", "\x18\x18"},
    {"Ctrl+]", "\x1d"},
    {"Ctrl+^", "\x1e"},
    {"Ctrl+_", "\x1f"},
};

// A device that answers IDN with the identification and every other line with OK at once.
PtySimulator::Responder answering_every_line() {
    return [](const std::string& line) {
        return line == "IDN" ? identification : Reply{"OK\r", 0ms, false};
    };
}

// railconsole on a terminal of type `term`, waiting at the port question.
ConsoleProcess console_on(const std::string& term) {
    return ConsoleProcess(ConsoleOptions{true, {"TERM=" + term}, std::nullopt});
}

class UnboundKeys : public ::testing::TestWithParam<const char*> {};

// At "> ": a, the key, b and Enter send "ab", whatever the key.
TEST_P(UnboundKeys, InsertNothingAtTheCommandPrompt) {
    PtySimulator device(answering_every_line());
    ConsoleProcess console = console_on(GetParam());
    ASSERT_TRUE(console.wait_for_next(port_question));
    console.type(device.port_name() + enter);
    ASSERT_TRUE(console.wait_for_next(new_prompt)) << console.out();

    for (const Key& key : unbound_keys) {
        console.type("a" + key.bytes + "b" + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt)) << key.name << ": " << console.out();
    }
    console.type(ctrl_d);
    const Outcome run = console.finish();

    const std::vector<std::string> sent = device.lines();
    ASSERT_EQ(sent.size(), 1 + std::size(unbound_keys));
    for (std::size_t i = 0; i < std::size(unbound_keys); ++i)
        EXPECT_EQ(sent[1 + i], "ab") << unbound_keys[i].name;
    EXPECT_EQ(run.status, 0);
}

// At "Select port number: ": the port's name with the key typed into its middle opens it.
TEST_P(UnboundKeys, InsertNothingAtThePortQuestion) {
    PtySimulator device(answers({{"IDN", identification}}));
    ConsoleProcess console = console_on(GetParam());
    const std::string name = device.port_name();
    const std::size_t middle = name.size() / 2;

    for (const Key& key : unbound_keys) {
        ASSERT_TRUE(console.wait_for_next(port_question)) << console.out();
        console.type("x" + key.bytes + "y" + enter);
        ASSERT_TRUE(console.wait_for_next("Cannot open 'xy'")) << key.name << ": " << console.out();
    }
    ASSERT_TRUE(console.wait_for_next(port_question)) << console.out();
    // Ctrl+Space, then a key that would be typed into the line if it were quoted
    console.type(name.substr(0, middle) + std::string(1, '\0') + "\033[21~" + name.substr(middle) +
                 enter);
    ASSERT_TRUE(console.wait_for_next("Connected to: KZT 10 4 u")) << console.out();
    ASSERT_TRUE(console.wait_for_next(new_prompt));
    console.type(ctrl_d);
    EXPECT_EQ(console.finish().status, 0);
}

INSTANTIATE_TEST_SUITE_P(, UnboundKeys, ::testing::Values("xterm", "tmux-256color", "linux"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('-'));
                         });

// railconsole connected to `device` on a terminal, waiting at its first "> ".
class Session {
  public:
    explicit Session(PtySimulator& device) : console_(console_on("xterm")) {
        EXPECT_TRUE(console_.wait_for_next(port_question)) << console_.out();
        console_.type(device.port_name() + enter);
        EXPECT_TRUE(console_.wait_for_next(new_prompt)) << console_.out();
    }

    // Types `keys` (ending with Enter) and waits for the next prompt.
    void send(const std::string& keys) {
        console_.type(keys);
        EXPECT_TRUE(console_.wait_for_next(new_prompt)) << console_.out();
    }

    Outcome end() {
        console_.type(ctrl_d);
        return console_.finish();
    }

    ConsoleProcess& console() { return console_; }

  private:
    ConsoleProcess console_;
};

// Keys the editor binds act as they should, in each form a terminal sends them; Ctrl+V puts a
// key's whole sequence into the line as it is.
TEST(BoundKeys, ActInEachFormAndAQuotedKeyIsInsertedWhole) {
    const struct {
        const char* name;
        std::string keys; // typed at the prompt, Enter after them
        std::string sent;
    } cases[] = {
        {"Home (xterm)", "ab\033[Hc", "cab"},
        {"Home (application mode)", "ab\033OHc", "cab"},
        {"Home (tmux, Linux console)", "ab\033[1~c", "cab"},
        {"End (tmux, Linux console)", "ab\033[D\033[D\033[4~c", "abc"},
        {"Left (application mode)", "ab\033ODc", "acb"},
        {"Delete", "ab\033[D\033[3~c", "ac"},
        {"Ctrl+Left", "ab cd\033[1;5Dx", "ab xcd"},
        {"Ctrl+Right", "ab cd\001\033[1;5Cx", "abx cd"},
        {"Alt+B", "ab cd\033bx", "ab xcd"},
        {"Alt+F", "ab cd\001\033fx", "abx cd"},
        {"Alt+Backspace", "ab cd\033\177x", "ab x"},
        {"Alt+D", "ab cd\033b\033dx", "ab x"},
        {"Ctrl+Left (rxvt)", "ab cd\033Odx", "ab xcd"},
        {"Ctrl+Right (rxvt)", "ab cd\001\033Ocx", "abx cd"},
        {"Ctrl+B, Ctrl+F", "abc\x02\x02\x06x", "abxc"},
        {"Ctrl+T", "abc\x14x", "acbx"},
        {"Ctrl+H", "abc\x08x", "abx"},
        {"Ctrl+L",
         "ab\x0c"
         "c",
         "abc"},
        {"Ctrl+W, Ctrl+Y", "ab cd\x17x\x19", "ab xcd"},
        {"Ctrl+P (as Up)", "\x10x", "ab xcdx"},
        // Ctrl+Space types nothing, and leaves the next key as it is
        {"Ctrl+Space, Ctrl+A", "bc" + std::string(1, '\0') + "\001a", "abc"},
        {"Ctrl+V Ctrl+Space", "a" + ctrl_v + std::string(1, '\0') + "b", std::string("a\0b", 3)},
        {"Ctrl+V F9", "a" + ctrl_v + "\033[20~b", "a\033[20~b"},
        {"Ctrl+V Alt+x", "a" + ctrl_v + "\033xb", "a\033xb"},
    };
    PtySimulator device(answering_every_line());
    Session session(device);
    for (const auto& test : cases)
        session.send(test.keys + enter);
    const Outcome run = session.end();

    const std::vector<std::string> sent = device.lines();
    ASSERT_EQ(sent.size(), 1 + std::size(cases)) << run.out;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(sent[1 + i], cases[i].sent) << cases[i].name;
}

// From a pipe the bytes go to the device as they are, escape sequences included.
TEST(KeysFromAPipe, GoToTheDeviceByteForByte) {
    PtySimulator device(answers({{"IDN", identification}}));
    const Outcome run =
        rail::test::run_console(device.port_name() + "\na\033[21~b\n\033[D\033OP\n");
    EXPECT_EQ(device.raw(), "IDN\ra\033[21~b\r\033[D\033OP\r");
    EXPECT_EQ(run.status, 0);
}

// Ctrl+R, a search text, and then a key that is not part of the search: the search ends and
// the key acts on the line found, whose cursor is where the text was found.
TEST(HistorySearchAtTheTerminal, AnyOtherKeyEndsTheSearchAndActsOnTheLineFound) {
    const std::string found = "KZT SET01 0.3"; // the search text SET is found at 4
    const struct {
        const char* name;
        std::string keys; // after Ctrl+R SET; X and Enter follow
        std::string sent;
    } cases[] = {
        {"End", "\033[4~", "KZT SET01 0.3X"},
        {"End (xterm)", "\033[F", "KZT SET01 0.3X"},
        {"Home", "\033[1~", "XKZT SET01 0.3"},
        {"Right", "\033[C", "KZT SXET01 0.3"},
        {"Left", "\033[D", "KZTX SET01 0.3"},
        {"Up: the line before the one found", "\033[A", "IDNX"},
        {"Down: the line after the one found", "\033[B", "KZT U01X"},
        {"Down twice: the line typed before the search", "\033[B\033[B", "typedX"},
        {"Delete", "\033[3~", "KZT XET01 0.3"},
        {"Ctrl+Left", "\033[1;5D", "XKZT SET01 0.3"},
        {"Ctrl+A", "\001", "XKZT SET01 0.3"},
        {"Ctrl+E", "\005", "KZT SET01 0.3X"},
        {"Ctrl+K", "\013", "KZT X"},
        {"Backspace", backspace, "KZT SET01 0.3X"}, // takes back T; End is typed too
        {"a key the editor does not bind (F9)", "\033[20~", "KZT XSET01 0.3"},
        {"Ctrl+G", ctrl_g, "typedX"},
        {"Ctrl+G after a search that found nothing", "zzz" + ctrl_g, "typedX"},
        {"Ctrl+R again, then End", ctrl_r + "\033[F", "SET03 KZT SET01 1X"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PtySimulator device(answering_every_line());
        Session session(device);
        session.send("SET03 KZT SET01 1" + enter);
        session.send("IDN" + enter);
        session.send(found + enter);
        session.send("KZT U01" + enter);
        device.clear();

        std::string keys = "typed" + ctrl_r + "SET" + test.keys;
        if (test.keys == backspace)
            keys += "\033[F";
        session.send(keys + "X" + enter);
        session.end();

        EXPECT_EQ(device.raw(), test.sent + "\r");
    }
}

// Enter sends the line found; Up after a search brings back the lines before as usual.
TEST(HistorySearchAtTheTerminal, EnterSendsTheLineFoundAndTheHistoryStaysWhole) {
    PtySimulator device(answers({{"IDN", identification}}));
    Session session(device);
    session.send("KZT A1" + enter);
    session.send("KZT B2" + enter);
    session.send(ctrl_r + "A1" + enter);
    session.send(ctrl_r + "zzz" + enter); // nothing found: the line as it was, empty
    session.send("\033[A\033[A" + enter);
    session.end();

    EXPECT_EQ(device.raw(), "IDN\rKZT A1\rKZT B2\rKZT A1\r\rKZT B2\r");
}

// The end of a long output, for a failure's message.
std::string tail_of(const std::string& out) {
    return out.size() <= 400 ? out : "..." + out.substr(out.size() - 400);
}

// Four lines of 100 KiB in the history: search keys that find the text at the start of the
// oldest line and then find nothing answer at once, Enter sends the line found, and Ctrl+C
// typed right after search keys that find nothing ends the program. (The editor's own search
// converted every history line at every position: minutes per key.) The time per key is
// measured in console_bench; the bounds here only catch a search that is slow by far.
TEST(HistorySearchAtTheTerminal, IsQuickOnLongLinesAndCtrlCEndsIt) {
    PtySimulator device(answering_every_line());
    Session session(device);
    ConsoleProcess& console = session.console();
    const std::string long_line(std::size_t{100} * 1024, 'a');
    for (int i = 0; i < 4; ++i) {
        console.type((i == 0 ? "xyz" : "") + long_line + enter);
        ASSERT_TRUE(console.wait_for_next(new_prompt, 60s)) << tail_of(console.out());
    }
    ASSERT_EQ(device.wait_for_lines(5).size(), 5u);

    constexpr auto at_once = 10s;        // generous for a loaded machine
    console.type(ctrl_r + "zz" + enter); // z finds the oldest line, zz nothing
    const std::vector<std::string> lines = device.wait_for_lines(6, at_once);
    ASSERT_EQ(lines.size(), 6u) << tail_of(console.out());
    EXPECT_EQ(lines[5].substr(0, 4), "xyza");
    ASSERT_TRUE(console.wait_for_next(new_prompt, at_once)) << tail_of(console.out());

    console.type(ctrl_r + "zzz" + ctrl_c);
    const Outcome run = console.finish(at_once);
    EXPECT_EQ(run.status, 0) << "Ctrl+C ends the program at once, also during a search";
}

// Pasted text is text, in tmux: no sequence or control character in it acts as a key, its line
// breaks end commands as Enter does, and a line that holds a control character stays in the
// editor, the rest of the paste dropped with a note.
TEST(PasteInTmux, IsTakenAsTextAndStopsAtALineWithControlCharacters) {
    if (!TmuxTerminal::available())
        GTEST_SKIP() << "tmux is not installed (scripts/deps installs it)";
    PtySimulator device(answering_every_line());
    const TmuxTerminal terminal(std::string(RAILCONSOLE_PATH) + "; sleep 60", 120, 40);
    const std::string note = "the rest of the paste was dropped";
    ASSERT_TRUE(terminal.wait_for(port_question)) << terminal.screen();
    terminal.paste(device.port_name() + "\n");
    ASSERT_TRUE(terminal.wait_for("Press Ctrl+C to exit.\n> ")) << terminal.screen();

    // CR, LF and CRLF each end a command; the last line waits for Enter.
    terminal.paste("KZT A\nKZT B\r\nKZT C\rKZT\tD");
    ASSERT_TRUE(terminal.wait_for("> KZT   D")) << terminal.screen();
    terminal.keys("Enter");
    ASSERT_EQ(device.wait_for_lines(5).size(), 5u) << terminal.screen();
    // Alt+B (ESC b) and Left (ESC [ D) in a paste: the line stays, shown as it is.
    terminal.paste("KZT SET03 1\033b5\r");
    ASSERT_TRUE(terminal.wait_for("> KZT SET03 1^[b5\nrailconsole: the pasted line"))
        << terminal.screen();
    terminal.keys("C-u");
    terminal.paste("KZT SET04 2\033[D\033[D7\rKZT E\r");
    ASSERT_TRUE(terminal.wait_for("> KZT SET04 2^[[D^[[D7\nrailconsole: the pasted line"))
        << terminal.screen();
    terminal.keys("C-u");
    terminal.type("KZT F");
    terminal.keys("Enter");
    ASSERT_EQ(device.wait_for_lines(6).size(), 6u) << terminal.screen();
    terminal.keys("C-d");

    EXPECT_EQ(device.raw(), "IDN\rKZT A\rKZT B\rKZT C\rKZT\tD\rKZT F\r") << terminal.screen();
}

// The rows as a failure shows them: each wide character as W.
std::string readable(std::string rows) {
    for (std::size_t at = 0; (at = rows.find("\u4e2d", at)) != std::string::npos;)
        rows.replace(at, 3, "W");
    return rows;
}

// The line drawn again after the window was resized, in tmux: the rows of the line as it was
// are cleared, so no stale row stays above it, on the screen or in what tmux scrolled off it
// while it rewrapped the rows. (After Ctrl+L, tmux keeps the cleared screen in its scrollback,
// and rewraps it there: only the screen is looked at.) A character two columns wide that does not
// fit in a row's last cell leaves that cell empty, and a quoted line feed begins a row.
TEST(RedrawInTmux, AResizedWindowLeavesNoStaleRowAboveTheLine) {
    if (!TmuxTerminal::available())
        GTEST_SKIP() << "tmux is not installed (scripts/deps installs it)";
    std::string half;
    for (int i = 0; i < 100; ++i)
        half += "\u4e2d";
    const struct {
        const char* name;
        int columns;
        int new_columns;
        std::vector<std::string> keys; // typed text, or tmux key names after "keys:"
        std::string line;              // the line as the rows show it
        bool scrollback = true;        // whether what scrolled off the screen is looked at
    } cases[] = {
        {"200 wide characters", 81, 41, {half + half}, half + half},
        {"after Ctrl+L", 81, 41, {half + half, "keys:C-l"}, half + half, false},
        {"with a quoted line feed", 81, 41, {half, "keys:C-v C-j", half}, half + half},
        {"to an even width", 81, 40, {half + half}, half + half},
        {"to a wider window", 41, 81, {half + half}, half + half},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PtySimulator device(answers({{"IDN", identification}}));
        const TmuxTerminal terminal(std::string(RAILCONSOLE_PATH) + "; sleep 60", test.columns, 40);
        ASSERT_TRUE(terminal.wait_for(port_question)) << terminal.screen();
        terminal.type(device.port_name());
        terminal.keys("Enter");
        ASSERT_TRUE(terminal.wait_for("Press Ctrl+C to exit.\n> ")) << terminal.screen();
        for (const std::string& keys : test.keys) {
            if (keys.rfind("keys:", 0) == 0)
                terminal.keys(keys.substr(5));
            else
                terminal.type(keys);
        }
        terminal.type("!");
        ASSERT_TRUE(terminal.wait_for("!")) << readable(terminal.rows());
        terminal.resize(test.new_columns);
        terminal.type("?");
        ASSERT_TRUE(terminal.wait_for("?")) << readable(terminal.rows());
        // The rows from the line's first on, run together (before Enter, whose answer would
        // scroll a stale row off the screen).
        const std::string rows =
            test.scrollback ? terminal.rows_with_scrollback() : terminal.rows();
        const std::string first_row = "> " + half.substr(0, 3);
        const std::size_t start = rows.find(first_row);
        ASSERT_NE(start, std::string::npos) << readable(rows);
        EXPECT_EQ(rows.find(first_row, start + 1), std::string::npos)
            << "a stale row of the line:\n"
            << readable(rows);
        std::string drawn;
        for (std::size_t at = start; at < rows.size(); ++at) {
            if (rows[at] != '\n')
                drawn += rows[at];
        }
        EXPECT_EQ(readable(drawn), readable("> " + test.line + "!?")) << readable(rows);
        terminal.keys("Enter");
        ASSERT_TRUE(terminal.wait_for("Nothing was sent")) << readable(terminal.rows());
        EXPECT_EQ(device.raw(), "IDN\r");
    }
}

} // namespace
