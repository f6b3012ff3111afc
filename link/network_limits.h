#pragma once

#include <chrono>

namespace rail::detail {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The whole open (looking up the host, connecting and, over RFC 2217, setting the line) ends
// within this: a host that does not answer a connection request would keep the caller (a
// window) waiting for the system's two minutes, a server that never answers the settings for
// the network library's own time-outs.
inline constexpr auto connect_limit = 5s;
// A raw port gives no sign that the server took us as its client: ser2net turns a second
// client away by sending a line and closing at once. Before the port counts as open, wait
// this long, plus twice the time the connection took to come up, for such a refusal.
inline constexpr auto refusal_wait = 100ms;
// Closing waits at most this long for the connection to shut down cleanly.
inline constexpr auto close_limit = 1s;

} // namespace rail::detail
