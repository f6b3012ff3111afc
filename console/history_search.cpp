#include "history_search.h"

#include <utility>

namespace rail::console {

void TypedHistory::add(std::wstring line) {
    lines_.push_back(std::move(line));
    while (lines_.size() > limit_)
        lines_.pop_front();
}

HistorySearch::HistorySearch(const TypedHistory& history, std::wstring line, std::size_t cursor,
                             std::wstring last_text)
    : history_(history), before_line_(std::move(line)), before_cursor_(cursor),
      last_text_(std::move(last_text)) {}

const std::wstring& HistorySearch::line() const {
    return state_.found ? history_.back(state_.age) : before_line_;
}

void HistorySearch::type(wchar_t character) {
    earlier_.push_back(state_);
    state_.text += character;
    if (state_.failed)
        return; // a longer text is not found either
    if (state_.found)
        search_from(state_.age, state_.at); // the match may simply grow where it is
    else
        search_from(0, std::wstring::npos);
}

void HistorySearch::again() {
    earlier_.push_back(state_);
    if (state_.text.empty()) {
        if (last_text_.empty())
            return;
        state_.text = last_text_;
        search_from(0, std::wstring::npos);
        return;
    }
    if (state_.failed)
        return;
    if (!state_.found) {
        search_from(0, std::wstring::npos);
        return;
    }
    if (state_.at > 0)
        search_from(state_.age, state_.at - 1);
    else
        search_from(state_.age + 1, std::wstring::npos);
}

void HistorySearch::take_back() {
    if (earlier_.empty())
        return;
    state_ = std::move(earlier_.back());
    earlier_.pop_back();
}

void HistorySearch::search_from(std::size_t age, std::size_t from) {
    for (; age < history_.size(); ++age, from = std::wstring::npos) {
        const std::size_t at = history_.back(age).rfind(state_.text, from);
        if (at != std::wstring::npos) {
            state_.found = true;
            state_.failed = false;
            state_.age = age;
            state_.at = at;
            return;
        }
    }
    state_.failed = true;
}

} // namespace rail::console
