// The simulator reads whatever the pseudo-terminal hands it; lines must come out the same
// however the bytes were cut into reads, and an over-long line must cost no more than the limit.
#include "line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rail::sim::LineSplitter;

namespace {

// `text` is what the splitter kept and `length` what the line really had, without its CR. They
// differ for an over-long line: with a limit of 8, twelve bytes give "12345678" and 12.
struct Cut {
    std::string text;
    std::size_t length;
    bool operator==(const Cut&) const = default;
};

// Lets a failed comparison print the lines readably.
std::ostream& operator<<(std::ostream& out, const Cut& cut) {
    return out << '"' << cut.text << "\" (" << cut.length << " bytes)";
}

// One splitter takes all the reads in turn, so a line begun in one read can end in a later one.
std::vector<Cut> split(std::size_t limit, const std::vector<std::string>& reads) {
    LineSplitter splitter(limit);
    std::vector<Cut> lines;
    for (const auto& bytes : reads)
        splitter.feed(bytes, [&](const LineSplitter::Line& line) {
            EXPECT_EQ(line.overlong(), line.length > limit);
            // Copied, so the result does not depend on how long the splitter keeps its bytes.
            lines.push_back({std::string(line.text), line.length});
        });
    return lines;
}

} // namespace

TEST(LineSplitter, SameLinesHoweverTheReadsAreCut) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<Cut> lines;
    };
    // All cases run with a limit of 8. In the last one 5 + 4 + 3 = 12 bytes arrive before the CR:
    // the first 8 are kept, all 12 are counted, and the IDN after it must come out whole, with
    // nothing left over from the long line.
    const Case cases[] = {
        {"one read, two lines", {"IDN\rKZ U01\r"}, {{"IDN", 3}, {"KZ U01", 6}}},
        {"a line across reads", {"KZ", " U0", "1", "\r"}, {{"KZ U01", 6}}},
        {"CR alone in a read", {"IDN", "\r", "\r"}, {{"IDN", 3}, {"", 0}}},
        {"no CR yet", {"IDN"}, {}},
        {"at the limit", {"12345678\r"}, {{"12345678", 8}}},
        {"over the limit in one read", {"123456789\rIDN\r"}, {{"12345678", 9}, {"IDN", 3}}},
        {"over the limit across reads",
         {"12345", "6789", "ABC", "\rIDN\r"},
         {{"12345678", 12}, {"IDN", 3}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(8, c.reads), c.lines) << c.name;
}

TEST(LineSplitter, InputWithoutCrHoldsNoMoreThanTheLimit) {
    LineSplitter splitter(16);
    const std::string chunk(4096, 'A');
    int lines = 0;
    for (int i = 0; i < 256; ++i) // 1 MiB without a CR
        splitter.feed(chunk, [&](const LineSplitter::Line&) { ++lines; });
    // Held are the bytes kept, not those received: 16 of 1,048,576.
    EXPECT_EQ(splitter.held(), 16u);
    splitter.feed("\r", [&](const LineSplitter::Line& line) {
        ++lines;
        EXPECT_EQ(line.length, 256u * 4096u);
        EXPECT_EQ(line.text, std::string(16, 'A'));
    });
    // Still one after the CR, so none of the 256 chunks had produced a line early.
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(splitter.held(), 0u);
}
