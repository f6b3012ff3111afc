#include "line_buffer.h"

namespace rail::console {

void LineBuffer::append(const char* bytes, std::size_t count) {
    // Dropping the lines already taken only once they are half the buffer keeps the cost of
    // the moves proportional to the bytes taken.
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    bytes_.append(bytes, count);
}

bool LineBuffer::next_line(std::string& line) {
    const std::size_t end = bytes_.find('\n', start_ + scanned_);
    if (end == std::string::npos) {
        scanned_ = bytes_.size() - start_;
        return false;
    }
    if (start_ == 0 && end >= bytes_.size() / 2) {
        // A line that fills most of the buffer is not copied: the buffer itself is handed
        // over, and only the shorter rest after it is kept.
        std::string after = bytes_.substr(end + 1);
        line.swap(bytes_);
        line.resize(end);
        bytes_.swap(after);
    } else {
        line.assign(bytes_, start_, end - start_);
        start_ = end + 1;
    }
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool LineBuffer::rest(std::string& line) {
    if (start_ == bytes_.size())
        return false;
    line.assign(bytes_, start_);
    bytes_.clear();
    start_ = scanned_ = 0;
    return true;
}

} // namespace rail::console
