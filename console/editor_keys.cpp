#include "editor_keys.h"

#include "key_sequence.h"

namespace rail::console {

namespace {

constexpr wchar_t ctrl_r = 0x12;

} // namespace

bool EditorKeys::next_character(EditorHistory& history, wchar_t& character) {
    for (;;) {
        if (for_editor_at_ < for_editor_.size()) {
            character = for_editor_[for_editor_at_++];
            return true;
        }
        TypedKey key;
        if (!next_key(key))
            return false;
        if (history.searching()) {
            if (!history.search_key(key))
                give_editor(key); // after the search has ended
            character = ctrl_r;
            return true;
        }
        give_editor(key);
    }
}

bool EditorKeys::next_quoted_key(TypedKey& key) {
    if (for_editor_at_ < for_editor_.size()) {
        key.characters = for_editor_.substr(for_editor_at_);
        key.sequence.clear();
        for_editor_at_ = for_editor_.size();
        return true;
    }
    return next_key(key);
}

void EditorKeys::give_editor(const TypedKey& key) {
    if (!key.sequence.empty() && !editor_binds(key.sequence))
        return;
    for_editor_ = key.characters;
    for_editor_at_ = 0;
}

// A sequence whose rest does not follow within sequence_wait is taken as it stands.
bool EditorKeys::next_key(TypedKey& key) {
    for (;;) {
        switch (typed_.next(key)) {
        case TypedKeys::Next::Key:
            return true;
        case TypedKeys::Next::Incomplete:
            if (!more_typed_within(fd_, interrupt_fd_, sequence_wait)) {
                typed_.take_begun(key);
                return true;
            }
            break;
        case TypedKeys::Next::NeedMore:
            break;
        }
        if (!read_more_())
            return false;
    }
}

} // namespace rail::console
