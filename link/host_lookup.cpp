/*
 * Turns a host and port into a list of distinct TCP endpoints, within a deadline and cancellable.
 * A numeric address is converted at once on the caller's thread; a name goes to the resolver on a
 * detached thread, while the caller waits on an eventfd. The two share a NameLookup, whose mutex
 * guards the answer. Addresses are brought to one form before they are compared, so an IPv4
 * address and its IPv6-mapped spelling count as the same endpoint.
 */
#include "host_lookup.h"

#include "descriptor_wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace rail::detail {

namespace {

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) becomes the IPv4 address: an IPv6 socket
// could not reach it where IPv6 is off, and it is the same server as a.b.c.d.
Endpoint endpoint_of(const sockaddr* address, socklen_t length) {
    Endpoint endpoint;
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            // Already in network byte order, so it is copied unchanged; the IPv4 address is the
            // last four of the sixteen IPv6 bytes.
            v4.sin_port = v6->sin6_port;
            std::memcpy(&v4.sin_addr, &v6->sin6_addr.s6_addr[12], sizeof v4.sin_addr);
            std::memcpy(&endpoint.address, &v4, sizeof v4);
            endpoint.length = sizeof v4;
            return endpoint;
        }
    }
    std::memcpy(&endpoint.address, address, length);
    endpoint.length = length;
    return endpoint;
}

// Keeps the resolver's order and drops repeats, so the same server address is not tried twice. A
// null list gives an empty result.
std::vector<Endpoint> endpoints_of(const addrinfo* list) {
    std::vector<Endpoint> endpoints;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        const Endpoint endpoint = endpoint_of(entry->ai_addr, entry->ai_addrlen);
        bool known = false;
        for (const Endpoint& earlier : endpoints)
            known = known || same_endpoint(earlier, endpoint);
        if (!known)
            endpoints.push_back(endpoint);
    }
    return endpoints;
}

addrinfo hints_for(bool ipv6, int flags) {
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_UNSPEC;
    // Without a socket type, getaddrinfo may list each address once for each type. AI_NUMERICSERV
    // fits because the service is always passed here as a decimal port.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

// A lookup by name on a thread of its own, so that the caller's wait can also end at the cancel
// descriptor or its time limit. Shared by the caller and the thread; the last one frees it.
struct NameLookup {
    std::mutex mutex;
    // Owned here once the thread has stored it, and freed with the last reference, even if the
    // caller gave up long before.
    addrinfo* result = nullptr;
    int error = 0;
    int done_fd = -1; // an eventfd, readable once the lookup is done

    NameLookup() : done_fd(eventfd(0, EFD_CLOEXEC)) {}
    ~NameLookup() {
        if (result != nullptr)
            freeaddrinfo(result);
        if (done_fd >= 0)
            ::close(done_fd);
    }
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;
};

// Atomic because a lookup may load it on one thread while another replaces it.
std::atomic<Resolver> default_resolver{getaddrinfo};

} // namespace

std::string Endpoint::numeric_host() const {
    // Stays empty for any family other than IPv4 and IPv6. The port and an IPv6 scope are not part
    // of the text.
    char text[INET6_ADDRSTRLEN] = "";
    if (family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
    return text;
}

bool same_endpoint(const Endpoint& a, const Endpoint& b) {
    // Both sides are normalised first, then compared field by field: comparing the raw storage
    // would also compare padding and the IPv6 flow information.
    const Endpoint left = endpoint_of(reinterpret_cast<const sockaddr*>(&a.address), a.length);
    const Endpoint right = endpoint_of(reinterpret_cast<const sockaddr*>(&b.address), b.length);
    if (left.family() != right.family())
        return false;
    if (left.family() == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&left.address);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&right.address);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&left.address);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&right.address);
    // The scope counts because the same link-local address on two interfaces can be two different
    // hosts.
    return x->sin6_port == y->sin6_port && x->sin6_scope_id == y->sin6_scope_id &&
           IN6_ARE_ADDR_EQUAL(&x->sin6_addr, &y->sin6_addr);
}

