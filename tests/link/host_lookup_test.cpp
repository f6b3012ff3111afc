// Looking up the host of a network address: numeric addresses as they stand, names through
// the resolver, and a resolver that blocks still ends at the open's time limit and at Ctrl+C.
#include "checks.h"
#include "host_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using rail::detail::look_up_host;
using rail::detail::LookupResult;
using rail::test::seconds_since;
using Clock = std::chrono::steady_clock;
using Outcome = LookupResult::Outcome;

// A resolver that does not answer until released, as one whose name server is gone.
std::mutex resolver_mutex;
std::condition_variable resolver_released;
bool released = false;
std::atomic<int> blocked_lookups{0};

int blocking_resolver(const char*, const char*, const addrinfo*, addrinfo** result) {
    ++blocked_lookups;
    std::unique_lock<std::mutex> hold(resolver_mutex);
    resolver_released.wait_for(hold, 10s, [] { return released; });
    *result = nullptr;
    --blocked_lookups;
    return EAI_AGAIN;
}

// Releases the blocked resolvers and waits until their late answers have been dropped.
void release_resolvers() {
    {
        const std::lock_guard<std::mutex> hold(resolver_mutex);
        released = true;
    }
    resolver_released.notify_all();
    const auto start = Clock::now();
    while (blocked_lookups > 0 && seconds_since(start) < 5)
        std::this_thread::sleep_for(5ms);
}

struct BlockedCase {
    const char* name;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds ctrl_c_after; // 0: no Ctrl+C
    Outcome outcome;
    double at_least;
};

TEST(HostLookup, ABlockedLookupEndsAtItsTimeLimitOrAtCtrlC) {
    const BlockedCase cases[] = {
        {"time limit", 300ms, 0ms, Outcome::TimedOut, 0.29},
        {"Ctrl+C", 5000ms, 200ms, Outcome::Cancelled, 0.19},
    };
    for (const BlockedCase& c : cases) {
        SCOPED_TRACE(c.name);
        int cancel[2];
        ASSERT_EQ(pipe(cancel), 0);
        std::thread ctrl_c;
        if (c.ctrl_c_after > 0ms)
            ctrl_c = std::thread([&] {
                std::this_thread::sleep_for(c.ctrl_c_after);
                ASSERT_EQ(write(cancel[1], "c", 1), 1);
            });
        const auto start = Clock::now();
        const LookupResult found =
            look_up_host("lab-pc", false, 2217, start + c.limit, cancel[0], blocking_resolver);
        const double took = seconds_since(start);
        if (ctrl_c.joinable())
            ctrl_c.join();
        EXPECT_EQ(found.outcome, c.outcome);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.at_least + 0.5);
        close(cancel[0]);
        close(cancel[1]);
    }
    EXPECT_EQ(blocked_lookups, 2);
    release_resolvers(); // their answers come after the callers gave up, and are dropped
    EXPECT_EQ(blocked_lookups, 0);
}

TEST(HostLookup, NumericAddressesStandAndNamesAreLookedUp) {
    const auto deadline = Clock::now() + 5s;
    const struct {
        const char* host;
        bool ipv6;
        const char* first; // the first address found, numerically
    } found_cases[] = {
        {"127.0.0.1", false, "127.0.0.1"},
        {"::1", true, "::1"},
        {"::ffff:127.0.0.1", true, "127.0.0.1"}, // an IPv4 address written as IPv6
        {"localhost", false, nullptr},           // by name: whatever the system says
    };
    for (const auto& c : found_cases) {
        SCOPED_TRACE(c.host);
        const LookupResult found = look_up_host(c.host, c.ipv6, 2217, deadline, -1);
        ASSERT_EQ(found.outcome, Outcome::Found);
        ASSERT_FALSE(found.endpoints.empty());
        if (c.first != nullptr) {
            EXPECT_EQ(found.endpoints.front().numeric_host(), c.first);
        }
    }
    // Words that the network library would read as its own syntax are only names here.
    for (const char* word : {"ipv4", "ipv6", "ipv6n4", "no-such-host.invalid"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(look_up_host(word, false, 2217, deadline, -1).outcome, Outcome::Failed);
    }
}

TEST(HostLookup, SpellingsOfOneServerShareAnEndpoint) {
    const auto deadline = Clock::now() + 5s;
    const auto look = [&](const char* host, bool ipv6, unsigned port) {
        return look_up_host(host, ipv6, port, deadline, -1).endpoints;
    };
    EXPECT_TRUE(share_an_endpoint(look("LocalHost", false, 2217), look("127.0.0.1", false, 2217)));
    EXPECT_TRUE(
        share_an_endpoint(look("::ffff:127.0.0.1", true, 2217), look("127.0.0.1", false, 2217)));
    EXPECT_FALSE(share_an_endpoint(look("127.0.0.1", false, 2217), look("127.0.0.1", false, 2000)));
    EXPECT_FALSE(share_an_endpoint(look("127.0.0.1", false, 2217), look("127.0.0.2", false, 2217)));
}

} // namespace
