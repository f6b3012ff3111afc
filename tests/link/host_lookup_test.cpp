// Looking up the host of a network address: numeric addresses as they stand, names through
// the resolver, and a resolver that blocks still ends at the open's time limit and at Ctrl+C.
#include "checks.h"
#include "child_namespace.h"
#include "host_lookup.h"
#include "table_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rail::detail::look_up_host;
using rail::detail::LookupResult;
using rail::test::ChildRun;
using rail::test::run_with_own_hosts;
using rail::test::seconds_since;
using rail::test::table_resolver;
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

// The addresses found, numerically, in the order found.
std::vector<std::string> numeric_hosts(const LookupResult& found) {
    std::vector<std::string> hosts;
    for (const auto& endpoint : found.endpoints)
        hosts.push_back(endpoint.numeric_host());
    return hosts;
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
    // The table's resolver knows none of the numeric addresses: they must never reach it.
    const auto deadline = Clock::now() + 5s;
    const struct {
        const char* host;
        bool ipv6;
        std::vector<std::string> found; // the addresses found, numerically
    } found_cases[] = {
        {"127.0.0.1", false, {"127.0.0.1"}},        {"::1", true, {"::1"}},
        {"::ffff:127.0.0.1", true, {"127.0.0.1"}},  // an IPv4 address written as IPv6
        {"kz-server", false, {"127.0.0.1", "::1"}}, // by name: what the resolver says
        {"KZ-Server", false, {"127.0.0.1", "::1"}},
    };
    for (const auto& c : found_cases) {
        SCOPED_TRACE(c.host);
        const LookupResult found = look_up_host(c.host, c.ipv6, 2217, deadline, -1, table_resolver);
        ASSERT_EQ(found.outcome, Outcome::Found);
        EXPECT_EQ(numeric_hosts(found), c.found);
    }
    // Words that the network library would read as its own syntax are only names here; a name
    // server that cannot be reached is a failure of its own.
    const struct {
        const char* host;
        int error;
    } failed_cases[] = {
        {"ipv4", EAI_NONAME},
        {"ipv6", EAI_NONAME},
        {"ipv6n4", EAI_NONAME},
        {"no-such-host.invalid", EAI_NONAME},
        {"name-server-down", EAI_AGAIN},
    };
    for (const auto& c : failed_cases) {
        SCOPED_TRACE(c.host);
        const LookupResult found = look_up_host(c.host, false, 2217, deadline, -1, table_resolver);
        EXPECT_EQ(found.outcome, Outcome::Failed);
        EXPECT_EQ(found.error, c.error);
        EXPECT_TRUE(found.endpoints.empty());
    }
}

// Without a resolver of its own, the lookup asks the system's (getaddrinfo): here in a child
// process whose /etc/hosts is the test's own and whose name service reads only that file.
TEST(HostLookup, WithoutAResolverOfItsOwnTheSystemAnswers) {
    const ChildRun run = run_with_own_hosts(
        "127.0.0.1 localhost\n192.0.2.10 kz-lab-pc\n2001:db8::10 kz-lab-pc\n", [] {
            const auto deadline = Clock::now() + 5s;
            std::string said;
            for (const char* host : {"kz-lab-pc", "KZ-LAB-PC", "localhost", "ipv4", "ipv6n4",
                                     "no-such-host.invalid"}) {
                const LookupResult found = look_up_host(host, false, 2217, deadline, -1);
                said += std::string(host) + ":";
                // In address order: the system sorts by rules that depend on the network.
                std::vector<std::string> addresses = numeric_hosts(found);
                std::sort(addresses.begin(), addresses.end());
                for (const std::string& address : addresses)
                    said += " " + address;
                if (found.outcome != Outcome::Found)
                    said += found.error == EAI_NONAME ? " not found" : " failed otherwise";
                said += "\n";
            }
            return said;
        });
    if (run.refused)
        GTEST_SKIP() << "No mount namespace with a hosts file of the test's own here (" << run.why
                     << "); it needs root and unshare.";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.said, "kz-lab-pc: 192.0.2.10 2001:db8::10\n"
                        "KZ-LAB-PC: 192.0.2.10 2001:db8::10\n"
                        "localhost: 127.0.0.1\n"
                        "ipv4: not found\n"
                        "ipv6n4: not found\n"
                        "no-such-host.invalid: not found\n");
}

TEST(HostLookup, SpellingsOfOneServerShareAnEndpoint) {
    const auto deadline = Clock::now() + 5s;
    const auto look = [&](const char* host, bool ipv6, unsigned port) {
        return look_up_host(host, ipv6, port, deadline, -1, table_resolver).endpoints;
    };
    EXPECT_TRUE(share_an_endpoint(look("KZ-Server", false, 2217), look("127.0.0.1", false, 2217)));
    EXPECT_TRUE(share_an_endpoint(look("kz-server", false, 2217), look("::1", true, 2217)));
    EXPECT_TRUE(
        share_an_endpoint(look("::ffff:127.0.0.1", true, 2217), look("127.0.0.1", false, 2217)));
    EXPECT_FALSE(share_an_endpoint(look("127.0.0.1", false, 2217), look("127.0.0.1", false, 2000)));
    EXPECT_FALSE(share_an_endpoint(look("127.0.0.1", false, 2217), look("127.0.0.2", false, 2217)));
    EXPECT_FALSE(share_an_endpoint(look("kz-server", false, 2217), look("::2", true, 2217)));
}

} // namespace
