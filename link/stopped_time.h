#pragma once

#include <chrono>

namespace rail {

// The time the program has spent stopped by Ctrl+Z (from the stop until `fg` continued it), as
// far as the program reports its stops here. The link's waits and the answer limit of an
// exchange do not count the time reported during them: after `fg` they go on with the time
// they had left when the program stopped, so an answer that arrived meanwhile is read whole.
// A program that reports nothing (railpanel) keeps wall-clock limits: a stop that outlasts a
// wait ends it as timed out.
//
// Both are async-signal-safe: a SIGTSTP handler reports the stop it has just come back from.
void add_stopped_time(std::chrono::nanoseconds stopped) noexcept;
std::chrono::nanoseconds stopped_time() noexcept;

} // namespace rail
