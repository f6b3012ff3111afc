/*
 * Converts between the bytes of a line and the wide characters the editor holds, and makes bytes
 * fit to show. The decoder keeps a begun character between calls, while utf8_length_at runs a
 * fresh one at a given position to tell whole characters from stray bytes. characters_of and
 * escaped_for_terminal both walk a string by that length, taking 0 as one byte to treat on its
 * own. The special codes given out on the way in are undone in bytes_of, so the two directions
 * must change together.
 */
#include "edited_text.h"

#include <algorithm>

namespace rail::console {

bool Utf8Decoder::next(const std::string& bytes, std::size_t& at, wchar_t& character) {
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (needed_ > 0) {
            if ((byte & 0xC0) != 0x80) {
                needed_ = 0; // cut short; the byte is taken anew below on the next call
                character = replacement_character;
                return true;
            }
            ++at;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29
            // = 0xE9.
            code_ = (code_ << 6) | (byte & 0x3Fu);
            if (--needed_ > 0)
                continue;
            character = complete();
            return true;
        }
        ++at;
        if (byte < 0x80) {
            character = static_cast<wchar_t>(byte);
            return true;
        }
        // C0 and C1 could only begin overlong forms, and F5 and above only codes beyond Unicode,
        // so they fall through to the replacement, as does a continuation byte with nothing begun.
        if (byte >= 0xC2 && byte <= 0xDF)
            start(byte & 0x1Fu, 2);
        else if (byte >= 0xE0 && byte <= 0xEF)
            start(byte & 0x0Fu, 3);
        else if (byte >= 0xF0 && byte <= 0xF4)
            start(byte & 0x07u, 4);
        else {
            character = replacement_character;
            return true;
        }
    }
    return false;
}

void Utf8Decoder::start(char32_t bits, int length) {
    code_ = bits;
    length_ = length;
    needed_ = length - 1;
}

wchar_t Utf8Decoder::complete() const {
    // Indexed by the length in bytes: the smallest code that needs that many. E0 80 AF gives 0x2F,
    // which is below 0x800, and so is refused.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_ < smallest[length_] || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF))
        return replacement_character; // overlong, beyond Unicode, or a surrogate
    if (code_ == quoted_nul)
        return typed_nul_sign;
    return static_cast<wchar_t>(code_);
}

namespace {

void append_utf8(std::string& bytes, char32_t code) {
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | (code >> 6));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xE0 | (code >> 12));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (code >> 18));
        bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string bytes_of(const wchar_t* begin, const wchar_t* end) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(end - begin));
    for (const wchar_t* c = begin; c != end; ++c) {
        // The special codes are tested before append_utf8, which would encode the codes
        // themselves. 0xDCE9 goes out as the single byte E9; typed_nul_sign equals raw_byte_base,
        // so it stays below the raw range.
        if (*c == quoted_nul)
            bytes += '\0';
        else if (*c >= raw_byte_base + 0x80 && *c <= raw_byte_base + 0xFF)
            bytes += static_cast<char>(*c - raw_byte_base);
        else
            append_utf8(bytes, *c == typed_nul_sign ? quoted_nul : static_cast<char32_t>(*c));
    }
    return bytes;
}

namespace {

// The length of the UTF-8 character at bytes[at...]; 0 when none begins there.
std::size_t utf8_length_at(const std::string& bytes, std::size_t at) {
    Utf8Decoder decoder;
    std::size_t end = at;
    wchar_t character = 0;
    if (!decoder.next(bytes, end, character))
        return 0; // cut short by the end
    // The decoder gives U+FFFD both for broken input and for a real U+FFFD; only the real one has
    // the bytes EF BF BD.
    if (character == replacement_character && bytes.compare(at, 3, "\xEF\xBF\xBD") != 0)
        return 0;
    return end - at;
}

} // namespace

std::wstring characters_of(const std::string& bytes) {
    std::wstring characters;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_length_at(bytes, at);
        if (length == 0) {
            characters +=
                static_cast<wchar_t>(raw_byte_base + static_cast<unsigned char>(bytes[at]));
            // Only one byte is taken, even when more belong to the broken character: E2 82 41
            // becomes 0xDCE2, 0xDC82 and 'A'.
            ++at;
            continue;
        }
        std::size_t end = at;
        wchar_t character = 0;
        Utf8Decoder().next(bytes, end, character);
        characters += character == 0 ? quoted_nul : character;
        at += length;
    }
    return characters;
}

std::string escaped_for_terminal(const std::string& bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    const auto escape = [&shown](unsigned char byte) {
        static constexpr char digits[] = "0123456789abcdef";
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0x0F];
    };
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = utf8_length_at(bytes, at);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8, which the tests on the first byte alone
        // would miss.
        const bool c1_control =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
        if (length == 0 || byte < 0x20 || byte == 0x7F || c1_control) {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i)
                escape(static_cast<unsigned char>(bytes[at + i]));
            // A length of 0 still has to move on by one byte, or the loop would not end.
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        shown.append(bytes, at, length);
        at += length;
    }
    return shown;
}

} // namespace rail::console
