// Lookups by name given up on a resolver that never answers: each keeps its thread until the
// resolver returns, so their number is bounded, and no helper thread takes the signals meant for
// the program's own thread.
#include "checks.h"
#include "host_lookup.h"
#include "link_test_support.h"
#include "pty_simulator.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rail::OpenError;
using rail::SerialPort;
using rail::detail::look_up_host;
using rail::detail::lookup_thread_limit;
using rail::detail::LookupResult;
using rail::test::contains;
using rail::test::open_descriptors;
using rail::test::open_error_of;
using rail::test::seconds_since;
using Clock = std::chrono::steady_clock;
using Outcome = LookupResult::Outcome;

// A resolver that does not answer until released, as one whose name server is silent. It notes
// the signals its thread blocks.
std::mutex hang_mutex;
std::condition_variable hang_released;
bool hang_over = false;
std::atomic<int> hanging{0};
sigset_t resolver_blocks;

int never_answering_resolver(const char*, const char*, const addrinfo*, addrinfo** result) {
    *result = nullptr;
    std::unique_lock<std::mutex> hold(hang_mutex);
    pthread_sigmask(SIG_BLOCK, nullptr, &resolver_blocks);
    ++hanging;
    hang_released.wait_for(hold, 60s, [] { return hang_over; });
    --hanging;
    return EAI_AGAIN;
}

// The resolver of the lookups after the release: every name is 127.0.0.1.
int answering_resolver(const char*, const char* service, const addrinfo* hints, addrinfo** result) {
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("127.0.0.1", service, &numeric, result);
}

int entries_in(const char* directory) {
    DIR* listing = opendir(directory);
    if (listing == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(listing))
        count += entry->d_name[0] != '.';
    closedir(listing);
    return count;
}

int threads() {
    return entries_in("/proc/self/task");
}

int descriptors() {
    return static_cast<int>(open_descriptors().size());
}

// Makes the resolver hang again (for a test after one that released it).
void make_resolver_hang() {
    const std::lock_guard<std::mutex> hold(hang_mutex);
    hang_over = false;
}

// Makes the hanging resolvers answer and waits until their threads have ended.
void release_and_await(int threads_before) {
    {
        const std::lock_guard<std::mutex> hold(hang_mutex);
        hang_over = true;
    }
    hang_released.notify_all();
    const auto start = Clock::now();
    while (threads() > threads_before && seconds_since(start) < 10)
        std::this_thread::sleep_for(5ms);
}

// A cancel descriptor that is readable from the start: every lookup is given up at once, as
// after Ctrl+C, but only after it started its thread.
class GivenUp {
  public:
    GivenUp() {
        if (pipe(fds_) != 0 || write(fds_[1], "c", 1) != 1)
            throw std::runtime_error("pipe");
    }
    ~GivenUp() {
        close(fds_[0]);
        close(fds_[1]);
    }
    GivenUp(const GivenUp&) = delete;
    GivenUp& operator=(const GivenUp&) = delete;
    int fd() const { return fds_[0]; }

  private:
    int fds_[2]{};
};

TEST(LookupThreads, LookupsGivenUpOnASilentResolverKeepBoundedThreadsAndDescriptors) {
    make_resolver_hang();
    const int threads_before = threads();
    const GivenUp cancel;
    const int descriptors_before = descriptors();
    std::map<Outcome, int> outcomes;
    for (int i = 0; i < 300; ++i) {
        // One name tried again and again, and many names.
        const std::string host = i % 2 == 0 ? "lab-pc" : "lab-pc-" + std::to_string(i);
        const LookupResult found = look_up_host(host, false, 2000, Clock::now() + 5s, cancel.fd(),
                                                never_answering_resolver);
        ++outcomes[found.outcome];
    }
    EXPECT_LE(threads(), threads_before + lookup_thread_limit);
    EXPECT_LE(descriptors(), descriptors_before + lookup_thread_limit);
    EXPECT_GE(outcomes[Outcome::Cancelled], 1);
    EXPECT_LE(outcomes[Outcome::Cancelled], lookup_thread_limit);
    EXPECT_EQ(outcomes[Outcome::Cancelled] + outcomes[Outcome::Busy], 300);

    // Once the resolver answers, its threads end and lookups by name run again.
    release_and_await(threads_before);
    EXPECT_LE(threads(), threads_before);
    EXPECT_LE(descriptors(), descriptors_before);
    const LookupResult found =
        look_up_host("lab-pc", false, 2000, Clock::now() + 5s, -1, answering_resolver);
    ASSERT_EQ(found.outcome, Outcome::Found);
    EXPECT_EQ(found.endpoints.front().numeric_host(), "127.0.0.1");
}

