#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace rail::detail {

using namespace std::chrono_literals;

// A command that the server's system has not acknowledged within this time after it was
// written is never delivered: the connection is dropped with everything it still holds. So a
// command whose answer timed out reaches the device within this time (and the way there) or
// never. Within it the system sends a lost command again four times (after 0.2, 0.6, 1.4 and
// 3 s on a fast network), so that a lossy network or an outage of 1.5 s does not end the
// session.
inline constexpr auto unacknowledged_limit = 3500ms;
// An idle connection is probed (TCP keepalive, no byte for the device) once it has been
// silent this long, then every probe_interval. A connection from which nothing has been
// received for unacknowledged_limit is dropped at the next probe: so a silent network is
// noticed within about 4 s, after three probes went unanswered (the system counts probes in
// whole seconds), and one or two probes lost on a lossy network are no loss.
inline constexpr auto idle_before_probe = 1s;
inline constexpr auto probe_interval = 1s;

// Sets up the connected TCP socket `fd` so that a network that goes silent drops the
// connection within seconds, instead of the system's minutes (retransmissions) or hours
// (keepalive), and so that no written byte is delivered later than unacknowledged_limit.
// Returns errno's value when the system refused a setting, else 0.
int keep_connection_honest(int fd);

// Makes the close of the TCP socket `fd` drop what the server has not acknowledged (a reset,
// SO_LINGER with no time) when there is any: the system would otherwise go on sending it after
// the close and deliver it once the network is back. Returns how many bytes that is.
std::size_t drop_unacknowledged_at_close(int fd) noexcept;

// Bytes that the server sent on the TCP socket `fd` so far, telnet negotiation included;
// nothing when the system does not say.
std::optional<std::uint64_t> bytes_received(int fd);

} // namespace rail::detail
