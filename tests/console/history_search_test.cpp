// Ctrl+R's search through the typed lines, without a terminal.
#include "history_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rail::console::HistorySearch;
using rail::console::TypedHistory;

// Lines are given oldest first, so the last one is the newest, which back(0) returns. The limit of
// 1000 is far above what the tests pass here, so no line is dropped.
TypedHistory history_of(std::initializer_list<const wchar_t*> lines) {
    TypedHistory history(1000);
    for (const wchar_t* line : lines)
        history.add(line);
    return history;
}

TEST(HistorySearch, FindsTheNewestLineHoldingTheTextAndNarrowsWithEachCharacter) {
    const TypedHistory history = history_of({L"KZT SET01 0.3", L"KZT U01", L"IDN"});
    HistorySearch search(history, L"typed", 5);
    EXPECT_EQ(search.line(), L"typed") << "nothing searched yet";
    EXPECT_EQ(search.cursor(), 5u);

    // IDN, the newest line, holds no 0, so the search goes on to KZT U01, where the 0 is at index
    // 5. That equals the starting cursor by coincidence; the line shows that the search moved.
    search.type(L'0');
    EXPECT_EQ(search.line(), L"KZT U01");
    EXPECT_EQ(search.cursor(), 5u);
    // KZT U01 has no "0.", so the longer text moves to the older line. The 0 at index 7 is
    // followed by 1, which leaves the match at index 10.
    search.type(L'.');
    EXPECT_EQ(search.line(), L"KZT SET01 0.3");
    EXPECT_EQ(search.cursor(), 10u);
    EXPECT_FALSE(search.failed());
    EXPECT_EQ(search.text(), L"0.");
    EXPECT_EQ(search.line_before(), L"typed");
    EXPECT_EQ(search.cursor_before(), 5u);
}

TEST(HistorySearch, AgainGoesToOlderMatchesWithinALineAndThenOlderLines) {
    const TypedHistory history = history_of({L"A1 A2", L"B", L"A3"});
    HistorySearch search(history, L"", 0);
    search.type(L'A');
    EXPECT_EQ(search.line(), L"A3");
    // A3 has no second match, so the search moves to the older line and enters it from its right
    // end: index 3 comes before index 0.
    search.again();
    EXPECT_EQ(search.line(), L"A1 A2");
    EXPECT_EQ(search.cursor(), 3u);
    search.again();
    EXPECT_EQ(search.line(), L"A1 A2");
    EXPECT_EQ(search.cursor(), 0u);
    search.again();
    EXPECT_TRUE(search.failed());
    EXPECT_EQ(search.line(), L"A1 A2") << "the last match stays";
    EXPECT_EQ(search.cursor(), 0u);
}

TEST(HistorySearch, TakeBackReturnsToWhatTheShorterTextFound) {
    const TypedHistory history = history_of({L"KZT U01", L"KZT U02"});
    HistorySearch search(history, L"before", 6);
    search.type(L'U');
    search.type(L'0');
    search.type(L'1');
    EXPECT_EQ(search.line(), L"KZT U01");
    // A failed character still joins the text, now U01z, while the line keeps the match of U01.
    // One take_back() therefore clears the failure without moving the line.
    search.type(L'z');
    EXPECT_TRUE(search.failed());
    EXPECT_EQ(search.line(), L"KZT U01");
    search.take_back();
    EXPECT_FALSE(search.failed());
    // U01 had forced the search to the older line. Back at U0 the result is the newer KZT U02
    // again, so each step must restore its own match.
    search.take_back();
    EXPECT_EQ(search.line(), L"KZT U02");
    EXPECT_EQ(search.text(), L"U0");
    search.take_back();
    search.take_back();
    EXPECT_EQ(search.text(), L"");
    EXPECT_EQ(search.line(), L"before");
    EXPECT_EQ(search.cursor(), 6u);
    search.take_back(); // nothing more to take back
    EXPECT_EQ(search.line(), L"before");
}

TEST(HistorySearch, NothingFoundLeavesTheLineFromBefore) {
    const TypedHistory history = history_of({L"IDN"});
    HistorySearch search(history, L"KZT", 2);
    // With no earlier match to keep, a failure shows the line and cursor given to the constructor,
    // here KZT and 2.
    search.type(L'x');
    EXPECT_TRUE(search.failed());
    EXPECT_EQ(search.line(), L"KZT");
    EXPECT_EQ(search.cursor(), 2u);
    search.type(L'y');
    EXPECT_TRUE(search.failed());
    EXPECT_EQ(search.text(), L"xy");
}

TEST(HistorySearch, AgainOnAnEmptyTextLooksForTheTextOfTheSearchBefore) {
    const TypedHistory history = history_of({L"KZT U01", L"IDN"});
    // The fourth argument is the text of the previous search. again() takes it over while the text
    // is empty and searches for it at once.
    HistorySearch search(history, L"", 0, L"U0");
    search.again();
    EXPECT_EQ(search.text(), L"U0");
    EXPECT_EQ(search.line(), L"KZT U01");

    // Without a previous text, again() has nothing to look for: it leaves the line alone and does
    // not count as a failure.
    HistorySearch first(history, L"", 0);
    first.again();
    EXPECT_EQ(first.text(), L"");
    EXPECT_FALSE(first.failed());
    EXPECT_EQ(first.line(), L"");
}

TEST(TypedHistory, KeepsTheNewestLinesUpToItsLimit) {
    TypedHistory history(3);
    // Adding the fourth line to a history of three drops "1", so back(2), the oldest one left, is
    // "2".
    for (const wchar_t* line : {L"1", L"2", L"3", L"4"})
        history.add(line);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history.back(0), L"4");
    EXPECT_EQ(history.back(2), L"2");
    history.clear();
    EXPECT_EQ(history.size(), 0u);
}

// Long lines are searched as they are: a search that finds nothing in four lines of 100 Ki
// characters is a plain scan of each (its time is measured in console_bench).
TEST(HistorySearch, LongLinesAreSearchedWhole) {
    TypedHistory history(1000);
    std::wstring line(std::size_t{100} * 1024, L'a');
    // The single z lies deep in the oldest line, so the search has to pass three newer lines of b
    // and then look far beyond the start of this one.
    line[50'000] = L'z';
    history.add(line);
    for (int i = 0; i < 3; ++i)
        history.add(std::wstring(std::size_t{100} * 1024, L'b'));
    HistorySearch search(history, L"", 0);
    search.type(L'z');
    EXPECT_EQ(search.cursor(), 50'000u);
    search.type(L'z');
    EXPECT_TRUE(search.failed());
}

} // namespace
