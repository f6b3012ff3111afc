/*
 * Keeps one total that only grows, so the time stopped during a wait is the difference of two
 * readings.
 */
#include "stopped_time.h"

#include <atomic>
#include <cstdint>

namespace rail {

namespace {

std::atomic<std::int64_t> stopped_nanoseconds{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written by a handler");

} // namespace

void add_stopped_time(std::chrono::nanoseconds stopped) noexcept {
    // A zero or negative duration is ignored, so the total never falls.
    if (stopped > std::chrono::nanoseconds::zero())
        stopped_nanoseconds.fetch_add(stopped.count(), std::memory_order_relaxed);
}

std::chrono::nanoseconds stopped_time() noexcept {
    return std::chrono::nanoseconds(stopped_nanoseconds.load(std::memory_order_relaxed));
}

} // namespace rail
