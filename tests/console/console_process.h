#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace rail::test {

using namespace std::chrono_literals;

// How a run of railconsole ended.
struct Outcome {
    int status = -1; // exit status, or 128 + signal number when a signal ended it
    std::string out; // standard output (on a terminal: everything the terminal showed)
    std::string err; // standard error (empty on a terminal: it is part of `out`)
    std::optional<termios> terminal_mode; // on a terminal: its mode once the program had ended
};

// How railconsole is started.
struct ConsoleOptions {
    bool on_terminal = false;
    // Changes to the program's environment, taken from the test's own: "NAME=value" sets NAME,
    // "NAME" alone removes it. On a terminal TERM is "xterm" unless set here.
    std::vector<std::string> environment;
    // The terminal's mode at the start (on_terminal only); a new pseudo-terminal's mode when
    // empty.
    std::optional<termios> terminal_mode;
    // On a terminal: run the program as a shell's foreground job (its own process group under
    // a stand-in shell in the terminal's session), so that Ctrl+Z stops it. Without this its
    // process group has no shell to continue it, and the system drops Ctrl+Z.
    bool job_control = false;
    // With job_control: the stand-in shell answers each stop of the job as a user's `fg` would,
    // but quicker: it takes the terminal back at once, and 20 ms later gives it to the job again
    // and continues the job.
    bool fg_at_once = false;
    // Run the program through this command, the program's path appended as its last
    // argument, for example {"/bin/sh", "-c", "\"$0\"; echo rc=$?"}; empty: run it directly.
    std::vector<std::string> wrapper{};
    // The program's command-line arguments.
    std::vector<std::string> arguments{};
};

// The built railconsole in a child process, driven as a user would: input typed on its
// standard input, output read from its standard output and error. With `on_terminal` the
// three are one pseudo-terminal that is the program's controlling terminal, so Ctrl+C is the
// byte 0x03 and the terminal's line discipline turns it into SIGINT.
class ConsoleProcess {
  public:
    explicit ConsoleProcess(bool on_terminal = false);
    explicit ConsoleProcess(const ConsoleOptions& options);
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    // Types `text` at once, as a paste does; what the program writes meanwhile is collected, so
    // that a program echoing a long text cannot block the typing.
    void type(std::string_view text);
    // Types `text` one key at a time: one write for each byte.
    void type_key_by_key(std::string_view text);
    // Closes standard input (pipes only): the program sees the end of its input.
    void end_input();
    // Ctrl+C: SIGINT to the program on pipes, the byte 0x03 on a terminal.
    void interrupt();
    // Sends `signal_number` to the program.
    void signal(int signal_number);
    // Waits until the program is stopped (Ctrl+Z); false when it was not within `limit`.
    bool wait_until_stopped(std::chrono::milliseconds limit = 3s);
    // With fg_at_once: waits until the stand-in shell has answered `count` stops in all with
    // `fg`; false when it had not within `limit`.
    bool wait_for_fg(int count, std::chrono::milliseconds limit = 3s);

    // The terminal's mode as the program has set it now, and as it was at the start
    // (on_terminal only).
    termios terminal_mode() const;
    const termios& start_mode() const noexcept { return start_mode_; }
    // The device path of the program's terminal, such as /dev/pts/4 (on_terminal only).
    std::string terminal_name() const;

    // Waits until the output holds `text`; false when it did not come within `limit`.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit = 3s);
    // Waits until `text` appears after everything that earlier calls of wait_for_next found (so
    // a prompt shown again is told from the one before).
    bool wait_for_next(std::string_view text, std::chrono::milliseconds limit = 3s);
    // True while the program has not ended.
    bool running();
    // Waits for the end of the program (killing it after `limit`) and returns what it did.
    Outcome finish(std::chrono::milliseconds limit = 3s);

    const std::string& out() const noexcept { return outcome_.out; }

  private:
    void collect(std::chrono::milliseconds wait);
    void write_all(std::string_view text, std::size_t piece);
    bool reap(bool block);

    bool on_terminal_;
    termios start_mode_{};
    std::size_t found_up_to_ = 0; // end of the text wait_for_next found last
    pid_t pid_ = -1;              // the program, or the stand-in shell of job_control
    pid_t program_ = -1;          // the program
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    int fg_reports_ = -1; // fg_at_once: a byte for each `fg` of the stand-in shell
    int fg_count_ = 0;
    bool exited_ = false;
    Outcome outcome_;
};

// Runs railconsole with `input` as its whole standard input and waits for its end.
Outcome run_console(std::string_view input, std::chrono::milliseconds limit = 3s);

// The mode of a new pseudo-terminal.
termios new_terminal_mode();

// True when the two modes agree in every flag and control character.
bool same_terminal_mode(const termios& a, const termios& b);

} // namespace rail::test
