#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rail::sim {

// Cuts the bytes a client sends into lines at each CR. Only the first `limit` bytes of a line
// are kept; the rest of an over-long line is counted and dropped as it arrives. So input
// without a CR holds no more memory than one line, and every byte is looked at once.
class LineSplitter {
  public:
    struct Line {
        std::string_view text; // the line without its CR, cut to the limit
        std::size_t length;    // how many bytes the line had before the CR
        bool overlong() const noexcept { return length > text.size(); }
    };

    explicit LineSplitter(std::size_t limit) : limit_(limit) {}

    // Calls on_line(Line) for each line that `bytes` completes, in order. The text of a Line
    // is valid only during that call.
    template <typename OnLine> void feed(std::string_view bytes, OnLine&& on_line) {
        while (!bytes.empty()) {
            const std::size_t cr = bytes.find('\r');
            keep(bytes.substr(0, cr));
            if (cr == std::string_view::npos)
                return;
            on_line(Line{pending_, length_});
            pending_.clear();
            length_ = 0;
            bytes.remove_prefix(cr + 1);
        }
    }

    // Bytes of the unfinished line held now (at most the limit).
    std::size_t held() const noexcept { return pending_.size(); }

  private:
    void keep(std::string_view part) {
        length_ += part.size();
        if (pending_.size() < limit_)
            pending_.append(part.substr(0, limit_ - pending_.size()));
    }

    std::size_t limit_;
    std::string pending_;
    std::size_t length_ = 0;
};

} // namespace rail::sim
