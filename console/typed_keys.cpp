/*
 * Bytes collect in one buffer, and next() takes them off its front as keys, handing over to
 * next_pasted() once it has met the start mark of a paste, until the end mark. Incomplete leaves
 * the buffer as it was, so the caller can append more and ask again, or call take_begun() to stop
 * waiting. more_typed_within() is the wait for that choice and keeps no state.
 */
#include "typed_keys.h"

#include "key_sequence.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string_view>

namespace rail::console {

void TypedKeys::append(const char* bytes, std::size_t count) {
    // Drops what was already taken, so that the buffer does not grow with every key typed.
    typed_.erase(0, typed_at_);
    typed_at_ = 0;
    typed_.append(bytes, count);
}

TypedKeys::Next TypedKeys::next(TypedKey& key) {
    key.pasted = false;
    if (pasting_)
        return next_pasted(key);
    // ESC never occurs inside a UTF-8 character: one cut short by it is decoded first (as
    // U+FFFD), and the sequence is read after that.
    if (typed_at_ < typed_.size() && typed_[typed_at_] == escape && !decoder_.inside_character()) {
        const KeySequence sequence = key_sequence_at(std::string_view(typed_).substr(typed_at_));
        if (sequence.kind == KeySequence::Kind::Incomplete)
            return Next::Incomplete;
        key.sequence = typed_.substr(typed_at_, sequence.length);
        key.characters = characters_of(key.sequence);
        typed_at_ += sequence.length;
        pasting_ = key.sequence == paste_start;
        return Next::Key;
    }
    wchar_t character = 0;
    if (!decoder_.next(typed_, typed_at_, character))
        return Next::NeedMore;
    key.characters.assign(1, character);
    key.sequence.clear();
    return Next::Key;
}

// In a paste only its end mark is a sequence; an ESC that does not begin it is pasted text.
TypedKeys::Next TypedKeys::next_pasted(TypedKey& key) {
    if (typed_at_ < typed_.size() && typed_[typed_at_] == escape && !decoder_.inside_character()) {
        const std::string_view rest = std::string_view(typed_).substr(typed_at_);
        if (rest.substr(0, paste_end.size()) == paste_end) {
            key.sequence = paste_end;
            key.characters = characters_of(key.sequence);
            typed_at_ += paste_end.size();
            pasting_ = false;
            return Next::Key;
        }
        // "ESC [ 2" may still become the end mark and waits; "ESC [ A" cannot, so its ESC goes on
        // to the decoder as pasted text.
        if (rest.size() < paste_end.size() && paste_end.substr(0, rest.size()) == rest)
            return Next::Incomplete;
    }
    wchar_t character = 0;
    if (!decoder_.next(typed_, typed_at_, character))
        return Next::NeedMore;
    key.characters.assign(1, character);
    key.sequence.clear();
    key.pasted = true;
    return Next::Key;
}

void TypedKeys::take_begun(TypedKey& key) {
    if (pasting_) {
        key.characters.assign(1, static_cast<wchar_t>(escape));
        key.sequence.clear();
        key.pasted = true;
        // Only the ESC goes; the bytes behind it are left for the next call.
        ++typed_at_;
        return;
    }
    key.pasted = false;
    key.sequence = typed_.substr(typed_at_);
    key.characters = characters_of(key.sequence);
    typed_at_ = typed_.size();
}

bool more_typed_within(int fd, int interrupt_fd, std::chrono::milliseconds wait) {
    // A fixed point in time, so that signals interrupting poll() do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Rounded up: 0.4 ms cut down to 0 would end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
        // Past the deadline `left` is negative, and a negative timeout would make poll() wait
        // without end.
        const int ready = poll(fds, 2, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && fds[1].revents == 0;
    }
}

} // namespace rail::console
