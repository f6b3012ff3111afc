#pragma once

#include <functional>
#include <string>

namespace rail::test {

// How a run in a network namespace of its own ended.
struct OwnNetworkRun {
    bool refused = false; // the system refused the namespace: `why` says how
    std::string why;
    int status = -1; // what the body returned (128 + n when signal n ended the child)
};

// Runs `body` in a child process in a new network namespace that has only loopback: `lo` up,
// with 169.254.254.254/32 beside 127.0.0.1 and fd00::254/128 beside ::1 (without an address
// beside loopback, getaddrinfo's AI_ADDRCONFIG refuses even 127.0.0.1 and ::1). The child ends with
// what `body` returns; taking `lo` down there touches no other test. Waits for the child.
OwnNetworkRun run_in_own_network(const std::function<int()>& body);

// Takes this namespace's `lo` up or down. Throws std::runtime_error when the system refuses.
void set_loopback(bool up);

} // namespace rail::test
