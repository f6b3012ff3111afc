#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rail::console {

// The line the terminal prints for a raw answer from the device: every CR removed, then
// "<Timeout>" when nothing is left, "ACK" for a lone ACK, the bytes as lower-case hex with a
// notice when the answer starts with a control character, and the answer itself otherwise.
std::string format_answer(std::string_view answer);

// What a reply to the port question asks for. A reply of digits only is a position in the
// port list (too large when it is not below `port_count`); anything else, the empty reply
// included, is a port name to open as it stands.
struct PortReply {
    enum class Kind { Position, PositionTooLarge, Name };
    Kind kind = Kind::Name;
    std::size_t position = 0;
};
PortReply read_port_reply(std::string_view reply, std::size_t port_count);

} // namespace rail::console
