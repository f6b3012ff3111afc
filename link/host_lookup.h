#pragma once

#include <chrono>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace rail::detail {

// One address of a server: an IPv4 or IPv6 socket address with its port.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;

    int family() const noexcept { return address.ss_family; }
    // The numeric address without the port ("127.0.0.1", "::1"), for messages.
    std::string numeric_host() const;
};

// True when both are the same address and port. An IPv4 address written as IPv6
// (::ffff:127.0.0.1) is taken as the IPv4 address it is.
bool same_endpoint(const Endpoint& a, const Endpoint& b);

// True when the lists share an endpoint: two spellings of one server (LocalHost and 127.0.0.1).
bool share_an_endpoint(const std::vector<Endpoint>& a, const std::vector<Endpoint>& b);

struct LookupResult {
    enum class Outcome { Found, Failed, Cancelled, TimedOut };
    Outcome outcome = Outcome::Failed;
    std::vector<Endpoint> endpoints; // when Found: never empty
    int error = 0;                   // when Failed: the getaddrinfo code (EAI_...)
};

// The stream-socket addresses of `host` at `port`. `host` is a name, an IPv4 address or, when
// `ipv6` is set, an IPv6 address (with an optional "%zone"); a numeric address is taken as it
// stands, a name is looked up by the system's resolver. IPv4 addresses written as IPv6 come
// back as IPv4. A lookup ends at `deadline` or once `cancel_fd` (when not -1) is readable; a
// signal alone does not end it. A resolver that answers later is left to finish on its own
// thread, and its answer is dropped.
LookupResult look_up_host(const std::string& host, bool ipv6, unsigned port,
                          std::chrono::steady_clock::time_point deadline, int cancel_fd);

// The same with another resolver in place of getaddrinfo (for a test: one that blocks).
using Resolver = int (*)(const char* host, const char* service, const addrinfo* hints,
                         addrinfo** result);
LookupResult look_up_host(const std::string& host, bool ipv6, unsigned port,
                          std::chrono::steady_clock::time_point deadline, int cancel_fd,
                          Resolver resolver);

// Puts `resolver` in place of getaddrinfo for every later look_up_host() that names none, the
// link's own opens included, and returns the one it replaces. For tests, which must not ask
// the machine's name server: they answer names from a table of their own.
Resolver replace_default_resolver(Resolver resolver) noexcept;

} // namespace rail::detail
