/*
 * Tracks which earlier line stands on the edited line, and runs the search through them.
 * start_line clears both states for a new line, and step moves the age up or down. start_search
 * creates the search that search_key and end_search then use without a check, so these may be
 * called only while searching() is true. A search that ends on a found line hands its age to step.
 */
#include "editor_history.h"

#include <cwctype>

namespace rail::console {

namespace {

constexpr wchar_t ctrl_g = 0x07;
constexpr wchar_t ctrl_h = 0x08;
constexpr wchar_t ctrl_r = 0x12;
constexpr wchar_t del = 0x7F;

} // namespace

void EditorHistory::start_line() {
    shown_age_.reset();
    search_.reset(); // one that Ctrl+C or a lost device cut short
}

std::optional<ShownLine> EditorHistory::step(bool back, const std::wstring& line) {
    if (back) {
        // With two lines kept, Up shows age 0, then age 1; a third Up reaches 2 and returns
        // nothing, with the state unchanged.
        const std::size_t age = shown_age_ ? *shown_age_ + 1 : 0;
        if (age >= lines_.size())
            return std::nullopt;
        // Saved on the first step only: later ones are passed an earlier line, which would
        // overwrite the one being typed.
        if (!shown_age_)
            typed_line_ = line;
        shown_age_ = age;
    } else if (!shown_age_) {
        return std::nullopt;
    } else if (*shown_age_ == 0) {
        shown_age_.reset();
        return ShownLine{typed_line_, typed_line_.size(), std::nullopt};
    } else {
        --*shown_age_;
    }
    const std::wstring& shown = lines_.back(*shown_age_);
    return ShownLine{shown, shown.size(), std::nullopt};
}

ShownLine EditorHistory::start_search(const std::wstring& line, std::size_t cursor) {
    search_.emplace(lines_, line, cursor, last_text_);
    return search_shown();
}

ShownLine EditorHistory::search_key(const TypedKey& key, bool& taken) {
    const bool one_character = key.sequence.empty() && key.characters.size() == 1;
    // An escape sequence or several characters become 0, which only the last branch takes, so such
    // a key ends the search.
    const wchar_t character = one_character ? key.characters.front() : 0;
    taken = true;
    if (character == ctrl_r) {
        search_->again();
    } else if (character == del || character == ctrl_h) {
        search_->take_back();
    } else if (character == ctrl_g) {
        return end_search(true);
    } else if (character >= 0x20 && iswprint(static_cast<wint_t>(character)) != 0) {
        search_->type(character);
    } else {
        taken = false;
        return end_search(false);
    }
    return search_shown();
}

ShownLine EditorHistory::search_shown() const {
    return ShownLine{search_->line(), search_->cursor(),
                     (search_->failed() ? L"(failed reverse-i-search)`" : L"(reverse-i-search)`") +
                         search_->text() + L"': "};
}

ShownLine EditorHistory::end_search(bool restore) {
    ShownLine shown;
    if (restore) {
        shown = ShownLine{search_->line_before(), search_->cursor_before(), std::nullopt};
    } else {
        shown = ShownLine{search_->line(), search_->cursor(), std::nullopt};
        if (search_->found_age()) { // Up and Down go on from the line found
            // When an earlier line was already shown before the search, typed_line_ holds the line
            // being typed and must stay.
            if (!shown_age_)
                typed_line_ = search_->line_before();
            shown_age_ = search_->found_age();
        }
    }
    // An empty text leaves the last one in place. The text is kept after Ctrl+G too.
    if (!search_->text().empty())
        last_text_ = search_->text();
    search_.reset();
    return shown;
}

} // namespace rail::console
