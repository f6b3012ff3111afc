#pragma once

#include "network_error.h"

#include <cstddef>
#include <string>
#include <utility>

namespace rail::detail {

// Bytes received from a network server and not yet read, with the read position, and why
// receiving ended. The connection's events fill it; the exchange takes one byte at a time.
class ReceivedBytes {
  public:
    // Beyond this many unread bytes, reading from the network pauses until some are taken.
    static constexpr std::size_t limit = 4096;

    void append(const char* data, std::size_t size) { bytes_.append(data, size); }
    // Takes the next byte; false when none waits.
    bool take(char& byte);
    // Drops every byte not yet read.
    void discard() noexcept;

    std::size_t waiting() const noexcept { return bytes_.size() - read_at_; }
    bool full() const noexcept { return waiting() >= limit; }
    // The bytes not yet read, left where they are.
    std::string unread() const { return bytes_.substr(read_at_); }
    bool next_is(char byte) const noexcept { return waiting() > 0 && bytes_[read_at_] == byte; }

    // Why receiving ended; none while the connection is up.
    const NetworkError& end() const noexcept { return end_; }
    bool ended() const noexcept { return static_cast<bool>(end_); }
    void end_with(NetworkError why) { end_ = std::move(why); }

  private:
    std::string bytes_; // from read_at_ on: not yet read
    std::size_t read_at_ = 0;
    NetworkError end_;
};

} // namespace rail::detail
