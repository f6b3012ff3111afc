#include "editor_keys.h"

namespace rail::console {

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
