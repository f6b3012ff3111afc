// railconsole: lists the serial ports, opens the one the user picks, identifies the KZ series
// device on it and then sends every typed line to the device and prints the answer, until
// Ctrl+C or the end of input.
#include "answer_format.h"
#include "command_set.h"
#include "serial_port.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef RAIL_SUPPORT_URL
#error "RAIL_SUPPORT_URL must name the support page shown in the banner"
#endif

namespace {

using rail::SerialPort;

constexpr const char* Series = "KZ";
constexpr int exit_failure = 1;
constexpr int exit_interrupted = 130; // the shell's code for a program ended by Ctrl+C

SerialPort port;

// ---- Console input that Ctrl+C can end at once -------------------------------------------
//
// The SIGINT handler only writes a byte to this pipe. Input is read with poll() on standard
// input and the pipe together, and the link watches the same pipe during an exchange, so an
// interrupt ends a wait for a typed line or for an answer without delay.

int interrupt_pipe[2] = {-1, -1};

extern "C" void on_interrupt(int) {
    const int saved = errno;
    const char byte = 'i';
    [[maybe_unused]] const ssize_t n = ::write(interrupt_pipe[1], &byte, 1);
    errno = saved;
}

bool install_interrupt_handler() {
    if (pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write returns at once
    return sigaction(SIGINT, &action, nullptr) == 0;
}

// Takes a pending interrupt, if any, so that it is acted on once.
bool take_interrupt() {
    bool interrupted = false;
    char bytes[16];
    while (::read(interrupt_pipe[0], bytes, sizeof bytes) > 0)
        interrupted = true;
    return interrupted;
}

enum class Input { Line, End, Interrupt };

// Reads one line from standard input, without its line break ("\n" or "\r\n"). A last line
// without a line break still counts as a line.
Input read_line(std::string& line) {
    static std::string pending;
    static bool input_ended = false;
    std::fflush(stdout); // the prompt must be out before we wait, also on a pipe
    for (;;) {
        if (take_interrupt())
            return Input::Interrupt;
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Input::Line;
        }
        if (input_ended) {
            if (pending.empty())
                return Input::End;
            line.swap(pending);
            pending.clear();
            return Input::Line;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            input_ended = true;
            continue;
        }
        if (fds[1].revents != 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            input_ended = true;
    }
}

// ---- Output -------------------------------------------------------------------------------

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

void prompt(const char* text) {
    std::fputs(text, stdout);
}

// A message of our own, beside the dialogue: it goes to standard error, after what the
// dialogue printed so far.
void report(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "railconsole: %s\n", message.c_str());
    std::fflush(stderr);
}

// After Ctrl+C or Ctrl+D at a prompt the cursor still stands behind the prompt.
void end_prompt_line() {
    std::fputc('\n', stdout);
}

// ---- The dialogue -------------------------------------------------------------------------

void print_banner() {
    const std::string series = Series;
    say(series + "-Terminal");
    say("===========");
    say("This script allows you to communicate with a " + series + " series device.");
    say("All commands are documented in detail in the " + series +
        " series programmer's guide, available at: " + RAIL_SUPPORT_URL);
    say("Select a Serial Port (USB device) from the list below to connect to the device.");
    say("");
}

void print_port_list(const std::vector<std::string>& available_ports) {
    say("");
    say("Avaiable Virtual Serial Ports (USB device):");
    say("=============================================");
    for (std::size_t i = 0; i < available_ports.size(); ++i)
        say(std::to_string(i) + ": " + available_ports[i]);
    say("^");
}

enum class Choice { Opened, End, Interrupt };

// Asks for a port until one opens.
Choice choose_port(const std::vector<std::string>& available_ports) {
    using Kind = rail::console::PortReply::Kind;
    for (;;) {
        prompt("Select port number: ");
        std::string reply;
        const Input input = read_line(reply);
        if (input != Input::Line) {
            end_prompt_line();
            return input == Input::End ? Choice::End : Choice::Interrupt;
        }
        const auto choice = rail::console::read_port_reply(reply, available_ports.size());
        const std::string& name =
            choice.kind == Kind::Position ? available_ports[choice.position] : reply;
        if (choice.kind != Kind::PositionTooLarge) {
            try {
                port.open(name);
                return Choice::Opened;
            } catch (const rail::OpenError& error) {
                say(choice.kind == Kind::Name ? "Invalid port name!" : "Invalid port number!");
                report(error.what());
                continue;
            }
        }
        say("Invalid port number!");
    }
}

// Puts the identification answer, as received, into `IDN`. False when the device could not
// be identified: no word in the answer, a failed exchange, or Ctrl+C during it.
bool identify(std::string& IDN) {
    try {
        IDN = port.query(rail::identify_command);
        if (!rail::first_word(IDN).empty())
            return true;
    } catch (const rail::InterruptedError&) {
        take_interrupt();
    } catch (const rail::LinkError& error) {
        report(error.what());
    }
    return false;
}

void refuse_device() {
    say("");
    prompt("Error Identifying the device, wrong port? Press Enter to exit.");
    std::string line;
    if (read_line(line) != Input::Line)
        end_prompt_line();
}

void print_greeting(const std::string& IDN) {
    const std::string identifier(rail::first_word(IDN));
    const std::string rule(60, '-');
    say("");
    say("Connected to: " + IDN);
    say(rule);
    say("Example commands:");
    say("   IDN             | Query device ID");
    say("   " + identifier + " SET01 0.3 | Set the output voltage of channel 1 to 0.3 V");
    say("   " + rail::measure_command(identifier, 1) +
        "       | Measure the output voltage of channel 1");
    say(rule);
    say("");
    say("Enter commands to send to the device. Press Ctrl+C to exit.");
}

// Sends typed lines until Ctrl+C or the end of input (returns true) or until the device is
// lost (returns false).
bool command_loop() {
    for (;;) {
        prompt("> ");
        std::string command;
        if (read_line(command) != Input::Line) {
            end_prompt_line();
            return true;
        }
        try {
            say(rail::console::format_answer(port.query(command)));
        } catch (const rail::InterruptedError&) {
            end_prompt_line();
            return true;
        } catch (const rail::EncodeError& error) {
            report(error.what()); // nothing was sent; the next command may go
        } catch (const rail::DecodeError& error) {
            report(error.what());
        } catch (const rail::LinkError& error) {
            report(std::string(error.what()) + " Closed " + port.port_name() + ".");
            return false;
        }
    }
}

int run() {
    if (!install_interrupt_handler()) {
        report("cannot watch for Ctrl+C; the terminal was not started.");
        return exit_failure;
    }
    port.set_cancel_fd(interrupt_pipe[0]);

    print_banner();
    std::vector<std::string> available_ports;
    try {
        available_ports = port.list_ports();
    } catch (const rail::LinkError& error) {
        report(std::string(error.what()) + " A port can still be opened by typing its name.");
    }
    print_port_list(available_ports);

    switch (choose_port(available_ports)) {
    case Choice::Opened:
        break;
    case Choice::End:
        return 0;
    case Choice::Interrupt:
        return exit_interrupted;
    }

    std::string IDN;
    if (!identify(IDN)) {
        refuse_device();
        port.close();
        return exit_failure;
    }
    print_greeting(IDN);
    const bool ended_by_user = command_loop();
    port.close();
    return ended_by_user ? 0 : exit_failure;
}

} // namespace

int main() {
    int status = exit_failure;
    try {
        status = run();
    } catch (const std::exception& error) {
        report(std::string("stopped by an unexpected failure: ") + error.what());
    }
    std::fflush(stdout);
    return status;
}
