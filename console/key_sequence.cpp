#include "key_sequence.h"

namespace rail::console {

namespace {

bool is_parameter(unsigned char byte) {
    return byte >= 0x30 && byte <= 0x3F;
}
bool is_intermediate(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x2F;
}
bool is_final(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

KeySequence whole(std::size_t length) {
    return {KeySequence::Kind::Whole, length};
}
constexpr KeySequence incomplete{KeySequence::Kind::Incomplete, 0};

// CSI (ESC [) and SS3 (ESC O) from `at`, the first byte after the introducer: parameters,
// intermediates, then the final byte. rxvt ends some keys with '$' right after the parameters
// (Shift+Insert is ESC [ 2 $), which is read as their final byte.
KeySequence control_sequence(std::string_view typed, std::size_t at) {
    std::size_t i = at;
    while (i < typed.size() && is_parameter(static_cast<unsigned char>(typed[i])))
        ++i;
    if (i < typed.size() && typed[i] == '$' && i > at)
        return whole(i + 1);
    while (i < typed.size() && is_intermediate(static_cast<unsigned char>(typed[i])))
        ++i;
    if (i == typed.size())
        return incomplete;
    return whole(is_final(static_cast<unsigned char>(typed[i])) ? i + 1 : i);
}

// Alt with a character: ESC and the character's UTF-8 bytes.
KeySequence alt_with_character(std::string_view typed) {
    const auto lead = static_cast<unsigned char>(typed[1]);
    std::size_t following = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        following = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        following = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
        following = 3;
    std::size_t i = 2;
    for (; i < 2 + following; ++i) {
        if (i == typed.size())
            return incomplete;
        if ((static_cast<unsigned char>(typed[i]) & 0xC0) != 0x80)
            break; // cut short: the byte is a key of its own
    }
    return whole(i);
}

} // namespace

KeySequence key_sequence_at(std::string_view typed) {
    if (typed.size() < 2)
        return incomplete;
    switch (typed[1]) {
    case '[':
        if (typed.size() > 2 && typed[2] == '[') { // the Linux console's F1 to F5
            if (typed.size() == 3)
                return incomplete;
            return whole(is_final(static_cast<unsigned char>(typed[3])) ? 4 : 3);
        }
        return control_sequence(typed, 2);
    case 'O':
        return control_sequence(typed, 2);
    case escape: { // Alt with a key that is itself a sequence (rxvt's Alt+Right: ESC ESC [ C)
        const KeySequence inner = key_sequence_at(typed.substr(1));
        if (inner.kind == KeySequence::Kind::Incomplete)
            return incomplete;
        return whole(1 + inner.length);
    }
    default:
        return alt_with_character(typed);
    }
}

} // namespace rail::console
