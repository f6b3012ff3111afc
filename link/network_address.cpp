/*
 * Turns a typed network address into its protocol, host and port, or refuses it with an OpenError
 * that says what is wrong. The work is on the text alone: nothing is looked up or connected.
 * has_scheme() tells such addresses from device paths and has to hold before
 * parse_network_address() is called, which splits off the scheme, then the host, then the port.
 * The host must pass a syntax check first; the finished parts are then tested for inexact IPv4
 * spellings and for the unspecified address.
 */
#include "network_address.h"

#include "connection.h"
#include "link_error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>

namespace rail::detail {

namespace {

constexpr std::string_view accepted_forms =
    "Type a serial device path (such as /dev/ttyUSB0) or a network address: "
    "rfc2217://HOST:PORT (RFC 2217: this program sets the baud rate), tcp://HOST:PORT or "
    "socket://HOST:PORT (a raw TCP port: the server sets the line), where HOST is a name, an "
    "IPv4 address or an IPv6 address in brackets such as [::1].";

// Ends every failed check of the parser. Since it never returns, the code after a call can rely on
// the check having passed.
[[noreturn]] void refuse(const std::string& address, const std::string& why) {
    throw OpenError(OpenError::Reason::BadAddress, "Cannot open " + shown_name(address) + ": " +
                                                       why + ". " + std::string(accepted_forms));
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for a negative char, which
    // a byte above 0x7F can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Letters, digits, '-', '.' and '_' (found in some local host names); nothing that could
// reach the connection library as syntax of its own.
bool is_host_name(std::string_view host) {
    // 253 characters is the longest a DNS name can be in written form.
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

// An IPv6 address, optionally with a zone ("%eth0") for a link-local one.
bool is_ipv6(std::string_view host) {
    // Without a '%', find gives npos and substr takes the whole host. The part before the zone is
    // copied because inet_pton needs a terminated string and does not take a zone.
    const std::size_t percent = host.find('%');
    const std::string address(host.substr(0, percent));
    if (percent != std::string_view::npos) {
        const std::string_view zone = host.substr(percent + 1);
        if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                       c == '_';
            }))
            return false;
    }
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// Decimal digits, or "0x" and hex digits (none, read as 0 by some systems, included).
bool is_number_part(std::string_view part) {
    // For a bare "0x" the range after the prefix is empty, so all_of is true and the part counts
    // as a number.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X'))
        return std::all_of(part.begin() + 2, part.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

} // namespace

// Walks the parts from left to right. "127.1" and "1..2" are numeric, "10.example" fails at its
// second part, and "" or "..." is not numeric because no part holds a number.
bool is_numeric_host(std::string_view host) {
    bool has_number = false;
    for (;;) {
        const std::size_t dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        if (!part.empty()) {
            if (!is_number_part(part))
                return false;
            has_number = true;
        }
        if (dot == std::string_view::npos)
            return has_number;
        host.remove_prefix(dot + 1);
    }
}

bool is_unspecified_address(std::string_view host, bool ipv6) {
    if (!ipv6) {
        in_addr v4{};
        // INADDR_ANY is all zero bits, so the comparison needs no byte order conversion.
        return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1 && v4.s_addr == INADDR_ANY;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, std::string(host.substr(0, host.find('%'))).c_str(), &v6) != 1)
        return false;
    const auto* bytes = v6.s6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && bytes[12] == 0 &&
                                            bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0);
}

bool has_scheme(std::string_view address) {
    // A colon at position 0 leaves an empty scheme, which has to be ruled out before front() is
    // called below.
    const std::size_t colon = address.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view scheme = address.substr(0, colon);
    return std::isalpha(static_cast<unsigned char>(scheme.front())) &&
           std::all_of(scheme.begin(), scheme.end(), is_scheme_char);
}

NetworkAddress parse_network_address(const std::string& address) {
    const std::size_t separator = address.find("://");
    const std::string scheme = lower(std::string_view(address).substr(0, separator));
    NetworkAddress parsed;
    if (scheme == "rfc2217")
        parsed.protocol = NetworkAddress::Protocol::Rfc2217;
    else if (scheme == "tcp" || scheme == "socket")
        parsed.protocol = NetworkAddress::Protocol::Raw;
    else
        refuse(address, quoted_part(address, address.substr(0, separator + 3), "the scheme") +
                            " is not a kind of address this program opens");

    std::string_view rest = std::string_view(address).substr(separator + 3);
    if (rest.empty())
        refuse(address, "the host and the port number are missing");
    // Both host and rest are views into `address`, so they stay valid for the whole call.
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            refuse(address, "the IPv6 address has no closing bracket");
        // For "[::1]:4000" the bracket closes at 4: the host is the 3 characters from 1, "::1",
        // and removing 5 leaves ":4000".
        host = rest.substr(1, close - 1);
        if (!is_ipv6(host))
            refuse(address, quoted_part(address, host, "the host") + " is not an IPv6 address");
        parsed.ipv6 = true;
        rest.remove_prefix(close + 1);
        if (rest.empty() || rest.front() != ':')
            refuse(address, "the port number is missing after the host");
    } else {
        // Searching for the last colon makes "::1:4000" split into "::1" and the port, so the
        // colon left in the host reveals an IPv6 address typed without brackets.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            refuse(address, "the port number is missing after the host");
        host = rest.substr(0, colon);
        if (host.empty())
            refuse(address, "the host is missing");
        if (host.find(':') != std::string_view::npos)
            refuse(address, "an IPv6 address must stand in brackets");
        if (!is_host_name(host))
            refuse(address,
                   quoted_part(address, host, "the host") + " is not a host name or IPv4 address");
        rest.remove_prefix(colon);
    }
    rest.remove_prefix(1); // the ':' before the port
    unsigned port = 0;
    // from_chars stops at the first character that is no digit and reports a value too large for
    // unsigned as an error, hence the checks of both end and error below.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    const bool digits_only = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    if (!digits_only || error != std::errc() || end != rest.data() + rest.size() || port == 0 ||
        port > 65535)
        refuse(address,
               quoted_part(address, rest, "the port") + " is not a port number (1 to 65535)");
    parsed.host = std::string(host);
    parsed.port = port;
    in_addr exact{};
    // is_host_name() lets "127.1" and "0x7f.1" through, since their characters suit a name.
    // inet_pton takes neither, so they are refused here instead of being passed on as names.
    if (!parsed.ipv6 && is_numeric_host(host) &&
        inet_pton(AF_INET, parsed.host.c_str(), &exact) != 1)
        refuse(address, quoted_part(address, parsed.host, "the host") +
                            " is not an IPv4 address as written: type four decimal numbers from 0 "
                            "to 255 without leading zeros, such as 192.168.1.8 (octal, hex and "
                            "shortened forms are refused: they would reach another machine than "
                            "they seem to)");
    if (is_unspecified_address(host, parsed.ipv6))
        refuse(address, quoted_part(address, parsed.host, "the host") +
                            " is the unspecified address, which names no device: type the "
                            "address of the machine that serves the device (127.0.0.1 for this "
                            "one)");
    return parsed;
}

} // namespace rail::detail
