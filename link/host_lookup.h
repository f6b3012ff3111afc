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

// At most this many lookups by name run at a time, each on a thread of its own. A resolver
// that never answers keeps its thread and descriptors: lookups that callers gave up must not
// add one each (a window's Connect clicked again and again).
constexpr int lookup_thread_limit = 4;

struct LookupResult {
    // Busy: `lookup_thread_limit` earlier lookups by name still wait for the resolver, so this
    // one was not started.
    enum class Outcome { Found, Failed, Cancelled, TimedOut, Busy };
    Outcome outcome = Outcome::Failed;
    std::vector<Endpoint> endpoints; // when Found: never empty
    int error = 0;                   // when Failed: the getaddrinfo code (EAI_...)
};

// The stream-socket addresses of `host` at `port`. `host` is a name, an IPv4 address or, when
// `ipv6` is set, an IPv6 address (with an optional "%zone"); a numeric address is taken as it
// stands, a name is looked up by the resolver. A host whose parts are all numbers is never a
// name: it is found only when it is exactly four decimal numbers 0 to 255 (see
// is_numeric_host). Unspecified addresses (0.0.0.0, ::) are never found; IPv4 addresses written
// as IPv6 come back as IPv4. A lookup ends at `deadline` or once `cancel_fd` (when not -1) is
// readable; a signal alone does not end it. A resolver that answers later is left to finish on
// its own thread (all signals blocked), and its answer is dropped.
LookupResult look_up_host(const std::string& host, bool ipv6, unsigned port,
                          std::chrono::steady_clock::time_point deadline, int cancel_fd);

// The same with another resolver in place of the one in use (for a test: one that blocks).
// Its results are freed with freeaddrinfo.
using Resolver = int (*)(const char* host, const char* service, const addrinfo* hints,
                         addrinfo** result);
LookupResult look_up_host(const std::string& host, bool ipv6, unsigned port,
                          std::chrono::steady_clock::time_point deadline, int cancel_fd,
                          Resolver resolver);

// Puts `resolver` in the place of getaddrinfo for every later lookup that is given none, such
// as those of SerialPort::open (a test's, so that no name server is asked); nullptr puts
// getaddrinfo back. Returns the one in place before.
Resolver use_resolver(Resolver resolver);

} // namespace rail::detail
