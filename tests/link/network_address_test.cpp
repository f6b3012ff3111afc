// What a typed network address reaches: an IPv4 address exactly the machine it says, a numeric
// host in any other form nothing at all (and no name server), a name whatever the resolver says.
#include "checks.h"
#include "host_lookup.h"
#include "link_test_support.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using rail::OpenError;
using rail::SerialPort;
using rail::test::contains;
using rail::test::open_error_of;

// The hosts that the resolver below was asked for.
std::vector<std::string> looked_up;

// A resolver of the test's own: "1e100.net" is 127.0.0.8, nothing else is known.
int table_resolver(const char* host, const char* service, const addrinfo* hints,
                   addrinfo** result) {
    looked_up.emplace_back(host);
    if (std::strcmp(host, "1e100.net") != 0)
        return EAI_NONAME;
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("127.0.0.8", service, &numeric, result);
}

// While it lives, every lookup of the link goes to `resolver`.
class ResolverInPlace {
  public:
    explicit ResolverInPlace(rail::detail::Resolver resolver)
        : before_(rail::detail::use_resolver(resolver)) {}
    ~ResolverInPlace() { rail::detail::use_resolver(before_); }
    ResolverInPlace(const ResolverInPlace&) = delete;
    ResolverInPlace& operator=(const ResolverInPlace&) = delete;

  private:
    rail::detail::Resolver before_;
};

// TCP listeners on several loopback addresses, all at one port, that note the connections
// they were asked for.
class Listeners {
  public:
    explicit Listeners(const std::vector<std::string>& addresses) {
        for (int attempt = 0; attempt < 20 && listeners_.empty(); ++attempt) {
            if (!try_to_listen(addresses))
                close_all();
        }
        if (listeners_.empty())
            throw std::runtime_error("no port free on every test address");
    }
    ~Listeners() { close_all(); }
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    unsigned port() const { return port_; }

    // The addresses that a connection was asked of since the last call (each taken and closed).
    std::vector<std::string> connected() {
        std::vector<std::string> reached;
        for (const auto& [address, fd] : listeners_) {
            pollfd waiting{fd, POLLIN, 0};
            while (poll(&waiting, 1, 0) == 1) {
                const int connection = accept(fd, nullptr, nullptr);
                if (connection < 0)
                    break;
                close(connection);
                reached.push_back(address);
            }
        }
        return reached;
    }

  private:
    bool try_to_listen(const std::vector<std::string>& addresses) {
        port_ = 0;
        for (const std::string& address : addresses) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            listeners_[address] = fd;
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<std::uint16_t>(port_));
            if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
                bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
                listen(fd, 8) != 0)
                return false;
            socklen_t length = sizeof at;
            getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
            port_ = ntohs(at.sin_port);
        }
        return true;
    }
    void close_all() {
        for (const auto& [address, fd] : listeners_)
            close(fd);
        listeners_.clear();
    }

    std::map<std::string, int> listeners_;
    unsigned port_ = 0;
};

struct AddressCase {
    const char* host;    // as typed between "tcp://" and ":PORT"
    const char* reaches; // the listener that takes the connection, or nullptr: refused
    const char* why;     // when refused: a part of the reason
};

