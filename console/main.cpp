// railconsole: lists the serial ports, opens the one the user picks, identifies the KZ series
// device on it and then sends every typed line to the device and prints the answer, until
// Ctrl+C or the end of input.
#include "answer_format.h"
#include "command_set.h"
#include "line_reader.h"
#include "serial_port.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef RAIL_SUPPORT_URL
#error "RAIL_SUPPORT_URL must name the support page shown in the banner"
#endif

namespace {

using rail::SerialPort;
using rail::console::Input;
using rail::console::InterruptPipe;
using rail::console::LineReader;

constexpr const char* Series = "KZ";
constexpr int exit_failure = 1;
constexpr int exit_interrupted = 130; // the shell's code for a program ended by Ctrl+C

SerialPort port;

// ---- Output -------------------------------------------------------------------------------

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

// A message of our own, beside the dialogue: it goes to standard error, after what the
// dialogue printed so far.
void report(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "railconsole: %s\n", message.c_str());
    std::fflush(stderr);
}

// True once standard output can no longer be written (its reader, such as `tee`, has ended).
// What was printed is flushed first.
bool output_failed() {
    return std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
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

enum class Choice { Opened, End, Interrupt, OutputFailed };

// After a reply or a command was read: standard output has failed (Choice::OutputFailed), or
// Ctrl+C came meanwhile (Choice::Interrupt: a reader of the output, such as `tee`, ends on the
// same Ctrl+C, and its end is no failure), or neither (Choice::Opened).
Choice check_output(InterruptPipe& interrupt) {
    if (!output_failed())
        return Choice::Opened;
    if (interrupt.take())
        return Choice::Interrupt;
    std::fputs("railconsole: standard output can no longer be written (the program reading it, "
               "such as tee, has ended); railconsole ends and sends nothing more.\n",
               stderr);
    std::fflush(stderr);
    return Choice::OutputFailed;
}

// Asks for a port until one opens. The replies can be recalled with Up while the question
// repeats.
Choice choose_port(LineReader& input, InterruptPipe& interrupt,
                   const std::vector<std::string>& available_ports) {
    using Kind = rail::console::PortReply::Kind;
    for (;;) {
        std::string reply;
        const Input read =
            input.read_line("Select port number: ", reply, rail::console::Tab::CompletesPaths);
        if (read != Input::Line) {
            end_prompt_line();
            return read == Input::End ? Choice::End : Choice::Interrupt;
        }
        if (const Choice output = check_output(interrupt); output != Choice::Opened)
            return output;
        input.remember(reply);
        const auto choice = rail::console::read_port_reply(reply, available_ports.size());
        const std::string& name =
            choice.kind == Kind::Position ? available_ports[choice.position] : reply;
        if (choice.kind != Kind::PositionTooLarge) {
            try {
                port.open(name);
                return Choice::Opened;
            } catch (const rail::OpenError& error) {
                // Ctrl+C while a device on another machine is being reached ends the program
                // as Ctrl+C at the question does: at once and without a message.
                if (error.reason() == rail::OpenError::Reason::Interrupted)
                    return Choice::Interrupt;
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
bool identify(InterruptPipe& interrupt, std::string& IDN) {
    try {
        IDN = port.query(rail::identify_command);
        if (!rail::first_word(IDN).empty())
            return true;
    } catch (const rail::InterruptedError&) {
        interrupt.take();
    } catch (const rail::LinkError& error) {
        report(error.what());
    }
    return false;
}

void refuse_device(LineReader& input) {
    say("");
    std::string line;
    if (input.read_line("Error Identifying the device, wrong port? Press Enter to exit.", line) !=
        Input::Line)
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

// Bytes that waited before a command went out are the late end of an earlier answer, and the
// answer shown begins with them: said on standard error, after the answer.
void name_late_answer() {
    const std::size_t late = port.late_bytes();
    if (late == 0)
        return;
    report("this answer began with " + std::to_string(late) +
           (late == 1 ? " byte that" : " bytes that") +
           " arrived after the previous exchange ended.");
}

// A command shown as <Timeout> over the network may be waiting in a server that has stopped
// reading (or on a slow network), which passes it on when it resumes: said on standard error,
// since it cannot be taken back.
void warn_of_late_delivery(const std::string& command, const std::string& answer) {
    if (rail::console::format_answer(answer) != "<Timeout>")
        return;
    const std::string shown = command.size() > 200 ? command.substr(0, 200) + "..." : command;
    report("the command \"" + shown + "\" got no answer in time from " + port.port_name() +
           ": over the network it may still reach the device later (a server that has stopped "
           "reading passes it on when it resumes), and it cannot be taken back.");
}

// An answer without its CR ended at the time limit: its rest may have come too late. It is
// printed as it came, and said so on standard error.
void name_cut_answer(const std::string& answer, const std::string& what) {
    if (answer.empty() || answer.back() == '\r')
        return;
    report(what + " ended at the 0.3 s time limit without its CR and may be incomplete.");
}

// How often the device is looked at while a command is typed.
constexpr std::chrono::milliseconds device_look_period{250};

enum class LoopEnd { ByUser, Failed };

// Sends typed lines until Ctrl+C or the end of input, or until the device is lost (also while
// a command is being typed) or standard output fails. Each typed command can be recalled with
// Up at the later prompts.
LoopEnd command_loop(LineReader& input, InterruptPipe& interrupt) {
    input.watch([] { return port.device_lost(); }, device_look_period);
    for (;;) {
        std::string command;
        const Input read = input.read_line("> ", command);
        if (read == Input::Lost) {
            end_prompt_line();
            report("Lost the device on " + port.port_name() +
                   " while a command was typed: it hung up, was unplugged or its connection "
                   "was closed. Check the cable and reconnect. Closed " +
                   port.port_name() + ".");
            return LoopEnd::Failed;
        }
        if (read != Input::Line) {
            end_prompt_line();
            return LoopEnd::ByUser;
        }
        // The prompt, and the answer before it, must have reached the reader (of a log, say)
        // before a command goes out.
        if (const Choice output = check_output(interrupt); output != Choice::Opened)
            return output == Choice::Interrupt ? LoopEnd::ByUser : LoopEnd::Failed;
        input.remember(command);
        try {
            const std::string answer = port.query(command);
            say(rail::console::format_answer(answer));
            name_late_answer();
            if (answer.find('\r') == std::string::npos && port.is_network())
                warn_of_late_delivery(command, answer);
            name_cut_answer(answer, "this answer");
        } catch (const rail::InterruptedError&) {
            end_prompt_line();
            return LoopEnd::ByUser;
        } catch (const rail::EncodeError& error) {
            report(error.what()); // nothing was sent; the next command may go
        } catch (const rail::DecodeError& error) {
            report(error.what());
        } catch (const rail::LinkError& error) {
            report(std::string(error.what()) + " Closed " + port.port_name() + ".");
            return LoopEnd::Failed;
        }
    }
}

int run() {
    std::optional<InterruptPipe> interrupt;
    try {
        interrupt.emplace();
    } catch (const std::system_error& error) {
        report(std::string(error.what()) + "; the terminal was not started.");
        return exit_failure;
    }
    port.set_cancel_fd(interrupt->fd());
    LineReader input(stdin, stdout, *interrupt);

    print_banner();
    std::vector<std::string> available_ports;
    try {
        available_ports = port.list_ports();
    } catch (const rail::LinkError& error) {
        report(std::string(error.what()) + " A port can still be opened by typing its name.");
    }
    print_port_list(available_ports);

    switch (choose_port(input, *interrupt, available_ports)) {
    case Choice::Opened:
        break;
    case Choice::OutputFailed:
        return exit_failure;
    case Choice::End:
        report("the input ended before a port was opened; nothing was sent.");
        return exit_failure;
    case Choice::Interrupt:
        return exit_interrupted;
    }
    input.forget(); // the replies to the port question are no device commands

    std::string IDN;
    if (!identify(*interrupt, IDN)) {
        refuse_device(input);
        port.close();
        return exit_failure;
    }
    print_greeting(IDN);
    name_cut_answer(IDN, "the identification");
    const LoopEnd end = command_loop(input, *interrupt);
    port.close();
    if (!port.undelivered().empty())
        report(port.undelivered());
    return end == LoopEnd::ByUser ? 0 : exit_failure;
}

// The program takes no arguments; any given are named once, so that a user who expected an
// option learns that it did nothing. Control characters are shown escaped, not sent to the
// terminal.
void name_ignored_arguments(int argc, char** argv) {
    if (argc <= 1)
        return;
    std::string ignored;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            ignored += ' ';
        for (const char c : std::string_view(argv[i])) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                ignored += escaped;
            } else {
                ignored += c;
            }
        }
    }
    std::fprintf(stderr,
                 "railconsole takes no arguments (ignored: %s); it asks for the port. See "
                 "railconsole(1).\n",
                 ignored.c_str());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    // A reader of standard output that has gone (`railconsole | tee log`, tee ended by the same
    // Ctrl+C) makes a write fail instead of ending the program, which then ends with its own
    // status.
    std::signal(SIGPIPE, SIG_IGN);
    name_ignored_arguments(argc, argv);
    int status = exit_failure;
    try {
        status = run();
    } catch (const std::exception& error) {
        report(std::string("stopped by an unexpected failure: ") + error.what());
    }
    std::fflush(stdout);
    return status;
}
