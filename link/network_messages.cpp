/*
 * Turns the outcomes of opening and losing a network connection into exceptions whose text says
 * what happened and what to try. The functions named fail_ do not return: each ends in fail_open,
 * which throws an OpenError with its reason. fail_every_address hands a single finished attempt on
 * to fail_connect, which hands a close by the server on to fail_turned_away. check_ipv6_zone and
 * check_line return when they find nothing wrong, so the open can go on. lost_connection, for a
 * session already running, returns its error for the caller to throw. No state is kept between
 * calls.
 */
#include "network_messages.h"

#include "connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <net/if.h>

namespace rail::detail {

namespace {

std::string limit_seconds() {
    // With connect_limit at 5s this gives "5". The conversion compiles only for limits that are
    // whole seconds by type, so a limit written in milliseconds would need another wording here.
    return std::to_string(std::chrono::seconds(connect_limit).count());
}

// The same with "host" and quotes: host "labpc".
std::string quoted_host(const std::string& opening, const std::string& host) {
    // The test is on the whole typed address, not on the host: once the message shows the address
    // shortened, quoting a long host in full would undo that.
    return shortened_when_shown(opening) ? "the host" : "host \"" + host + "\"";
}

// How to type the address as a raw TCP port: the address itself, or how to make it when it is
// too long to show again.
std::string raw_address_of(const std::string& opening, const NetworkAddress& address) {
    if (shortened_when_shown(opening))
        return "the address with tcp:// in place of rfc2217://";
    // The brackets keep the colons of an IPv6 address apart from the one before the port: host
    // fe80::1 with port 4000 ends as "[fe80::1]:4000". A host name gets none.
    return "tcp://" + (address.ipv6 ? "[" + address.host + "]" : address.host) + ":" +
           std::to_string(address.port);
}

// Gives one clause of the list that fail_every_address joins. The order of the tests matters: the
// error is read only once the attempt is known to have started and finished, since before that
// there is no result to describe.
std::string attempt_outcome(const AttemptOutcome& attempt) {
    const std::string where = attempt.endpoint.numeric_host();
    if (!attempt.started)
        return where + " was not tried";
    if (!attempt.done)
        return where + " did not answer";
    if (attempt.error.kind == NetworkError::Kind::Refused)
        return where + " refused the connection";
    // Any other failure is told in the error's own text, so this clause fits kinds that have no
    // wording of their own.
    return where + " cannot be reached (" + attempt.error.text + ")";
}

} // namespace

std::string unquoted_name(const std::string& name) {
    // A short name is returned untouched; only a long one goes through shown_name.
    return shortened_when_shown(name) ? shown_name(name) : name;
}

std::string shown_host(const std::string& name, const std::string& host) {
    return shortened_when_shown(name) ? "the host" : host;
}

void fail_open(const std::string& opening, OpenError::Reason reason, const std::string& why) {
    // Every OpenError of this code is thrown here, so all of them share the same beginning. The
    // callers count on it not returning: their switch cases and if branches have no break or
    // return after the call.
    throw OpenError(reason, "Cannot open " + shown_name(opening) + ": " + why);
}

void fail_lookup(const std::string& opening, const NetworkAddress& address,
                 const LookupResult& found) {
    const std::string host = quoted_host(opening, address.host);
    // The outcomes that carry their own explanation throw inside this switch. Found and Failed
    // leave it, and the resolver's error code then picks the message.
    switch (found.outcome) {
    case LookupResult::Outcome::Found:
        break;
    case LookupResult::Outcome::Cancelled:
        fail_open(opening, OpenError::Reason::Interrupted,
                  "interrupted while looking up " + host + ".");
    case LookupResult::Outcome::TimedOut:
        fail_open(opening, OpenError::Reason::Unreachable,
                  "the lookup of " + host + " did not end within " + limit_seconds() +
                      " s. Check the network and its name server, or type the machine's IP "
                      "address.");
    case LookupResult::Outcome::Busy:
        fail_open(opening, OpenError::Reason::Unreachable,
                  "cannot look up " + host + ": " + std::to_string(lookup_thread_limit) +
                      " earlier lookups of host names still wait for the name server, and no "
                      "more are started until one ends. Check the network and its name server, "
                      "or type the machine's IP address.");
    case LookupResult::Outcome::Failed:
        break;
    }
    switch (found.error) {
    // These codes mean that the lookup itself did not work, which says nothing about whether the
    // name exists. They are therefore reported as Unreachable, while the default case blames the
    // name.
    case EAI_AGAIN:
    case EAI_SYSTEM:
        fail_open(opening, OpenError::Reason::Unreachable,
                  "cannot look up " + host + " (" + gai_strerror(found.error) +
                      "). Check the network, or type the machine's IP address.");
    default:
        // The extra word keeps both forms readable: "host "labpc" not found" for a short address,
        // "the host was not found" for a long one.
        fail_open(opening, OpenError::Reason::HostNotFound,
                  host + (shortened_when_shown(opening) ? " was" : "") +
                      " not found. Check the name (or type the machine's IP address) and the "
                      "network.");
    }
}

// Returns quietly for anything it has no objection to: a host that is not IPv6, text that does not
// parse as an IPv6 address, an address without a zone that is not link-local, and a zone that this
// computer knows.
void check_ipv6_zone(const std::string& opening, const NetworkAddress& address) {
    if (!address.ipv6)
        return;
    const std::string& host = address.host;
    const std::size_t percent = host.find('%');
    in6_addr parsed{};
    // inet_pton does not take a zone, so only the part before the % is parsed. Without a %,
    // percent is npos and substr yields the whole host.
    if (inet_pton(AF_INET6, host.substr(0, percent).c_str(), &parsed) != 1)
        return;
    const bool long_name = shortened_when_shown(opening);
    // Reuses the typed address, so the hint can be copied with only the interface changed:
    // fe80::1%eth9 gives [fe80::1%eth0].
    const std::string example = "[" + host.substr(0, percent) + "%eth0]";
    if (percent == std::string::npos) {
        // The same link-local address can exist on every interface, so without a zone the system
        // cannot tell which one to use. Other IPv6 addresses pass without a zone.
        if (IN6_IS_ADDR_LINKLOCAL(&parsed))
            fail_open(opening, OpenError::Reason::BadAddress,
                      "[" + host +
                          "] is a link-local address, which needs the network interface it is "
                          "reached by: type it with the interface's name, such as " +
                          example +
                          " (\"ip -6 address\" lists the interfaces and their addresses).");
        return;
    }
    const std::string zone = host.substr(percent + 1);
    // A zone is an interface's name or its number.
    unsigned index = 0;
    // The zone counts as a number only if all of it was read. "3" is looked up as index 3, whereas
    // "3x" stops after the first digit and is looked up as a name, as is a number too large for
    // unsigned.
    const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
    char name[IF_NAMESIZE] = "";
    const bool known = error == std::errc() && end == zone.data() + zone.size()
                           ? if_indextoname(index, name) != nullptr
                           : zone.size() < IF_NAMESIZE && if_nametoindex(zone.c_str()) != 0;
    if (!known)
        fail_open(opening, OpenError::Reason::BadAddress,
                  "this computer has no network interface " +
                      (long_name ? std::string("of the name given after the % in the address")
                                 : "\"" + zone + "\", which the address names after its %") +
                      ". Type the name of the interface the address is reached by, such as " +
                      (long_name ? std::string("[fe80::1%eth0]") : example) +
                      " (\"ip -6 address\" lists the interfaces and their addresses).");
}

// Chooses among three messages by what the server sent before closing: text containing "in use"
// means a busy port, other text is quoted as it is, and no text leaves both causes open.
void fail_turned_away(const std::string& opening, const std::string& typed_host,
                      const std::string& said) {
    const std::string host = shown_host(opening, typed_host);
    // A plain, case-sensitive search of the server's words. It is the only thing that leads to
    // Reason::Busy here, so a server that words its refusal differently gets the general message
    // that quotes it.
    if (said.find("in use") != std::string::npos)
        fail_open(opening, OpenError::Reason::Busy,
                  "the server turned this client away (\"" + said +
                      "\"). ser2net serves a port to one client at a time and still holds a "
                      "connection to it: another program's, or this computer's own earlier one "
                      "if a network outage cut it off. ser2net frees a connection whose client "
                      "is gone only when the system on " +
                      host +
                      " gives up on it: within seconds where it probes its clients (the "
                      "keepalive settings of the README's ser2net recipe), otherwise after about "
                      "two hours. Close the other program if one is connected, else wait and try "
                      "again; on " +
                      host + ", \"ss -tn state established\" shows who is connected.");
    if (!said.empty())
        fail_open(opening, OpenError::Reason::Other,
                  "the server closed the connection at once, saying \"" + said +
                      "\". Check the device and ser2net's configuration on " + host + ".");
    // Closed before it said anything we could read (over telnet, while the options were
    // still being agreed): either cause is possible.
    fail_open(opening, OpenError::Reason::Other,
              "the server closed the connection at once. ser2net does so when it still holds a "
              "connection to the port (it serves one client at a time: another program's, or "
              "this computer's own earlier one if a network outage cut it off) or when it "
              "cannot open the device on " +
                  host + ". A connection whose client is gone is freed only when the system on " +
                  host +
                  " gives up on it: within seconds where it probes its clients (the keepalive "
                  "settings of the README's ser2net recipe), otherwise after about two hours. "
                  "Close the other program or check the device, and try again.");
}

void fail_connect(const std::string& opening, const NetworkAddress& address,
                  const NetworkError& error, const std::string& said) {
    const std::string host = shown_host(opening, address.host);
    switch (error.kind) {
    case NetworkError::Kind::ClosedByServer:
        // No break is needed, as the call does not return. It gets the host as typed, not the form
        // already prepared above, because it applies shown_host itself.
        fail_turned_away(opening, address.host, said);
    case NetworkError::Kind::Refused:
        fail_open(opening, OpenError::Reason::Refused,
                  "the connection to " + host + " port " + std::to_string(address.port) +
                      " was refused. Is ser2net running on " + host +
                      " and listening on that port?");
    case NetworkError::Kind::Unreachable:
        fail_open(opening, OpenError::Reason::Unreachable,
                  host + " cannot be reached (" + error.text +
                      "). Check that the machine is on and the network between.");
    // These kinds have no advice of their own; they leave the switch and are reported with the
    // error's text alone.
    case NetworkError::Kind::None:
    case NetworkError::Kind::Other:
        break;
    }
    fail_open(opening, OpenError::Reason::Other, error.text + ".");
}

void fail_every_address(const std::string& opening, const NetworkAddress& address,
                        const std::vector<AttemptOutcome>& attempts) {
    const std::string host = shown_host(opening, address.host);
    const std::string port = std::to_string(address.port);
    // With one address there is nothing to list, so the message can be specific: a time-out is
    // explained here and a finished failure goes to fail_connect.
    if (attempts.size() == 1) {
        const AttemptOutcome& only = attempts.front();
        // An unfinished attempt has no error to report, so this must come before only.error is
        // used.
        if (!only.done)
            fail_open(opening, OpenError::Reason::Unreachable,
                      "no answer from " + host + " within " + limit_seconds() +
                          " s. Check that the machine is on and reachable, and that no firewall "
                          "blocks port " +
                          port + ".");
        // The last argument is empty because no text from the server is at hand at this point.
        fail_connect(opening, address, only.error, "");
    }
    std::string outcomes;
    bool all_refused = true;
    for (const AttemptOutcome& attempt : attempts) {
        // The separator goes before every clause but the first, giving for two addresses "A
        // refused the connection; B did not answer".
        outcomes += (outcomes.empty() ? "" : "; ") + attempt_outcome(attempt);
        // A single attempt that is unfinished or failed in another way makes this false for good.
        // Only unanimous refusals show that the machine answers and the port is closed, which
        // earns Reason::Refused; a mixture is reported as Unreachable.
        all_refused =
            all_refused && attempt.done && attempt.error.kind == NetworkError::Kind::Refused;
    }
    if (all_refused)
        fail_open(opening, OpenError::Reason::Refused,
                  "every address of " + host + " refused the connection to port " + port + " (" +
                      outcomes + "). Is ser2net running on " + host +
                      " and listening on that port?");
    fail_open(opening, OpenError::Reason::Unreachable,
              "no connection to " + host + " port " + port + " within " + limit_seconds() +
                  " s: " + outcomes +
                  ". Check that the machine is on and reachable, that ser2net listens on that "
                  "port, and that no firewall blocks it.");
}

// The checks run from the broadest cause to the narrowest: no serial-port control, interruption, a
// silent server, a time-out, a failed setting, and last an answer that differs from the wish. Each
// throws, so a later check can rely on the earlier ones having passed.
void check_line(const std::string& opening, const NetworkAddress& address, const LineOutcome& line,
                bool said_nothing) {
    const std::string host = shown_host(opening, address.host);
    if (!line.offered)
        fail_open(opening, OpenError::Reason::Other,
                  "the connection offers no serial-port control.");
    // Tested before the settings are looked at, so that an interruption by the user is not blamed
    // on the server.
    if (line.wait == Wait::Cancelled)
        fail_open(opening, OpenError::Reason::Interrupted,
                  "interrupted while setting up the line.");

    const std::string raw_address = raw_address_of(opening, address);
    // A server that sent nothing at all, not even its side of the telnet negotiation, has not
    // refused serial-port control: it or the network does not answer (a stopped ser2net), or
    // it takes the bytes without a word (a raw port).
    const bool no_answer =
        line.wait == Wait::TimedOut ||
        std::any_of(line.settings.begin(), line.settings.end(),
                    [](const SettingOutcome& setting) { return static_cast<bool>(setting.error); });
    // Both conditions are needed. A server that sent something but left the settings unanswered is
    // up and is reported below as WrongProtocol; one that sent nothing may just as well be hung,
    // hence Unreachable.
    if (no_answer && said_nothing)
        fail_open(opening, OpenError::Reason::Unreachable,
                  "the server on " + host + " port " + std::to_string(address.port) +
                      " took the connection but has sent nothing since. ser2net there may be "
                      "stopped or hung, or the network between does not answer: check them and "
                      "try again. (A raw TCP port says nothing either: for one, type " +
                      raw_address + ".)");
    const std::string advice = "Is it an RFC 2217 port, such as ser2net's telnet(rfc2217) "
                               "accepter? For a raw TCP port type " +
                               raw_address + ".";
    if (line.wait == Wait::TimedOut)
        fail_open(opening, OpenError::Reason::WrongProtocol,
                  "the server did not answer the serial-port settings within " + limit_seconds() +
                      " s. " + advice);
    // All settings are searched for an error before any answer is compared, so a failed setting is
    // not mistaken for a refused value.
    for (const SettingOutcome& setting : line.settings) {
        if (setting.error)
            fail_open(opening, OpenError::Reason::WrongProtocol,
                      "the server did not take the serial-port settings (" + setting.error.text +
                          "). " + advice);
    }
    // The baud rate must be the first entry of settings, and the list must not be empty: this line
    // relies on the position and does not look at the entry's name.
    const SettingOutcome& baud = line.settings[0];
    // The server answers with the value it really set. Asked for 250000 and answering 230400, it
    // fails the open with BadBaudRate, because a line at another speed would garble the data.
    if (baud.answer != baud.wanted)
        fail_open(opening, OpenError::Reason::BadBaudRate,
                  "the server refused " + std::to_string(baud.wanted) + " baud (it set " +
                      std::to_string(baud.answer) + "). Choose a baud rate that the device on " +
                      host + " takes.");
    // Covers the remaining settings; the first passes again, since its answer was just found
    // equal.
    for (const SettingOutcome& setting : line.settings) {
        if (setting.answer != setting.wanted)
            fail_open(opening, OpenError::Reason::Other,
                      std::string("the server refused ") + setting.what + " (it answered " +
                          std::to_string(setting.answer) +
                          "). Check the serial device and ser2net on " + host + ".");
    }
}

DeviceGoneError lost_connection(const std::string& name, const char* what, const NetworkError& end,
                                const std::string& typed_host) {
    const std::string host = shown_host(name, typed_host);
    // An end without a recorded reason is worded like a close by the server, because it has no
    // text to put in the parentheses.
    const std::string cause = !end || end.kind == NetworkError::Kind::ClosedByServer
                                  ? "the server closed it"
                                  : "the connection failed (" + end.text + ")";
    return DeviceGoneError("Lost the connection to " + unquoted_name(name) + " while " + what +
                           ": " + cause + ". ser2net may have stopped or lost the device on " +
                           host + ", or the network failed. Check them and reconnect.");
}

// Keeps printable characters and turns each run of other bytes into at most one space, so line
// ends and telnet bytes cannot break up a message: "busy\r\nbye" becomes "busy bye".
std::string quotable(const std::string& said) {
    std::string text;
    for (const char c : said) {
        // The limit counts the characters kept, not those read, so unprintable bytes that were
        // dropped do not use it up.
        if (text.size() == 200)
            break;
        // A byte above 0x7F fails this test whether char is signed (it is negative) or unsigned
        // (it is too large).
        if (c >= 0x20 && c < 0x7F)
            text += c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    // A line end after the last word has left a space behind; without this it would stand before
    // the closing quote. Input with nothing printable yields an empty string, which
    // fail_turned_away treats as a server that said nothing.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace rail::detail
