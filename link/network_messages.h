// The messages of the network side, built from the facts passed in: what was being opened,
// the host as typed, and what happened.
#pragma once

#include "gensio_stream.h"
#include "host_lookup.h"
#include "link_error.h"
#include "network_address.h"
#include "network_error.h"

#include <string>
#include <vector>

namespace rail::detail {

// A typed name as the messages of an open connection show it: as it is, or shortened as
// shown_name does when it is longer than 200 characters.
std::string unquoted_name(const std::string& name);

// The host of the typed name `name` as a message names it: as typed, or "the host" when the
// message shows `name` shortened, so that a long name is not quoted again in full.
std::string shown_host(const std::string& name, const std::string& host);

// "Cannot open '<opening>': <why>"
[[noreturn]] void fail_open(const std::string& opening, OpenError::Reason reason,
                            const std::string& why);

// A lookup of `address`'s host that found nothing.
[[noreturn]] void fail_lookup(const std::string& opening, const NetworkAddress& address,
                              const LookupResult& found);

// Fails the open when `address` is an IPv6 address that names no peer as written: a
// link-local address without the network interface it is reached by, or a zone (after the %)
// that names no interface of this computer.
void check_ipv6_zone(const std::string& opening, const NetworkAddress& address);

// The server closed the connection at once; `said` is what it sent before.
[[noreturn]] void fail_turned_away(const std::string& opening, const std::string& host,
                                   const std::string& said);

// Connecting or opening the protocol failed with `error` (a close by the server included).
[[noreturn]] void fail_connect(const std::string& opening, const NetworkAddress& address,
                               const NetworkError& error, const std::string& said);

// No address of the server connected: what happened to each.
[[noreturn]] void fail_every_address(const std::string& opening, const NetworkAddress& address,
                                     const std::vector<AttemptOutcome>& attempts);

// Fails the open unless the RFC 2217 server set the line as asked (a server that closed the
// connection meanwhile is the caller's to tell). `said_nothing`: the server took the
// connection but has not sent a single byte since.
void check_line(const std::string& opening, const NetworkAddress& address, const LineOutcome& line,
                bool said_nothing);

// A connection that broke during the session, while `what` ("reading").
DeviceGoneError lost_connection(const std::string& name, const char* what, const NetworkError& end,
                                const std::string& host);

// What a server said before it closed the connection, fit to quote: printable ASCII only,
// white space at both ends removed, at most 200 characters.
std::string quotable(const std::string& said);

} // namespace rail::detail
