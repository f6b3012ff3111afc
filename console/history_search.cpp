#include "history_search.h"

#include <algorithm>
#include <utility>

namespace rail::console {

namespace {

// Where `text` begins in `line` last at or before `from`, or npos. A loop of our own: the
// library's wide-string search compares with vector reads past a string's end, which valgrind
// reports as invalid reads.
std::size_t find_backward(const std::wstring& line, const std::wstring& text, std::size_t from) {
    if (text.size() > line.size())
        return std::wstring::npos;
    for (std::size_t at = std::min(from, line.size() - text.size());; --at) {
        std::size_t same = 0;
        while (same < text.size() && line[at + same] == text[same])
            ++same;
        if (same == text.size())
            return at;
        if (at == 0)
            return std::wstring::npos;
    }
}

} // namespace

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
        const std::size_t at = find_backward(history_.back(age), state_.text, from);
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
