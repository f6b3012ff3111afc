// The edited line's text on its own: typed bytes to the editor's characters and back.
#include "edited_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rail::console::bytes_of;
using rail::console::characters_of;
using rail::console::Utf8Decoder;

std::wstring decoded(const std::string& bytes) {
    Utf8Decoder decoder;
    std::wstring characters;
    std::size_t at = 0;
    wchar_t character = 0;
    while (decoder.next(bytes, at, character))
        characters += character;
    return characters;
}

TEST(EditedText, DecodesUtf8AndMarksEachBadSequenceOnce) {
    const struct {
        std::string bytes;
        std::wstring characters;
    } cases[] = {
        {"KZT SET01 1", L"KZT SET01 1"},
        {"\xC2\xB5V", L"\u00B5V"},
        {"\xE4\xB8\xAD", L"\u4E2D"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"a\xFF"
         "b",
         L"a\uFFFDb"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"}, // overlong: a bad start, a lone continuation
        {"\xE0\x80\x80", L"\uFFFD"},   // overlong in three bytes
        {"\xED\xA0\x80", L"\uFFFD"},   // a surrogate
        {"\xE4\xB8"
         "a",
         L"\uFFFDa"},                              // cut short: the next byte is kept
        {"\xE2\x90\x80", std::wstring(1, 0xDC00)}, // a typed U+2400 is held apart
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.bytes), c.characters) << c.bytes;
}

TEST(EditedText, ACharacterSplitAcrossReadsIsDecodedWhole) {
    Utf8Decoder decoder;
    std::string bytes = "\xE4";
    std::size_t at = 0;
    wchar_t character = 0;
    EXPECT_FALSE(decoder.next(bytes, at, character));
    EXPECT_TRUE(decoder.inside_character());
    bytes += "\xB8\xAD";
    ASSERT_TRUE(decoder.next(bytes, at, character));
    EXPECT_EQ(character, L'\u4E2D');
    EXPECT_FALSE(decoder.inside_character());
}

TEST(EditedText, BytesComeBackAsTheyWereTyped) {
    const std::string cases[] = {"", "IDN", std::string("a\0b", 3), "\xE2\x90\x80",
                                 "\xC2\xB5V \xE4\xB8\xAD \xF0\x9F\x98\x80"};
    for (const std::string& bytes : cases) {
        const std::wstring characters = characters_of(bytes);
        EXPECT_EQ(bytes_of(characters.data(), characters.data() + characters.size()), bytes);
    }
    // Bytes that are no UTF-8 character (a file name) stand for themselves, and go out as
    // they came.
    const std::string names[] = {"\xE4\xB8", "kz-\xE9t\xFF", "\xEF\xBF\xBD-\xC0\xAF"};
    for (const std::string& bytes : names) {
        const std::wstring characters = characters_of(bytes);
        EXPECT_EQ(bytes_of(characters.data(), characters.data() + characters.size()), bytes);
    }
    EXPECT_EQ(characters_of("a\xFF"), std::wstring(L"a") + wchar_t(0xDCFF));
}

TEST(EditedText, EscapesWhatCouldChangeTheTerminal) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"\xC2\xB5V \xE4\xB8\xAD", "\xC2\xB5V \xE4\xB8\xAD"},
        {"a\x1B[31mb\x07\x7F", "a\\x1b[31mb\\x07\\x7f"},
        {"\xC2\x9B"
         "31m",
         "\\xc2\\x9b31m"}, // C1 control (CSI)
        {"kz-\xE9t\xFF", "kz-\\xe9t\\xff"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rail::console::escaped_for_terminal(c.bytes), c.shown) << c.bytes;
}

} // namespace
