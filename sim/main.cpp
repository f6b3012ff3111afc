// railsim: plays a KZ series voltage source on a pseudo-terminal, so that railconsole and
// railpanel can be tried without hardware.
#include "pty_simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <string_view>

namespace {

// Goes to stdout when asked for with --help and to stderr after a wrong option. The line limit is
// filled in from the model's constant, so the text follows a change of it.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: railsim [options]\n"
                 "Plays a KZ series multi-channel voltage source on a pseudo-terminal and prints\n"
                 "the port to open. Logs every line received and every answer.\n"
                 "Once the port's buffer is full because the client does not read, further\n"
                 "answers are dropped; what a client leaves unread is dropped when it closes\n"
                 "the port. A line longer than %zu bytes is not interpreted: the answer is NAK.\n\n"
                 "Device:\n"
                 "  --id NAME            device identifier: printable ASCII, no spaces\n"
                 "                       (default KZSIM)\n"
                 "  --full-scale VOLTS   full-scale voltage (default 500)\n"
                 "  --channels N         number of channels (default 16)\n"
                 "  --unipolar           outputs 0 to full scale (default: bipolar)\n"
                 "Misbehaviour:\n"
                 "  --delay MS           answer MS milliseconds late\n"
                 "  --silent             never answer\n"
                 "  --no-cr              answer without the closing CR\n"
                 "  --high-bytes         put a byte above 0x7F into every answer\n"
                 "  --hang-up-after N    disappear on receiving the N-th line\n"
                 "Other:\n"
                 "  --port-file FILE     also write the port name to FILE\n"
                 "  --help               show this text\n"
                 "Exit status: 0 when stopped (Ctrl+C, SIGTERM, SIGHUP) or hung up as asked,\n"
                 "1 when the pseudo-terminal or FILE cannot be set up, 2 for invalid options.\n",
                 rail::sim::DeviceModel::max_line_length);
}

// Being noreturn, it lets the number parsers call it and carry on as if the value were valid. It
// ends the program with status 2, the one the help text gives for invalid options.
[[noreturn]] void bad_option(const char* option, const char* value) {
    std::fprintf(stderr, "railsim: invalid value \"%s\" for %s. See railsim --help.\n", value,
                 option);
    std::exit(2);
}

double to_number(const char* option, const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod leaves `end` at the first character it could not use. "500" ends at the terminator
    // and passes, "500V" stops at the V, and an empty text leaves `end` at its start; the last two
    // are refused.
    if (end == text || *end != '\0')
        bad_option(option, text);
    return value;
}

// The identifier starts every addressed command: one word of printable ASCII.
bool valid_identifier(std::string_view id) {
    if (id.empty())
        return false;
    // A space would split the identifier into two words, and the device model compares only the
    // first word of a line with it, so no addressed command would ever match.
    for (const char c : id) {
        const auto code = static_cast<unsigned char>(c);
        if (code <= 0x20 || code >= 0x7F) // control, space, DEL and non-ASCII
            return false;
    }
    return true;
}

// Takes the error number as an argument because errno may have been overwritten by the time the
// message is written.
void report_port_file_failure(const std::string& path, int error) {
    std::fprintf(stderr,
                 "railsim: cannot write the port name to \"%s\": %s. Give --port-file a file "
                 "that can be written.\n",
                 path.c_str(), std::strerror(error));
}

// Opened before the device starts, so that a path that cannot be written is refused at once;
// the port name is written into it once the port exists.
std::FILE* open_port_file(const std::string& path) {
    // Mode "w" empties an existing file at once, so a port name from an earlier run does not
    // remain in it while the device starts.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        report_port_file_failure(path, errno);
        std::exit(1);
    }
    return file;
}

// Takes over `file` and closes it whether or not the write succeeded; the caller must not use it
// afterwards.
bool write_port_file(std::FILE* file, const std::string& path, const std::string& port) {
    // The flush makes a full disk show up here, since fprintf may only have filled the buffer.
    const bool written = std::fprintf(file, "%s\n", port.c_str()) >= 0 && std::fflush(file) == 0;
    // Saved before fclose, which can set errno itself. The report uses this value when the write
    // failed, and the current errno when only the close did.
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        report_port_file_failure(path, written ? errno : write_error);
    return written && closed;
}

