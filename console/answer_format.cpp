/*
 * Turns raw text into something the terminal can act on, in two independent functions: one makes a
 * device's answer printable, the other sorts a reply to the port question into a position or a
 * name.
 */
#include "answer_format.h"

#include "command_set.h"

#include <algorithm>

namespace rail::console {

std::string format_answer(std::string_view answer) {
    std::string text(answer);
    std::erase(text, '\r');
    if (text.empty())
        return "<Timeout>";
    if (text.size() == 1 && text.front() == ack)
        return "ACK";
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // taken for control characters.
    if (static_cast<unsigned char>(text.front()) < 0x20) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : text) {
            const auto code = static_cast<unsigned char>(c);
            hex += digits[code >> 4];
            hex += digits[code & 0x0F];
        }
        return hex + " <Attention: Converted to hex string by the terminal!>";
    }
    return text;
}

PortReply read_port_reply(std::string_view reply, std::size_t port_count) {
    const bool digits_only = !reply.empty() && std::all_of(reply.begin(), reply.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digits_only)
        return {PortReply::Kind::Name, 0};
    // Compared digit by digit, so that no reply is too long to be a number.
    std::size_t position = 0;
    for (const char c : reply) {
        position = position * 10 + static_cast<std::size_t>(c - '0');
        // Checked after each digit, so position is below port_count before the next
        // multiplication. With 3 ports, "12" stops at the 2; with none, the first digit is already
        // too large.
        if (position >= port_count)
            return {PortReply::Kind::PositionTooLarge, 0};
    }
    return {PortReply::Kind::Position, position};
}

} // namespace rail::console
