#pragma once

// The text of the edited line: typed bytes decoded to the editor's characters and back. Pure
// functions, no terminal involved.

#include <cstddef>
#include <string>

namespace rail::console {

constexpr wchar_t replacement_character = 0xFFFD;
// The editor's line ends at a NUL character, so a quoted NUL is held as the sign for it
// (U+2400, which the terminal shows), and a typed U+2400 as a code that no typed character
// decodes to (a lone surrogate). Both go out as they were typed.
constexpr wchar_t quoted_nul = 0x2400;
constexpr wchar_t typed_nul_sign = 0xDC00;
// A byte of a file name that is not part of a UTF-8 character (a completed path) is held as the
// code 0xDC00 + byte (a lone surrogate, 0xDC80 to 0xDCFF), which no typed key decodes to, so
// that the name goes out byte for byte.
constexpr wchar_t raw_byte_base = 0xDC00;

// Typed bytes to characters. A byte that can neither start nor continue a UTF-8 character is
// one U+FFFD; a character cut short is one U+FFFD, and the byte that cut it short is looked at
// again, so no typed character is lost.
class Utf8Decoder {
  public:
    // Decodes the next character from bytes[at...], moving `at` past what it took. False when
    // the bytes end before a character is complete (the part seen is kept for the next call).
    bool next(const std::string& bytes, std::size_t& at, wchar_t& character);

    // True while a character is begun but not complete.
    bool inside_character() const noexcept { return needed_ > 0; }

  private:
    void start(char32_t bits, int length);
    wchar_t complete() const;

    char32_t code_ = 0;
    int length_ = 0;
    int needed_ = 0;
};

// The bytes that the edited characters stand for.
std::string bytes_of(const wchar_t* begin, const wchar_t* end);

// The characters that stand for `bytes` in the editor (the reverse of bytes_of): a byte that
// is not part of a UTF-8 character stands for itself (raw_byte_base).
std::wstring characters_of(const std::string& bytes);

// `bytes` as a terminal may show them: control characters (C0, DEL and C1) and bytes that are
// not part of a UTF-8 character are written as \xHH, so that no name can change the terminal.
std::string escaped_for_terminal(const std::string& bytes);

} // namespace rail::console
