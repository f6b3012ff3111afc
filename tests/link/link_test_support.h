#pragma once

// Helpers of the link tests, on a local pseudo-terminal and behind ser2net alike.
#include "checks.h"
#include "link_error.h"
#include "pty_simulator.h"
#include "serial_port.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace rail::test {

// A device that answers "<line>-OK\r" at once to every line.
sim::PtySimulator::Responder echo_ok();

// Runs `body` and returns the OpenError it throws (fails the test when it throws none).
OpenError open_error_of(const std::function<void()>& body);

// This process's open descriptors whose target, as /proc/self/fd shows it (a path, or
// "socket:[INODE]" and the like), `matches`; all of them without `matches`. The descriptor of
// the listing itself is left out.
std::vector<int> open_descriptors(const std::function<bool(const std::string&)>& matches = {});

// How many of this process's descriptors are open on `path`.
int descriptors_on(const std::string& path);

// A command, what the device does on receiving it, and what query returns when.
struct TimingCase {
    const char* name;   // the command
    sim::Reply reply;   // what the device does on receiving the command
    const char* answer; // what query returns
    double at_least;    // seconds after the call
    double less_than;
};

// A device that does for each command what its case says, and answers "?\r" to anything else.
// `cases` must outlive it.
sim::PtySimulator::Responder timing_device(std::span<const TimingCase> cases);

// Sends every case's command in turn on `port` and checks what query returns and when; then
// that `device` received each command once.
void expect_timings(SerialPort& port, const sim::PtySimulator& device,
                    std::span<const TimingCase> cases);

// While it lives, `signal_number` has a handler that does nothing, installed without
// SA_RESTART (as a console's handlers for Ctrl+Z or a resized terminal), so that the signal
// interrupts the system call it meets; the handler before comes back after.
class HandledWithoutRestart {
  public:
    explicit HandledWithoutRestart(int signal_number);
    ~HandledWithoutRestart();
    HandledWithoutRestart(const HandledWithoutRestart&) = delete;
    HandledWithoutRestart& operator=(const HandledWithoutRestart&) = delete;

    bool installed() const noexcept { return installed_; }

  private:
    int signal_number_;
    struct sigaction previous_ {};
    bool installed_ = false;
};

} // namespace rail::test
