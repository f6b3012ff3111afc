/*
 * Runs link tests against simulated devices and reads process state they cannot get from the port
 * itself. Responders map a received line to a reply; the timing check then queries a port and
 * compares the replies, the elapsed times and the device's own record. Descriptor counts come from
 * walking /proc/self/fd.
 */
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <vector>

namespace rail::test {

sim::PtySimulator::Responder echo_ok() {
    return [](const std::string& line) { return sim::Reply{line + "-OK\r"}; };
}

// Any other exception passes through to the caller. If nothing is thrown, the failure is recorded
// without ending the test, so a placeholder error is returned.
OpenError open_error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const OpenError& error) {
        return error;
    }
    ADD_FAILURE() << "no OpenError";
    return OpenError(OpenError::Reason::Other, "");
}

std::vector<int> open_descriptors(const std::function<bool(const std::string&)>& matches) {
    std::vector<int> found;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr)
        return found;
    while (const dirent* entry = readdir(listing)) {
        // atoi would turn "." and ".." into 0, a false standard input.
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == dirfd(listing))
            continue;
        // With an error code, an unreadable link gives an empty target instead of an exception
        // that would skip closedir.
        std::error_code error;
        const std::string target =
            std::filesystem::read_symlink(std::string("/proc/self/fd/") + entry->d_name, error);
        if (!matches || matches(target))
            found.push_back(fd);
    }
    closedir(listing);
    return found;
}

int descriptors_on(const std::string& path) {
    return static_cast<int>(
        open_descriptors([&](const std::string& target) { return target == path; }).size());
}

sim::PtySimulator::Responder timing_device(std::span<const TimingCase> cases) {
    return [cases](const std::string& line) {
        // If two cases share a name, the first one's reply serves both.
        for (const auto& c : cases)
            if (line == c.name)
                return c.reply;
        return sim::Reply{"?\r"};
    };
}

void expect_timings(SerialPort& port, const sim::PtySimulator& device,
                    std::span<const TimingCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = port.query(c.name);
        const double took = seconds_since(start);
        EXPECT_EQ(answer, c.answer);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.less_than);
    }
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back(c.name);
    EXPECT_EQ(device.lines(), expected); // each command went out once, as one line
}

namespace {

// SIG_IGN would not do here: an ignored signal interrupts no system call.
void do_nothing(int) {}

} // namespace

HandledWithoutRestart::HandledWithoutRestart(int signal_number) : signal_number_(signal_number) {
    struct sigaction action {};
    action.sa_handler = do_nothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    installed_ = sigaction(signal_number_, &action, &previous_) == 0;
}

HandledWithoutRestart::~HandledWithoutRestart() {
    // After a failed install, previous_ holds no saved handler to put back.
    if (installed_)
        sigaction(signal_number_, &previous_, nullptr);
}

} // namespace rail::test
