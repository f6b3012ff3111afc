#include "editor_history.h"

#include <algorithm>
#include <cwctype>
#include <string_view>

namespace rail::console {

namespace {

constexpr wchar_t ctrl_g = 0x07;
constexpr wchar_t ctrl_h = 0x08;
constexpr wchar_t ctrl_r = 0x12;
constexpr wchar_t del = 0x7F;

// Makes the edited line `text`, with the cursor at `cursor`.
void replace_line(EditLine* editor, const std::wstring& text, std::size_t cursor) {
    const LineInfoW* line = el_wline(editor);
    const std::wstring_view now(line->buffer,
                                static_cast<std::size_t>(line->lastchar - line->buffer));
    // Compared one character at a time: the library's wide comparison reads past the end.
    if (!std::equal(now.begin(), now.end(), text.begin(), text.end(),
                    [](wchar_t a, wchar_t b) { return a == b; })) {
        el_cursor(editor, static_cast<int>(line->lastchar - line->cursor));
        el_wdeletestr(editor, static_cast<int>(now.size()));
        if (!text.empty())
            el_winsertstr(editor, text.c_str());
    }
    line = el_wline(editor);
    el_cursor(editor, static_cast<int>(cursor) - static_cast<int>(line->cursor - line->buffer));
}

} // namespace

void EditorHistory::start_line() {
    shown_age_.reset();
    search_.reset(); // one that Ctrl+C or a lost device cut short
    search_end_ = SearchEnd::None;
}

void EditorHistory::keep_typed_line(EditLine* editor) {
    const LineInfoW* line = el_wline(editor);
    typed_line_.assign(line->buffer, line->lastchar);
}

unsigned char EditorHistory::step(EditLine* editor, bool back) {
    if (back) {
        const std::size_t age = shown_age_ ? *shown_age_ + 1 : 0;
        if (age >= lines_.size())
            return CC_ERROR; // a beep
        if (!shown_age_)
            keep_typed_line(editor);
        shown_age_ = age;
    } else if (!shown_age_) {
        return CC_ERROR;
    } else if (*shown_age_ == 0) {
        shown_age_.reset();
        replace_line(editor, typed_line_, typed_line_.size());
        return CC_REFRESH;
    } else {
        --*shown_age_;
    }
    const std::wstring& shown = lines_.back(*shown_age_);
    replace_line(editor, shown, shown.size());
    return CC_REFRESH;
}

bool EditorHistory::search_key(const TypedKey& key) {
    const bool one_character = key.sequence.empty() && key.characters.size() == 1;
    const wchar_t character = one_character ? key.characters.front() : 0;
    if (character == ctrl_r) {
        search_->again();
    } else if (character == del || character == ctrl_h) {
        search_->take_back();
    } else if (character == ctrl_g) {
        search_end_ = SearchEnd::RestoreLine;
    } else if (character >= 0x20 && iswprint(static_cast<wint_t>(character)) != 0) {
        search_->type(character);
    } else {
        search_end_ = SearchEnd::KeepLine;
        return false;
    }
    return true;
}

unsigned char EditorHistory::show_search(EditLine* editor, std::wstring& prompt) {
    if (!search_) {
        const LineInfoW* line = el_wline(editor);
        search_.emplace(lines_, std::wstring(line->buffer, line->lastchar),
                        static_cast<std::size_t>(line->cursor - line->buffer), last_text_);
        line_prompt_ = prompt;
    }
    if (search_end_ == SearchEnd::None) {
        prompt = (search_->failed() ? L"(failed reverse-i-search)`" : L"(reverse-i-search)`") +
                 search_->text() + L"': ";
        replace_line(editor, search_->line(), search_->cursor());
        return CC_REFRESH;
    }
    if (search_end_ == SearchEnd::RestoreLine) {
        replace_line(editor, search_->line_before(), search_->cursor_before());
    } else {
        replace_line(editor, search_->line(), search_->cursor());
        if (search_->found_age()) { // Up and Down go on from the line found
            if (!shown_age_)
                typed_line_ = search_->line_before();
            shown_age_ = search_->found_age();
        }
    }
    if (!search_->text().empty())
        last_text_ = search_->text();
    prompt = line_prompt_;
    search_.reset();
    search_end_ = SearchEnd::None;
    return CC_REFRESH;
}

} // namespace rail::console
