#pragma once

// The bytes typed at the terminal, taken one whole key at a time: a character (UTF-8 decoded),
// or the whole escape sequence of a key, so that a key the editor does not bind can be dropped
// as one and a quoted key inserted as one. Between the terminal's marks of a paste (bracketed
// paste: ESC [ 200 ~ and ESC [ 201 ~, each taken as a key) every character is a pasted one, an
// ESC included.

#include "edited_text.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace rail::console {

struct TypedKey {
    std::wstring characters; // as the editor takes them
    std::string sequence;    // the bytes of an escape sequence; empty for one character
    bool pasted = false;     // one character of a paste
};

inline constexpr std::string_view paste_start = "\033[200~";
inline constexpr std::string_view paste_end = "\033[201~";

class TypedKeys {
  public:
    enum class Next {
        Key,       // a whole key was taken
        NeedMore,  // nothing, or part of a character: wait for more bytes
        Incomplete // an escape sequence begun: wait a moment for its rest, else take_begun()
    };

    void append(const char* bytes, std::size_t count);
    Next next(TypedKey& key);
    // The begun escape sequence as it stands, as one key (its rest never came); in a paste,
    // its ESC as a pasted character.
    void take_begun(TypedKey& key);

  private:
    Next next_pasted(TypedKey& key);

    std::string typed_; // not yet taken from typed_at_ on
    std::size_t typed_at_ = 0;
    Utf8Decoder decoder_;
    bool pasting_ = false; // between the marks of a paste
};

// Whether more is typed on `fd` within `wait` (the rest of a key sequence); false at once when
// `interrupt_fd` is readable (Ctrl+C, which the caller's next wait takes).
bool more_typed_within(int fd, int interrupt_fd, std::chrono::milliseconds wait);

} // namespace rail::console
