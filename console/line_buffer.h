#pragma once

#include <cstddef>
#include <string>

namespace rail::console {

// Lines of a byte stream, taken out as they complete. Each byte is looked at once for the
// line break, so reading is linear in the input however long the lines are.
class LineBuffer {
  public:
    void append(const char* bytes, std::size_t count);
    // Takes the next complete line, without its "\n" or "\r\n". False when none is complete.
    bool next_line(std::string& line);
    // Takes what is left as a last line without a line break. False when nothing is left.
    bool rest(std::string& line);

  private:
    std::string bytes_;
    std::size_t start_ = 0;   // where the next line begins
    std::size_t scanned_ = 0; // bytes from start_ on that hold no "\n"
};

} // namespace rail::console