TEST(NetworkAddress, EachAddressReachesTheMachineItSaysOrNothing) {
    const char* const exactly = "without leading zeros";
    const char* const unspecified = "unspecified address";
    const AddressCase cases[] = {
        {"127.0.0.1", "127.0.0.1", nullptr},
        {"127.0.0.8", "127.0.0.8", nullptr},
        {"127.0.0.10", "127.0.0.10", nullptr},
        {"1e100.net", "127.0.0.8", nullptr}, // a name, which the resolver says is 127.0.0.8
        // Octal, hex, shortened and single-number forms: read as 127.0.0.8 or 127.0.0.1
        // elsewhere, refused here.
        {"127.0.0.010", nullptr, exactly},
        {"127.000.000.010", nullptr, exactly},
        {"0177.0.0.1", nullptr, exactly},
        {"0x7f.0.0.1", nullptr, exactly},
        {"0X7F.0.0.0x8", nullptr, exactly},
        {"127.1", nullptr, exactly},
        {"127.0.8", nullptr, exactly},
        {"2130706433", nullptr, exactly},
        {"0x7f000008", nullptr, exactly},
        {"0", nullptr, exactly}, // elsewhere 0.0.0.0: this machine
        {"00", nullptr, exactly},
        // Numeric, but no address in any reading: refused as well, and never asked of a name
        // server as a name.
        {"127.0.0.08", nullptr, exactly},
        {"127.0.0.1.", nullptr, exactly},
        {"127..0.1", nullptr, exactly},
        {"256.0.0.1", nullptr, exactly},
        {"127.0.0.1.8", nullptr, exactly},
        {"0x", nullptr, exactly},
        // No device is at the unspecified addresses: a connection to them reaches this machine.
        {"0.0.0.0", nullptr, unspecified},
        {"[::]", nullptr, unspecified},
        {"[::ffff:0.0.0.0]", nullptr, unspecified},
        {"[0:0::0]", nullptr, unspecified},
    };
    Listeners listeners({"127.0.0.1", "127.0.0.8", "127.0.0.10"});
    const std::string port = std::to_string(listeners.port());
    const ResolverInPlace resolver(table_resolver);
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.host);
        looked_up.clear();
        const std::string address = "tcp://" + std::string(c.host) + ":" + port;
        SerialPort serial;
        if (c.reaches != nullptr) {
            serial.open(address);
            EXPECT_EQ(listeners.connected(), std::vector<std::string>{c.reaches});
            serial.close();
            continue;
        }
        const OpenError error = open_error_of([&] { serial.open(address); });
        EXPECT_EQ(error.reason(), OpenError::Reason::BadAddress) << error.what();
        EXPECT_TRUE(contains(error.what(), "'" + address + "'")) << error.what();
        std::string host = c.host;
        if (host.front() == '[')
            host = host.substr(1, host.size() - 2);
        EXPECT_TRUE(contains(error.what(), "\"" + host + "\"")) << error.what();
        EXPECT_TRUE(contains(error.what(), c.why)) << error.what();
        EXPECT_EQ(listeners.connected(), std::vector<std::string>{});
        EXPECT_EQ(looked_up, std::vector<std::string>{});
        EXPECT_FALSE(serial.is_open());
    }
}

TEST(NetworkAddress, NamesThatStartWithDigitsStayNames) {
    for (const char* name : {"1e100.net", "0x7f.example", "127.0.0.1-lab", "10.lab", "lab.1a"}) {
        SCOPED_TRACE(name);
        looked_up.clear();
        const ResolverInPlace resolver(table_resolver);
        SerialPort serial;
        const OpenError error =
            open_error_of([&] { serial.open(std::string("tcp://") + name + ":1"); });
        if (std::strcmp(name, "1e100.net") == 0) // the resolver's 127.0.0.8, where nobody listens
            EXPECT_EQ(error.reason(), OpenError::Reason::Refused) << error.what();
        else
            EXPECT_EQ(error.reason(), OpenError::Reason::HostNotFound) << error.what();
        EXPECT_EQ(looked_up, std::vector<std::string>{name});
    }
}

