#pragma once

#include <cstddef>
#include <string_view>

namespace rail::console {

// The keys a terminal sends as several bytes, all beginning with ESC: CSI sequences
// (ESC [ parameters final, the Linux console's F1 to F5 as ESC [ [ letter), SS3 sequences
// (ESC O parameters final) and Alt with a key (ESC and that key's bytes). Each is read whole,
// so that a key the editor does not bind can be dropped as a whole instead of leaving its
// tail in the line.

inline constexpr char escape = '\x1b';

// How the typed bytes in front of the reader begin.
struct KeySequence {
    enum class Kind {
        Whole,     // a key sequence of `length` bytes
        Incomplete // the bytes end before the sequence does; more may follow
    };
    Kind kind = Kind::Whole;
    std::size_t length = 0;
};

// The key sequence at the start of `typed`, which begins with ESC. A byte that cannot continue
// the sequence (a control character in the middle of a CSI, for example) ends it before that
// byte, which is then read as a key of its own.
KeySequence key_sequence_at(std::string_view typed);

} // namespace rail::console
