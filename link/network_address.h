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

// True when `address` starts with a URL scheme and "://" (so it is no device path).
bool has_scheme(std::string_view address);

// True when every dot-separated part of `host` is a number (decimal digits, or hex digits after
// "0x"), some of them possibly empty. Such a host is meant as an IPv4 address, never as a name,
// and is taken only as four decimal numbers 0 to 255 without leading zeros: other systems read
// "010" as octal, "127.1" as 127.0.0.1 and "0" as this machine.
bool is_numeric_host(std::string_view host);

// True when `host` is an unspecified address (0.0.0.0, ::, ::ffff:0.0.0.0), which names no
// device: a connection to it reaches this machine.
bool is_unspecified_address(std::string_view host, bool ipv6);

// Reads an address that has a scheme. Throws an OpenError that names the accepted forms when
// the scheme is not one of them, the address is malformed, or its host is numeric but not an
// exact IPv4 address, or unspecified.
NetworkAddress parse_network_address(const std::string& address);

} // namespace rail::detail
