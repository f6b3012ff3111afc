#include "received_bytes.h"

namespace rail::detail {

bool ReceivedBytes::take(char& byte) {
    if (waiting() == 0)
        return false;
    byte = bytes_[read_at_++];
    if (read_at_ == bytes_.size() || read_at_ >= limit) {
        bytes_.erase(0, read_at_); // keeps the buffer bounded under a steady stream
        read_at_ = 0;
    }
    return true;
}

void ReceivedBytes::discard() noexcept {
    bytes_.clear();
    read_at_ = 0;
}

} // namespace rail::detail