bool share_an_endpoint(const std::vector<Endpoint>& a, const std::vector<Endpoint>& b) {
    for (const Endpoint& x : a)
        for (const Endpoint& y : b)
            if (same_endpoint(x, y))
                return true;
    return false;
}

LookupResult look_up_host(const std::string& host, bool ipv6, unsigned port,
                          std::chrono::steady_clock::time_point deadline, int cancel_fd) {
    return look_up_host(host, ipv6, port, deadline, cancel_fd, default_resolver.load());
}

Resolver replace_default_resolver(Resolver resolver) noexcept {
    // Returns the resolver it replaces, so the caller can put it back. A lookup already started
    // keeps the one it loaded.
    return default_resolver.exchange(resolver);
}

LookupResult look_up_host(const std::string& host, bool ipv6, unsigned port,
                          std::chrono::steady_clock::time_point deadline, int cancel_fd,
                          Resolver resolver) {
    const std::string service = std::to_string(port);
    LookupResult found;

    // A numeric address needs no resolver and cannot block.
    addrinfo numeric_hints = hints_for(ipv6, AI_NUMERICHOST);
    addrinfo* numeric = nullptr;
    const int numeric_error = getaddrinfo(host.c_str(), service.c_str(), &numeric_hints, &numeric);
    // Parsing as a number succeeded, so this branch settles the lookup without a thread. The error
    // matters only when no usable endpoint came out.
    if (numeric_error == 0) {
        found.endpoints = endpoints_of(numeric);
        freeaddrinfo(numeric);
        found.outcome =
            found.endpoints.empty() ? LookupResult::Outcome::Failed : LookupResult::Outcome::Found;
        found.error = EAI_NONAME;
        return found;
    }
    // With ipv6 set only a numeric IPv6 address is accepted: a name ends here with the parse error
    // and is not resolved.
    if (ipv6) {
        found.error = numeric_error;
        return found;
    }

    auto lookup = std::make_shared<NameLookup>();
    if (lookup->done_fd < 0) {
        found.error = EAI_SYSTEM;
        return found;
    }
    // Everything is captured by value, since the caller may return on a timeout or cancel while
    // the resolver still blocks. Detached, because joining would make the caller wait for it after
    // all.
    std::thread([lookup, host, service, resolver] {
        const addrinfo hints = hints_for(false, 0);
        addrinfo* result = nullptr;
        const int error = resolver(host.c_str(), service.c_str(), &hints, &result);
        // Taken only after the resolver returns, so the lock is not held during a slow lookup. The
        // answer is stored before the eventfd is written, so a caller woken by it finds the answer
        // complete.
        const std::lock_guard<std::mutex> hold(lookup->mutex);
        lookup->result = result;
        lookup->error = error;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(lookup->done_fd, &one, sizeof one);
    }).detach();

    const WaitOutcome wait = wait_for_descriptor(lookup->done_fd, POLLIN, cancel_fd, deadline);
    // Giving up leaves the thread running; its own reference keeps the descriptor and the result
    // valid until it finishes.
    if (wait.kind == WaitOutcome::Kind::Cancelled) {
        found.outcome = LookupResult::Outcome::Cancelled;
        return found;
    }
    if (wait.kind != WaitOutcome::Kind::Ready) {
        found.outcome = LookupResult::Outcome::TimedOut;
        return found;
    }
    const std::lock_guard<std::mutex> hold(lookup->mutex);
    found.error = lookup->error;
    if (lookup->error == 0) {
        // The addresses are copied out, so they outlive the addrinfo list that NameLookup frees.
        found.endpoints = endpoints_of(lookup->result);
        // The resolver can succeed with only families that endpoints_of skips; that is reported as
        // no data, not as found.
        if (found.endpoints.empty())
            found.error = EAI_NODATA;
        else
            found.outcome = LookupResult::Outcome::Found;
    }
    return found;
}

} // namespace rail::detail
