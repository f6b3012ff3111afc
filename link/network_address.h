#pragma once

#include <string>
#include <string_view>

namespace rail::detail {

// A device served over the network, as typed: rfc2217://HOST:PORT, tcp://HOST:PORT or
// socket://HOST:PORT. HOST is a name, an IPv4 address or an IPv6 address in brackets.
struct NetworkAddress {
    enum class Protocol {
        Rfc2217, // telnet with serial-port control: the client sets the line
        Raw,     // a plain byte stream: the line settings are the server's
    };
    Protocol protocol = Protocol::Raw;
    std::string host; // without the brackets of an IPv6 address
    bool ipv6 = false;
    unsigned port = 0;
};

// True when both name the same server port (host names compare without regard to case).
bool same_server_port(const NetworkAddress& a, const NetworkAddress& b);

// True when `address` starts with a URL scheme and "://" (so it is no device path).
bool has_scheme(std::string_view address);

// Reads an address that has a scheme. Throws an OpenError that names the accepted forms when
// the scheme is not one of them or the address is malformed.
NetworkAddress parse_network_address(const std::string& address);

} // namespace rail::detail
