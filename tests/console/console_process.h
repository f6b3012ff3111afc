#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace rail::test {

using namespace std::chrono_literals;

// How a run of railconsole ended.
struct Outcome {
    int status = -1; // exit status, or 128 + signal number when a signal ended it
    std::string out; // standard output (on a terminal: everything the terminal showed)
    std::string err; // standard error (empty on a terminal: it is part of `out`)
};

// The built railconsole in a child process, driven as a user would: input typed on its
// standard input, output read from its standard output and error. With `on_terminal` the
// three are one pseudo-terminal that is the program's controlling terminal, so Ctrl+C is the
// byte 0x03 and the terminal's line discipline turns it into SIGINT.
class ConsoleProcess {
  public:
    explicit ConsoleProcess(bool on_terminal = false);
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    void type(std::string_view text);
    // Closes standard input (pipes only): the program sees the end of its input.
    void end_input();
    // Ctrl+C: SIGINT to the program on pipes, the byte 0x03 on a terminal.
    void interrupt();

    // Waits until the output holds `text`; false when it did not come within `limit`.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit = 3s);
    // True while the program has not ended.
    bool running();
    // Waits for the end of the program (killing it after `limit`) and returns what it did.
    Outcome finish(std::chrono::milliseconds limit = 3s);

    const std::string& out() const noexcept { return outcome_.out; }

  private:
    void collect(std::chrono::milliseconds wait);
    bool reap(bool block);

    bool on_terminal_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    Outcome outcome_;
};

// Runs railconsole with `input` as its whole standard input and waits for its end.
Outcome run_console(std::string_view input, std::chrono::milliseconds limit = 3s);

} // namespace rail::test
