#pragma once

// The lines typed before, in the editor: Up and Down step through them, Ctrl+R searches them.
// The program keeps them itself (not in libedit's history), so that a search looks at each
// line as it is, and Up and Down go on from the line a search found.

#include "history_search.h"
#include "typed_keys.h"

#include <histedit.h>

#include <cstddef>
#include <optional>
#include <string>

namespace rail::console {

class EditorHistory {
  public:
    explicit EditorHistory(std::size_t limit) : lines_(limit) {}

    void remember(std::wstring line) { lines_.add(std::move(line)); }
    void forget() { lines_.clear(); }
    // A new line is typed: no earlier line is shown and no search runs.
    void start_line();

    // Up (`back`) or Down: the line one further back or forward replaces the edited line; from
    // the newest, Down brings back the line that was being typed. A libedit return code.
    unsigned char step(EditLine* editor, bool back);

    bool searching() const noexcept { return search_.has_value(); }
    // A key typed during a search: true when it is one of the search's (a character of the
    // text, Ctrl+R, Backspace, Ctrl+G); false for any other, which ends the search and is then
    // to act on the line found.
    bool search_key(const TypedKey& key);
    // Ctrl+R: starts a search; during one, shows its state (what search_key changed), or ends
    // it. `prompt` is the editor's prompt, which shows the search text while it runs.
    unsigned char show_search(EditLine* editor, std::wstring& prompt);

  private:
    enum class SearchEnd { None, KeepLine, RestoreLine };

    void keep_typed_line(EditLine* editor);

    TypedHistory lines_;
    std::optional<std::size_t> shown_age_; // the earlier line shown (0: the newest), if any
    std::wstring typed_line_;              // the line being typed, while earlier ones are shown
    std::optional<HistorySearch> search_;
    SearchEnd search_end_ = SearchEnd::None;
    std::wstring line_prompt_; // the prompt, while the search's own is shown
    std::wstring last_text_;   // what Ctrl+R on an empty search text looks for again
};

} // namespace rail::console
