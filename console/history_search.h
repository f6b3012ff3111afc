#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace rail::console {

// The lines typed earlier, oldest first, for Ctrl+R. Held by the program itself so that a
// search looks at each line as it is, with no conversion per position.
class TypedHistory {
  public:
    explicit TypedHistory(std::size_t limit) : limit_(limit) {}

    // Adds `line` as the newest; the oldest goes once there are more than the limit.
    void add(std::wstring line);
    void clear() { lines_.clear(); }

    std::size_t size() const noexcept { return lines_.size(); }
    // The line `age` places back from the newest (0 is the newest).
    const std::wstring& back(std::size_t age) const { return lines_[lines_.size() - 1 - age]; }

  private:
    std::size_t limit_;
    std::deque<std::wstring> lines_;
};

// A backward incremental search (Ctrl+R) through a TypedHistory: each typed character narrows
// the search from where the last match was, Ctrl+R again goes on to the next older match, and
// Backspace takes the last character back together with what it found. Until something is
// found the line is the one from before the search.
class HistorySearch {
  public:
    // `line` and `cursor`: the line being edited when the search began. `last_text`: the text
    // of the search before, which Ctrl+R on an empty search text looks for again.
    HistorySearch(const TypedHistory& history, std::wstring line, std::size_t cursor,
                  std::wstring last_text = {});

    // A character of the search text.
    void type(wchar_t character);
    // Ctrl+R: the next older match.
    void again();
    // Backspace: the search as it was before the last character (or Ctrl+R) was given.
    void take_back();

    const std::wstring& text() const noexcept { return state_.text; }
    bool failed() const noexcept { return state_.failed; }
    // The line found, or the line from before the search while nothing was found.
    const std::wstring& line() const;
    // Where the match begins in line(), or the cursor from before the search.
    std::size_t cursor() const noexcept { return state_.found ? state_.at : before_cursor_; }
    // How far back from the newest the line found is; empty while nothing was found.
    std::optional<std::size_t> found_age() const {
        return state_.found ? std::optional<std::size_t>(state_.age) : std::nullopt;
    }
    // The line and the cursor from before the search, which Ctrl+G puts back.
    const std::wstring& line_before() const noexcept { return before_line_; }
    std::size_t cursor_before() const noexcept { return before_cursor_; }

  private:
    struct State {
        std::wstring text;
        bool found = false;  // the match is in history line `age`, at `at`
        bool failed = false; // the text was not found (the last match stays shown)
        std::size_t age = 0;
        std::size_t at = 0;
    };

    // Looks for the text backwards, from position `from` of line `age` on (inclusive).
    void search_from(std::size_t age, std::size_t from);

    const TypedHistory& history_;
    std::wstring before_line_;
    std::size_t before_cursor_;
    std::wstring last_text_;
    State state_;
    std::vector<State> earlier_; // for take_back
};

} // namespace rail::console
