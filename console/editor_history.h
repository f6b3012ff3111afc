#pragma once

// The lines typed before, in the editor: Up and Down step through them, Ctrl+R searches them.
// The program keeps them itself (not in libedit's history), so that a search looks at each
// line as it is, and Up and Down go on from the line a search found. It knows nothing of the
// editor: it says which line to show, and the editor shows it.

#include "history_search.h"
#include "typed_keys.h"

#include <cstddef>
#include <optional>
#include <string>

namespace rail::console {

// What the edited line is to be.
struct ShownLine {
    std::wstring text;
    std::size_t cursor = 0;
    // While a search runs, the prompt that shows its text; otherwise empty: the line's own.
    std::optional<std::wstring> search_prompt;
};

class EditorHistory {
  public:
    explicit EditorHistory(std::size_t limit) : lines_(limit) {}

    void remember(std::wstring line) { lines_.add(std::move(line)); }
    void forget() { lines_.clear(); }
    // A new line is typed: no earlier line is shown and no search runs.
    void start_line();

    // Up (`back`) or Down on the edited line `line`: the line one further back or forward, with
    // the cursor at its end; from the newest, Down brings back the line that was being typed.
    // Empty when there is none further.
    std::optional<ShownLine> step(bool back, const std::wstring& line);

    bool searching() const noexcept { return search_.has_value(); }
    // Ctrl+R on the edited line `line`, its cursor at `cursor`: a search begins.
    ShownLine start_search(const std::wstring& line, std::size_t cursor);
    // A key typed during a search, and the line to show after it. `taken` is true when the key
    // is one of the search's (a character of the text, Ctrl+R, Backspace, Ctrl+G, which ends
    // the search with the line from before); false for any other, which ends the search and
    // is then to act on the line found.
    ShownLine search_key(const TypedKey& key, bool& taken);
    // Ends a search with the line it found, as a key that is not the search's does.
    ShownLine stop_search() { return end_search(false); }

  private:
    ShownLine search_shown() const;
    ShownLine end_search(bool restore);

    TypedHistory lines_;
    std::optional<std::size_t> shown_age_; // the earlier line shown (0: the newest), if any
    std::wstring typed_line_;              // the line being typed, while earlier ones are shown
    std::optional<HistorySearch> search_;
    std::wstring last_text_; // what Ctrl+R on an empty search text looks for again
};

} // namespace rail::console