TEST(LookupThreads, ConnectAgainAndAgainDuringASilentLookupSaysWhatIsWrong) {
    make_resolver_hang();
    const int threads_before = threads();
    const rail::detail::Resolver before = rail::detail::use_resolver(never_answering_resolver);
    const GivenUp cancel;
    SerialPort port;
    port.set_cancel_fd(cancel.fd());
    std::map<OpenError::Reason, int> reasons;
    for (int i = 0; i < 100; ++i) {
        const std::string address = "rfc2217://lab-pc-" + std::to_string(i) + ":2217";
        const OpenError error = open_error_of([&] { port.open(address); });
        ++reasons[error.reason()];
        if (error.reason() == OpenError::Reason::Interrupted)
            continue;
        SCOPED_TRACE(error.what());
        EXPECT_EQ(error.reason(), OpenError::Reason::Unreachable);
        EXPECT_TRUE(contains(error.what(), "'" + address + "'"));
        EXPECT_TRUE(contains(error.what(), "\"lab-pc-" + std::to_string(i) + "\""));
        EXPECT_TRUE(contains(error.what(), "still wait for the name server"));
        EXPECT_TRUE(contains(error.what(), "type the machine's IP address"));
    }
    EXPECT_LE(reasons[OpenError::Reason::Interrupted], lookup_thread_limit);
    EXPECT_LE(threads(), threads_before + lookup_thread_limit);
    EXPECT_FALSE(port.is_open());
    rail::detail::use_resolver(before);
    release_and_await(threads_before);
}

// The signals that a thread blocks, from the system's view of it.
std::uint64_t blocked_signals_of(const std::string& thread) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

TEST(LookupThreads, HelperThreadsStartWithEverySignalBlocked) {
    // This thread blocks none, so a helper that merely inherited its mask would block none.
    sigset_t none;
    sigemptyset(&none);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &none, &before);
    make_resolver_hang();
    const int threads_before = threads();

    rail::sim::PtySimulator device(rail::test::echo_ok());
    const GivenUp cancel;
    look_up_host("lab-pc", false, 2000, Clock::now() + 5s, cancel.fd(), never_answering_resolver);
    const auto start = Clock::now();
    while (hanging == 0 && seconds_since(start) < 10)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(hanging, 1);

    // Every signal that a thread can block: all but SIGKILL, SIGSTOP and the two that the C
    // library keeps for itself between the classic and the real-time ones.
    sigset_t resolver_mask;
    {
        const std::lock_guard<std::mutex> hold(hang_mutex);
        resolver_mask = resolver_blocks;
    }
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP ||
            (signal_number > 31 && signal_number < SIGRTMIN))
            continue;
        SCOPED_TRACE(signal_number);
        EXPECT_EQ(sigismember(&resolver_mask, signal_number), 1);
    }
    std::uint64_t every_signal = 0;
    for (int signal_number = 1; signal_number <= 64; ++signal_number)
        if (signal_number != SIGKILL && signal_number != SIGSTOP &&
            (signal_number <= 31 || signal_number >= SIGRTMIN))
            every_signal |= std::uint64_t{1} << (signal_number - 1);
    const std::string this_thread = std::to_string(syscall(SYS_gettid));
    int helpers = 0;
    DIR* listing = opendir("/proc/self/task");
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing)) {
        const std::string thread = entry->d_name;
        if (thread.front() == '.' || thread == this_thread)
            continue;
        ++helpers;
        SCOPED_TRACE("thread " + thread);
        EXPECT_EQ(blocked_signals_of(thread) & every_signal, every_signal);
    }
    closedir(listing);
    EXPECT_GE(helpers, 2); // the simulator's and the lookup's at least

    release_and_await(threads_before + 1); // the simulator's thread stays
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
