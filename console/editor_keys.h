#pragma once

// The keys as libedit gets them, one character per call: each typed key is taken whole, a
// sequence that the editor does not bind inserts nothing (as in bash), and during a search each
// key is the search's or ends it and then acts on the line found; libedit sees Ctrl+R for each,
// which shows the search or ends it.

#include "editor_history.h"
#include "typed_keys.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace rail::console {

class EditorKeys {
  public:
    // `read_more` waits for more typed bytes and append()s them; false when the wait ended
    // otherwise (Ctrl+C, the end of input, a lost device). `fd` and `interrupt_fd`: the
    // terminal and the Ctrl+C pipe, watched for the rest of a key sequence.
    EditorKeys(int fd, int interrupt_fd, std::function<bool()> read_more)
        : fd_(fd), interrupt_fd_(interrupt_fd), read_more_(std::move(read_more)) {}

    void append(const char* bytes, std::size_t count) { typed_.append(bytes, count); }

    // The next character for libedit. False when read_more() is.
    bool next_character(EditorHistory& history, wchar_t& character);
    // The next key whole, for Ctrl+V: the rest of the key libedit is being given, or the next
    // one typed.
    bool next_quoted_key(TypedKey& key);

  private:
    // The longest pause within one key's sequence: a terminal sends a key's bytes at once.
    static constexpr std::chrono::milliseconds sequence_wait{150};

    bool next_key(TypedKey& key);
    void give_editor(const TypedKey& key);

    int fd_;
    int interrupt_fd_;
    std::function<bool()> read_more_;
    TypedKeys typed_;         // read from the terminal, not yet taken
    std::wstring for_editor_; // a whole key, given to libedit one character at a time
    std::size_t for_editor_at_ = 0;
};

} // namespace rail::console
