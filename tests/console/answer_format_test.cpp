/*
 * Checks two text functions of the console against tables: how a device's raw answer is printed,
 * and whether a reply to the port question is read as a list position or as a name. Each row holds
 * an input and its expected result, and a failure message shows the input of the row that failed.
 */
#include "answer_format.h"

#include <gtest/gtest.h>

namespace {

using rail::console::format_answer;
using rail::console::PortReply;
using rail::console::read_port_reply;

// Begins with a space because the rows join it straight to the hex digits.
const std::string notice = " <Attention: Converted to hex string by the terminal!>";

TEST(ConsoleAnswerFormat, PrintsEachKindOfAnswer) {
    struct Case {
        std::string answer;
        std::string printed;
    };
    // The row with a NUL gives its length, 4, since a string built from the bare literal would end
    // at the NUL and be empty.
    const Case cases[] = {
        {"", "<Timeout>"},
        {"\r", "<Timeout>"},
        {"\r\r", "<Timeout>"},
        {"\x06\r", "ACK"},
        {"\x06", "ACK"},
        {"\x06\x06\r", "0606" + notice},
        {"\x15\r", "15" + notice},
        {"\x06OK\r", "064f4b" + notice},
        {std::string("\0A\x1f\r", 4), "00411f" + notice},
        {"\x1b[Z\x7f\r", "1b5b5a7f" + notice},
        {"\n7.5\r", "0a372e35" + notice},
        {"\r\x15", "15" + notice}, // CRs are removed before the first character is looked at
        {"KZ01 500 16 b\r", "KZ01 500 16 b"},
        {"OK\x06\x15\r", "OK\x06\x15"}, // printable first: unchanged, controls and all
        {"A\rB\r", "AB"},
        {" \r", " "},
        {"\x7f\r", "\x7f"}, // DEL is not below the space
        {"no terminator", "no terminator"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_answer(c.answer), c.printed)
            << "answer bytes: " << ::testing::PrintToString(c.answer);
}

TEST(ConsolePortReply, DigitsArePositionsAndAnythingElseIsAName) {
    using Kind = PortReply::Kind;
    struct Case {
        std::string reply;
        std::size_t ports;
        Kind kind;
        std::size_t position;
    };
    // Positions count from 0, so with 2 ports "1" is the last and "2" is too large. The long row
    // of nines exceeds 64 bits and must not wrap round to a valid position.
    const Case cases[] = {
        {"0", 2, Kind::Position, 0},
        {"1", 2, Kind::Position, 1},
        {"2", 2, Kind::PositionTooLarge, 0},
        {"0", 0, Kind::PositionTooLarge, 0},
        {"007", 8, Kind::Position, 7},
        {"10", 11, Kind::Position, 10},
        {"99999999999999999999999999999", 3, Kind::PositionTooLarge, 0},
        {"", 2, Kind::Name, 0},
        {" 1", 2, Kind::Name, 0},
        {"1 ", 2, Kind::Name, 0},
        {"-1", 2, Kind::Name, 0},
        {"+1", 2, Kind::Name, 0},
        {"/dev/ttyUSB0", 2, Kind::Name, 0},
    };
    for (const auto& c : cases) {
        const PortReply got = read_port_reply(c.reply, c.ports);
        EXPECT_EQ(got.kind, c.kind) << '"' << c.reply << "\" with " << c.ports << " ports";
        // In the other rows the position is a filler and is not compared.
        if (c.kind == Kind::Position) {
            EXPECT_EQ(got.position, c.position) << '"' << c.reply << '"';
        }
    }
}

} // namespace