int to_whole(const char* option, const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // A number too large for long comes back as LONG_MAX, so the upper bound refuses it without a
    // look at errno. Base 10 makes "0x10" stop at the x, which is refused as well.
    if (end == text || *end != '\0' || value < 0 || value > 100000)
        bad_option(option, text);
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv) {
    rail::sim::DeviceConfig config;
    rail::sim::Misbehaviour misbehaviour;
    std::string port_file;

    enum {
        // getopt_long returns these values. Starting at 1 and ending at 11, they stay clear of -1,
        // which ends the options, and of '?', which reports an error.
        Id = 1,
        FullScale,
        Channels,
        Unipolar,
        Delay,
        Silent,
        NoCr,
        HighBytes,
        HangUp,
        PortFile,
        Help
    };
    // The row of zeros at the end is required: getopt_long finds the end of the table by it.
    const option options[] = {{"id", required_argument, nullptr, Id},
                              {"full-scale", required_argument, nullptr, FullScale},
                              {"channels", required_argument, nullptr, Channels},
                              {"unipolar", no_argument, nullptr, Unipolar},
                              {"delay", required_argument, nullptr, Delay},
                              {"silent", no_argument, nullptr, Silent},
                              {"no-cr", no_argument, nullptr, NoCr},
                              {"high-bytes", no_argument, nullptr, HighBytes},
                              {"hang-up-after", required_argument, nullptr, HangUp},
                              {"port-file", required_argument, nullptr, PortFile},
                              {"help", no_argument, nullptr, Help},
                              {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (opt) {
        case Id:
            config.identifier = optarg;
            if (!valid_identifier(config.identifier)) {
                // The refused identifier may hold control characters, so it is escaped before it
                // reaches the terminal.
                std::fprintf(stderr,
                             "railsim: invalid value \"%s\" for --id: use printable ASCII "
                             "characters without spaces. See railsim --help.\n",
                             rail::sim::escape_bytes(config.identifier).c_str());
                return 2;
            }
            break;
        case FullScale:
            config.full_scale = to_number("--full-scale", optarg);
            break;
        case Channels:
            config.channels = to_whole("--channels", optarg);
            break;
        case Unipolar:
            config.unipolar = true;
            break;
        case Delay:
            misbehaviour.delay = std::chrono::milliseconds(to_whole("--delay", optarg));
            break;
        case Silent:
            misbehaviour.silent = true;
            break;
        case NoCr:
            misbehaviour.drop_cr = true;
            break;
        case HighBytes:
            misbehaviour.high_bytes = true;
            break;
        case HangUp:
            misbehaviour.hang_up_after = to_whole("--hang-up-after", optarg);
            break;
        case PortFile:
            port_file = optarg;
            break;
        case Help:
            usage(stdout);
            // Ends the program as soon as --help is met; options after it are not looked at, but
            // an invalid value before it has already been refused.
            return 0;
        default:
            // Reached for an unknown option or a missing argument. getopt_long has by then printed
            // its own message naming the option.
            usage(stderr);
            return 2;
        }
    }
    // Whatever is left after the options is an error, as the program takes no plain arguments;
    // only the first one is named.
    if (optind < argc) {
        std::fprintf(stderr, "railsim: unexpected argument \"%s\". See railsim --help.\n",
                     argv[optind]);
        return 2;
    }

    // Signals are taken by sigtimedwait below, never by the simulator's thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // Must run before the simulator is created: a new thread inherits the signal mask of the one
    // that starts it, so blocking later would leave the simulator's thread open to these signals.
    // sigtimedwait also needs them blocked, or their default action would end the program.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::FILE* port_file_stream = port_file.empty() ? nullptr : open_port_file(port_file);
    try {
        rail::sim::PtySimulator simulator(config, misbehaviour);
        simulator.record_history(false); // the log below is the record; memory stays flat
        // Set before the port name is printed, so that the exchanges of a client that opens the
        // port on reading it are logged.
        simulator.set_logger([](const std::string& line, const rail::sim::Reply& reply) {
            std::printf("<- \"%s\"\n", rail::sim::escape_bytes(line).c_str());
            if (reply.bytes.empty())
                std::printf("   (no answer)\n");
            else
                std::printf("-> \"%s\"\n", rail::sim::escape_bytes(reply.bytes).c_str());
            // A hang-up asked for by --hang-up-after comes with empty bytes, so the log shows "(no
            // answer)" and then "(hung up)".
            if (reply.hang_up)
                std::printf("   (hung up)\n");
            // Stdout is fully buffered when it goes to a pipe or file; without the flush the log
            // would lag behind the exchanges.
            std::fflush(stdout);
        });
        simulator.set_note_logger([](const std::string& note) {
            std::printf("   (%s)\n", note.c_str());
            std::fflush(stdout);
        });
        // A second model, used only for its identification line. It receives no lines and shares
        // no set-points with the simulator's device.
        rail::sim::DeviceModel shown(config);
        std::printf("Simulated device \"%s\" on %s\n", shown.identification().c_str(),
                    simulator.port_name().c_str());
        std::printf("Open %s at any baud rate. Press Ctrl+C to stop.\n",
                    simulator.port_name().c_str());
        std::fflush(stdout);
        // Writing waits until the simulator exists, because only then is there a port name.
        // write_port_file has closed the stream by the time a failure returns 1.
        if (port_file_stream != nullptr &&
            !write_port_file(port_file_stream, port_file, simulator.port_name()))
            return 1;
        const timespec tick{0, 200'000'000};
        // sigtimedwait returns the signal's number, or -1 once the 200 ms have passed. A stop
        // signal therefore ends the loop at once, while a hang-up is noticed at the next check,
        // about 0.2 s later at most. Both ways out lead to status 0.
        while (!simulator.hung_up()) {
            if (sigtimedwait(&stop_signals, nullptr, &tick) > 0)
                break;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "railsim: %s\n", error.what());
        return 1;
    }
    return 0;
}
