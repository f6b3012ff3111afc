#pragma once

#include <functional>
#include <string>

namespace rail::test {

// How a run in a child process with namespaces of its own ended.
struct ChildRun {
    bool refused = false; // the system refused the namespace (not root, or in a container)
    std::string why;      // when refused: what was refused, for the skip message
    std::string said;     // what the body returned
    int status = -1;      // 0 when the body returned, 128 + n when signal n ended the child
};

// Runs `body` in a child process in a mount namespace of its own, in which /etc/hosts holds
// `hosts` and /etc/nsswitch.conf has the system look host names up in that file alone: the
// real getaddrinfo, and no name server asked. Waits for the child. Nothing changes for this
// process or for tests running beside it.
ChildRun run_with_own_hosts(const std::string& hosts, const std::function<std::string()>& body);

// Runs `body` in a child process in a network namespace of its own in which nothing, not even
// loopback, is up: every connection fails at once on this machine, and nothing is sent.
ChildRun run_without_network(const std::function<std::string()>& body);

} // namespace rail::test
