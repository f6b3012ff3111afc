#pragma once

// What the end-to-end tests of railconsole share: the device they talk to and how they read
// the program's output.
#include "pty_simulator.h"

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>

namespace rail::test {

// The last line of the greeting, after which the command loop starts.
inline const std::string greeting_end =
    "Enter commands to send to the device. Press Ctrl+C to exit.\n";

// The terminal's bracketed paste turned on and off, as the program writes it to its terminal.
inline const std::string paste_marks_on = "\x1b[?2004h";
inline const std::string paste_marks_off = "\x1b[?2004l";

// `out` without the sequences that turn bracketed paste on and off.
std::string without_paste_marks(std::string out);

// What the program printed after its greeting: the command loop.
std::string loop_output(const std::string& out);

// A device that answers from a table and times out on anything else.
sim::PtySimulator::Responder answers(std::map<std::string, sim::Reply> table);

// The answer to IDN of a 10 V device with 4 unipolar channels named KZT.
inline const sim::Reply identification{"KZT 10 4 u\r", std::chrono::milliseconds(0), false};

// The state letter of process `pid` as /proc shows it ('T' stopped, 'Z' ended but not yet
// reaped, ...), or '\0' when there is no such process.
char process_state(pid_t pid);

} // namespace rail::test
