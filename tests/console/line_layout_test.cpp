// Where the editor puts the cursor on the screen, for the redraw after a resize.
#include "line_layout.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

namespace rail::console {
void PrintTo(const ScreenPlace& place, std::ostream* out) {
    *out << "row " << place.row << ", column " << place.column;
}
} // namespace rail::console

namespace {

using rail::console::place_in_line;
using rail::console::ScreenPlace;

class LineLayout : public ::testing::Test {
  protected:
    // The editor runs with the built-in UTF-8 character set, which gives the widths.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(LineLayout, PlainTextWrapsAtTheRowsEnd) {
    const std::wstring line(100, L'x');
    EXPECT_EQ(place_in_line(L"> ", line, 0, 80), (ScreenPlace{0, 2}));
    EXPECT_EQ(place_in_line(L"> ", line, 77, 80), (ScreenPlace{0, 79}));
    EXPECT_EQ(place_in_line(L"> ", line, 78, 80), (ScreenPlace{1, 0}));
    EXPECT_EQ(place_in_line(L"> ", line, 100, 80), (ScreenPlace{1, 22}));
    EXPECT_EQ(place_in_line(L"> ", std::wstring(78, L'x'), 78, 80), (ScreenPlace{1, 0}))
        << "a full row puts the cursor at the start of the next";
}

// A wide character that does not fit in a row's last cell goes to the next row, leaving the
// cell empty: 200 of them behind "> " take 11 rows at 41 columns, not 10.
TEST_F(LineLayout, AWideCharacterThatDoesNotFitLeavesTheRowsLastCellEmpty) {
    const std::wstring line(200, L'\u4e2d');
    EXPECT_EQ(place_in_line(L"> ", line, 200, 41), (ScreenPlace{10, 2}));
    EXPECT_EQ(place_in_line(L"> ", line, 200, 81), (ScreenPlace{5, 2}));
    EXPECT_EQ(place_in_line(L"> ", line, 19, 41), (ScreenPlace{1, 0}))
        << "the cursor on a character that went to the next row is there too";
    EXPECT_EQ(place_in_line(L"> ", line, 18, 41), (ScreenPlace{0, 38}));
    EXPECT_EQ(place_in_line(L"> ", line, 200, 40), (ScreenPlace{10, 2})) << "even rows: no gap";
}

TEST_F(LineLayout, ControlCharactersTabsAndLineFeeds) {
    EXPECT_EQ(place_in_line(L"> ", L"A\nB", 3, 80), (ScreenPlace{1, 1}))
        << "a line feed begins a row";
    EXPECT_EQ(place_in_line(L"> ", L"A\n\nB", 4, 80), (ScreenPlace{2, 1}));
    EXPECT_EQ(place_in_line(L"> ", L"\001B", 2, 80), (ScreenPlace{0, 5})) << "^A";
    EXPECT_EQ(place_in_line(L"> ", L"\tB", 2, 80), (ScreenPlace{0, 9})) << "tab stop 8";
    EXPECT_EQ(place_in_line(L"> ", L"\tB", 2, 5), (ScreenPlace{1, 1}))
        << "a tab's stops count from the row's start: this one ends with the row";
    EXPECT_EQ(place_in_line(L"> abcdefgh", L"\tB", 2, 10), (ScreenPlace{1, 9}));
    EXPECT_EQ(place_in_line(L"> ", L"\u2028", 1, 80), (ScreenPlace{0, 9})) << "\\U+2028";
}

TEST_F(LineLayout, ThePromptCountsByItsCellsToo) {
    EXPECT_EQ(place_in_line(L"\u4e2d\u4e2d ", L"ab", 2, 80), (ScreenPlace{0, 7}));
    EXPECT_EQ(place_in_line(L"Select port number: ", L"", 0, 10), (ScreenPlace{2, 0}));
}

} // namespace
