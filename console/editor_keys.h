#pragma once

// The keys typed at the terminal, taken one whole key at a time: a key's escape sequence whose
// rest does not follow at once is taken as it stands.

#include "typed_keys.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace rail::console {

class EditorKeys {
  public:
    // `read_more` waits for more typed bytes and append()s them; false when the wait ended
    // otherwise (Ctrl+C, the end of input, a lost device). `fd` and `interrupt_fd`: the
    // terminal and the Ctrl+C pipe, watched for the rest of a key sequence.
    EditorKeys(int fd, int interrupt_fd, std::function<bool()> read_more)
        : fd_(fd), interrupt_fd_(interrupt_fd), read_more_(std::move(read_more)) {}

    void append(const char* bytes, std::size_t count) { typed_.append(bytes, count); }

    // The next key whole. False when read_more() is.
    bool next_key(TypedKey& key);

  private:
    // The longest pause within one key's sequence: a terminal sends a key's bytes at once.
    static constexpr std::chrono::milliseconds sequence_wait{150};

    int fd_;
    int interrupt_fd_;
    std::function<bool()> read_more_;
    TypedKeys typed_; // read from the terminal, not yet taken
};

} // namespace rail::console