TEST(NetworkAddress, LookupTakesNumericHostsExactlyAndNeverAsNames) {
    using rail::detail::look_up_host;
    using Outcome = rail::detail::LookupResult::Outcome;
    const struct {
        const char* host;
        bool ipv6;
        const char* found; // the one address found, or nullptr
        bool looked_up;    // given to the resolver
    } cases[] = {
        {"127.0.0.8", false, "127.0.0.8", false},
        {"192.168.1.8", false, "192.168.1.8", false},
        {"1e100.net", false, "127.0.0.8", true},
        {"0x7f.example", false, nullptr, true},
        {"192.168.1.08", false, nullptr, false},
        {"127.0.0.010", false, nullptr, false},
        {"0x7f.0.0.1", false, nullptr, false},
        {"127.1", false, nullptr, false},
        {"2130706433", false, nullptr, false},
        {"0", false, nullptr, false},
        {"0.0.0.0", false, nullptr, false},
        {"127.0.0.1.", false, nullptr, false},
        {"::", true, nullptr, false},
        {"::ffff:0.0.0.0", true, nullptr, false},
        {"::ffff:127.0.0.8", true, "127.0.0.8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        looked_up.clear();
        const auto found = look_up_host(c.host, c.ipv6, 2000,
                                        std::chrono::steady_clock::now() + std::chrono::seconds(5),
                                        -1, table_resolver);
        if (c.found != nullptr) {
            ASSERT_EQ(found.outcome, Outcome::Found);
            ASSERT_EQ(found.endpoints.size(), 1U);
            EXPECT_EQ(found.endpoints.front().numeric_host(), c.found);
        } else {
            EXPECT_EQ(found.outcome, Outcome::Failed);
            EXPECT_TRUE(found.endpoints.empty());
        }
        EXPECT_EQ(looked_up.size(), c.looked_up ? 1U : 0U);
    }
}

// A name whose only address is unspecified (as in a hosts file that blocks it) names no device.
int unspecified_resolver(const char*, const char* service, const addrinfo* hints,
                         addrinfo** result) {
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("0.0.0.0", service, &numeric, result);
}

TEST(NetworkAddress, ANameWhoseAddressIsUnspecifiedReachesNothing) {
    Listeners listeners({"127.0.0.1"});
    const ResolverInPlace resolver(unspecified_resolver);
    SerialPort serial;
    const std::string address = "tcp://blocked.example:" + std::to_string(listeners.port());
    const OpenError error = open_error_of([&] { serial.open(address); });
    EXPECT_EQ(error.reason(), OpenError::Reason::HostNotFound) << error.what();
    EXPECT_EQ(listeners.connected(), std::vector<std::string>{});
}

} // namespace

namespace {

// How often `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

// A typed name is shown at most once in a message, shortened to 200 characters and its length;
// an IPv6 address that names no peer as written says why.
TEST(NetworkAddress, MessagesShowALongNameOnceAndSayWhatAnIpv6AddressLacks) {
    const std::string long_host(100'000, 'a');
    const std::string label_host(250, 'b'); // a valid name, looked up (and not found)
    const std::string long_zone(300, 'z');
    const struct {
        std::string address;
        std::string repeated; // a part of a long name: must occur at most once
        const char* says;
    } cases[] = {
        {"tcp://" + long_host + ":2000", std::string(200, 'a'), "the host is not a host name"},
        {"tcp://" + label_host + ":2000", std::string(150, 'b'), "the host was not found"},
        {"rfc2217://[" + std::string(300, 'f') + "]:2217", std::string(150, 'f'),
         "the host is not an IPv6 address"},
        {"tcp://labpc:" + std::string(300, '9'), std::string(150, '9'),
         "the port is not a port number"},
        {std::string(300, 'x') + "://labpc:1", std::string(150, 'x'),
         "the scheme is not a kind of address"},
        {"rfc2217://[fe80::1%" + long_zone + "]:2217", std::string(150, 'z'),
         "no network interface of the name given"},
        {"rfc2217://[fe80::1]:2217", "", "needs the network interface it is reached by"},
        {"tcp://[fe80::1%nosuchif0]:2000", "", "no network interface \"nosuchif0\""},
        {"tcp://[fe80::1%999999]:2000", "", "no network interface \"999999\""},
    };
    const ResolverInPlace resolver(table_resolver);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.address.substr(0, 80));
        SerialPort serial;
        const OpenError error = open_error_of([&] { serial.open(each.address); });
        const std::string message = error.what();
        EXPECT_LT(message.size(), 1000U) << message;
        if (!each.repeated.empty()) {
            EXPECT_LE(occurrences(message, each.repeated), 1U) << message;
        }
        EXPECT_TRUE(contains(message, each.says)) << message;
        EXPECT_FALSE(contains(message, "Invalid data")) << message;
        EXPECT_FALSE(contains(message, "not found") && !contains(each.says, "not found"))
            << message;
        if (each.address.size() > 200) {
            EXPECT_TRUE(
                contains(message, "(a name of " + std::to_string(each.address.size()) + " bytes)"))
                << message;
        }
    }
}
