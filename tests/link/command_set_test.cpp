// Table tests of the device command set and of the six-significant-digit rounding that the
// panel applies before it sends a set-point.
#include "command_set.h"
#include "device_model.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale>
#include <string>
#include <vector>

namespace {

using rail::Identification;
using rail::IdentificationError;

// ---------------------------------------------------------------- read_identification

struct IdentificationCase {
    const char* answer;
    const char* identifier;
    double full_scale;
    long channels;
    bool unipolar;
};

// The full scale, the channel count and the polarity are the last three words, and the identifier
// is the first. In "KZ-9 Model X rev2 6 16 b" that gives KZ-9, 6, 16 and bipolar, with "Model X
// rev2" skipped. The doubles can be compared exactly, since 60.5 and 0.5 have exact binary forms.
TEST(ReadIdentification, ReadsValidAnswers) {
    const IdentificationCase cases[] = {
        {"KZSIM 500 16 b\r", "KZSIM", 500, 16, false},        // raw, with its CR
        {"KZSIM 500 16 b", "KZSIM", 500, 16, false},          // already trimmed
        {"KZ3000 3000 8 u\r", "KZ3000", 3000, 8, true},       // unipolar
        {"  KZ60\t60.5  4  u \r", "KZ60", 60.5, 4, true},     // white space around and between
        {"KZ-9 Model X rev2 6 16 b\r", "KZ-9", 6, 16, false}, // extra words are ignored
        {"KZ +500 +16 b\r", "KZ", 500, 16, false},            // '+' signs
        {"KZ 0.5 1 bu\r", "KZ", 0.5, 1, true},                // the last character decides
        {"KZ 500 16 U\r", "KZ", 500, 16, false},              // only a lower-case u is unipolar
        {"KZ 1e3 16 b\r", "KZ", 1000, 16, false},             // exponent notation
        {"500 16 u\r", "500", 500, 16, true},                 // three words: the first is both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rail::sim::escape_bytes(c.answer));
        const Identification id = rail::read_identification(c.answer);
        EXPECT_EQ(id.identifier, c.identifier);
        EXPECT_EQ(id.full_scale, c.full_scale);
        EXPECT_EQ(id.channels, c.channels);
        EXPECT_EQ(id.unipolar, c.unipolar);
    }
}

struct BadIdentificationCase {
    const char* answer;
    const char* message_part; // the error message must hold this
};

// The quoted word in a message shows which field was refused: "not a number" belongs to the full
// scale, "not a whole number" to the channel count. The twenty-digit count does not fit a 64-bit
// long, and 1e999 is beyond the largest double, about 1.8e308.
TEST(ReadIdentification, RejectsBadAnswersWithClearErrors) {
    const BadIdentificationCase cases[] = {
        {"", "fewer than three words"},
        {"\r", "fewer than three words"},
        {"   \t \r", "fewer than three words"},
        {"KZ\r", "fewer than three words"},
        {"KZ 500\r", "fewer than three words"},
        {"KZ abc 16 b\r", "\"abc\" is not a number"},
        {"KZ 500V 16 b\r", "\"500V\" is not a number"},
        {"KZ 5,00 16 b\r", "\"5,00\" is not a number"},
        {"KZ 0x10 16 b\r", "\"0x10\" is not a number"},
        {"KZ ++500 16 b\r", "\"++500\" is not a number"},
        {"KZ +-500 16 b\r", "\"+-500\" is not a number"},
        {"KZ + 16 b\r", "\"+\" is not a number"},
        {"KZ 500 x16 b\r", "\"x16\" is not a whole number"},
        {"KZ 500 16.5 b\r", "\"16.5\" is not a whole number"},
        {"KZ 500 99999999999999999999 b\r", "is not a whole number"},
        {"KZ 1e999 16 b\r", "\"1e999\" is not a number"}, // out of range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rail::sim::escape_bytes(c.answer));
        try {
            rail::read_identification(c.answer);
            // Records the failure without throwing, so the remaining rows are still tried.
            ADD_FAILURE() << "no error";
        } catch (const IdentificationError& error) {
            // Looks for a part of the message only, so the wording around it may change. An
            // exception of another type is not caught here and fails the test.
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << error.what();
        }
    }
}

TEST(ReadIdentification, PassesNonFiniteFullScalesOnAsTheyStand) {
    // The panel tells the user why such a device is not supported, so the value must reach it.
    EXPECT_EQ(rail::read_identification("KZ inf 16 b\r").full_scale, INFINITY);
    EXPECT_EQ(rail::read_identification("KZ -inf 16 b\r").full_scale, -INFINITY);
    EXPECT_EQ(rail::read_identification("KZ +infinity 16 b\r").full_scale, INFINITY);
    const Identification id = rail::read_identification("KZ nan 16 u\r");
    // NaN is unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(id.full_scale));
    EXPECT_EQ(id.channels, 16);
    EXPECT_TRUE(id.unipolar);
}

// ---------------------------------------------------------------- round_significant

struct RoundCase {
    // Both numbers are the doubles nearest to the decimals written in the table, so a row is a
    // decimal tie only where the value has an exact binary form, as 123456.5 has.
    double value;
    double expected;
    const char* why;
};

// An exact tie goes to the even sixth digit: 1234565 is 123456|5 and stays at 123456, giving
// 1234560, while 1234575 is 123457|5 and goes up to 1234580. A decimal such as 30.59095 has no
// exact binary form, so the side its double lies on decides instead.
TEST(RoundSignificant, RoundsToSixSignificantDigits) {
    const RoundCase cases[] = {
        {0.1 + 0.2, 0.3, "the double nearest 0.1 + 0.2 becomes exactly 0.3"},
        {123456.5, 123456, "tie to even, down"},
        {123457.5, 123458, "tie to even, up"},
        {1234565, 1234560, "tie to even above six digits"},
        {1234575, 1234580, "tie to even above six digits, up"},
        {-123456.5, -123456, "negative tie to even"},
        {-123457.5, -123458, "negative tie to even, up"},
        {30.59095, 30.5909, "binary value lies below the decimal tie"},
        {43.48825, 43.4883, "binary value lies above the decimal tie"},
        {-43.48825, -43.4883, "negative, above the tie"},
        {9.999996, 10, "just below a power of ten rounds up to it"},
        {999999.7, 1000000, "just below a million rounds up to it"},
        {0.09999996, 0.1, "just below 0.1 rounds up to it"},
        {-9.999996, -10, "negative, up to a power of ten in magnitude"},
        {9.999994, 9.99999, "just below a power of ten, rounds down"},
        {1.23456789, 1.23457, "plain rounding up"},
        {-1.23456389, -1.23456, "negative, rounds toward zero"},
        {1.23456789e20, 1.23457e20, "large"},
        {1.23456789e-7, 1.23457e-7, "small"},
        {500, 500, "already short"},
        {0.3, 0.3, "already six digits"},
        {150, 150, "a whole number"},
        {0.0, 0.0, "zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Compared exactly on purpose: 0.1 + 0.2 is 0.30000000000000004, which a comparison with a
        // tolerance would accept unrounded.
        EXPECT_EQ(rail::round_significant(c.value), c.expected) << "value " << c.value;
    }
}

TEST(RoundSignificant, MinusZeroGivesPlusZero) {
    const double rounded = rail::round_significant(-0.0);
    // Holds for either zero, because -0.0 == 0.0; only the sign bit checked next tells them apart.
    EXPECT_EQ(rounded, 0.0);
    EXPECT_FALSE(std::signbit(rounded));
    EXPECT_FALSE(std::signbit(rail::round_significant(0.0)));
}

// ---------------------------------------------------------------- decimals_for_full_scale

TEST(DecimalsForFullScale, GivesSixSignificantDigitsAtFullScale) {
    // The decimals are what six digits leave after those before the point: 3000 has four, so 2
    // remain, and 999 has three, so 3 remain. Below 1 the leading zeros do not count, so 0.05
    // needs 7. From 1e5 upwards the result stays at 0 and does not go negative.
    const struct {
        double full_scale;
        int decimals;
    } cases[] = {
        {3000, 2}, {500, 3}, {60, 4},   {6, 5},     {0.5, 6}, {1000, 2}, {999, 3}, {10, 4},
        {1, 5},    {0.1, 6}, {0.05, 7}, {99999, 1}, {1e5, 0}, {3e5, 0},  {1e6, 0}, {1e12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full_scale);
        EXPECT_EQ(rail::decimals_for_full_scale(c.full_scale), c.decimals);
    }
}

TEST(DecimalsForFullScale, RejectsNonPositiveFullScale) {
    // NaN fails every ordered comparison, so a plain "<= 0" test would let it through, and
    // HUGE_VAL is positive infinity, which is above zero yet has no digit count.
    for (const double bad : {0.0, -0.0, -500.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(rail::decimals_for_full_scale(bad), std::invalid_argument);
    }
}

// ---------------------------------------------------------------- commands

struct SetpointCase {
    const char* identifier;
    int channel;
    double volts;
    const char* command;
};

// Used again under a comma-decimal locale further down, so a new row is checked in both. The
// channel is padded to two digits and the volts have six decimals. The 1234567.25 row shows that
// the command does not round to six significant digits itself: that would give 1234570.
const SetpointCase setpoint_cases[] = {
    {"ID", 1, 0.3, "ID SET01 0.300000"},
    {"KZSIM", 1, 0.1 + 0.2, "KZSIM SET01 0.300000"},
    {"KZSIM", 3, 150, "KZSIM SET03 150.000000"},
    {"KZSIM", 16, 499.999, "KZSIM SET16 499.999000"},
    {"KZSIM", 9, -12.5, "KZSIM SET09 -12.500000"},
    {"KZSIM", 10, -500, "KZSIM SET10 -500.000000"},
    {"KZSIM", 2, 0.0, "KZSIM SET02 0.000000"},
    {"KZSIM", 2, -0.0, "KZSIM SET02 0.000000"},             // minus zero: never "-0.000000"
    {"KZSIM", 2, -1e-9, "KZSIM SET02 0.000000"},            // too small to show: no lone minus
    {"KZSIM", 4, 1234567.25, "KZSIM SET04 1234567.250000"}, // no grouping
    {"KZSIM", 5, 0.0000005, "KZSIM SET05 0.000000"},        // 5e-7 lies below the tie
    {"KZSIM", 5, 2.5e-6, "KZSIM SET05 0.000003"},           // correct rounding of the binary
};

TEST(SetpointCommand, BuildsTheCommand) {
    for (const auto& c : setpoint_cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(rail::setpoint_command(c.identifier, c.channel, c.volts), c.command);
    }
}

// Channels are padded as in the set-point command: 7 becomes U07 and 16 stays U16.
TEST(MeasureCommand, BuildsTheCommand) {
    EXPECT_EQ(rail::measure_command("KZSIM", 1), "KZSIM U01");
    EXPECT_EQ(rail::measure_command("KZSIM", 7), "KZSIM U07");
    EXPECT_EQ(rail::measure_command("ID", 16), "ID U16");
}

// The number text must not follow the user's locale. Needs a comma-decimal locale
// (de_DE.UTF-8 is generated by the project's scripts).
class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        // A null name only queries. The result is copied into a string because a later setlocale
        // call may overwrite the buffer it points to.
        saved_c_locale_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            // A null result means that the name is not installed and the locale is unchanged, so
            // there is nothing to undo before the next name.
            if (std::setlocale(LC_ALL, name) == nullptr)
                continue;
            try {
                // Both the C and the C++ global locale are switched, since number formatting may
                // go through either. The call returns the previous global locale, kept for
                // TearDown.
                saved_global_ = std::locale::global(std::locale(name));
            } catch (const std::runtime_error&) {
                // The C locale was already switched for this name, so it is put back before the
                // next one is tried.
                std::setlocale(LC_ALL, saved_c_locale_.c_str());
                continue;
            }
            // Set only once both locales are in force; TearDown reads it to know whether the
            // global one was replaced.
            active_ = name;
            return;
        }
        // Skipping here keeps the test body from running, but TearDown still runs, with active_
        // empty.
        GTEST_SKIP() << "No comma-decimal locale is installed (tried de_DE.UTF-8 and fr_FR.UTF-8): "
                        "generate one, e.g. `localedef -i de_DE -f UTF-8 de_DE.UTF-8`, to run "
                        "the locale-independence test.";
    }
    void TearDown() override {
        if (!active_.empty())
            std::locale::global(saved_global_);
        // Comes last because setting a named C++ global locale also sets the C locale; in the
        // other order that could override the saved name.
        std::setlocale(LC_ALL, saved_c_locale_.c_str());
    }

    std::string active_;

  private:
    std::string saved_c_locale_;
    std::locale saved_global_;
};

TEST_F(CommaLocale, NumberTextIgnoresTheLocale) {
    // The locale really is in force: C formatting now writes a decimal comma.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    // An assertion that ends the test, because without a decimal comma the checks below would pass
    // and prove nothing.
    ASSERT_STREQ(text, "0,5") << "locale " << active_ << " does not use a decimal comma";

    for (const auto& c : setpoint_cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(rail::setpoint_command(c.identifier, c.channel, c.volts), c.command);
    }
    EXPECT_EQ(rail::round_significant(0.1 + 0.2), 0.3);
    EXPECT_EQ(rail::round_significant(123456.5), 123456);
    const Identification id = rail::read_identification("KZ 60.5 8 u\r");
    EXPECT_EQ(id.full_scale, 60.5);
    EXPECT_EQ(id.channels, 8);
    // The comma is refused even while the locale in force uses it as the decimal sign; a parser
    // that followed the locale would read 60.5 here.
    EXPECT_THROW(rail::read_identification("KZ 60,5 8 u\r"), IdentificationError);
    // The simulator's own texts do not follow the locale either.
    rail::sim::DeviceConfig config;
    // The value needs a fraction, or the text would hold no decimal sign for the locale to change.
    config.full_scale = 60.5;
    EXPECT_EQ(rail::sim::DeviceModel(config).identification(), "KZSIM 60.5 16 b");
}

// ---------------------------------------------------------------- text helpers

TEST(TextHelpers, TrimFirstWordIsAscii) {
    // Trimming takes white space, including \v and \f, off both ends but keeps it inside, as in
    // "KZSIM\t500". The control character \x06 is not white space, so it survives as a word of its
    // own.
    const struct {
        const char* text;
        const char* trimmed;
        const char* first;
    } cases[] = {
        {"", "", ""},
        {"\r", "", ""},
        {" \t\r\n\v\f", "", ""},
        {"OK\r", "OK", "OK"},
        {"  KZ 500 16 b\r", "KZ 500 16 b", "KZ"},
        {"\x06\r", "\x06", "\x06"},
        {"\tKZSIM\t500", "KZSIM\t500", "KZSIM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rail::sim::escape_bytes(c.text));
        EXPECT_EQ(rail::trim(c.text), c.trimmed);
        EXPECT_EQ(rail::first_word(c.text), c.first);
    }
    EXPECT_TRUE(rail::is_ascii(""));
    EXPECT_TRUE(rail::is_ascii("KZSIM SET01 0.300000"));
    // The length is given because a plain literal would end at the zero byte and test an empty
    // string. 0x7F is the highest ASCII code.
    EXPECT_TRUE(rail::is_ascii(std::string("\x00\x7F", 2)));
    EXPECT_FALSE(rail::is_ascii("caf\xC3\xA9"));
    // The lowest byte outside ASCII, next to the 0x7F accepted above. Where char is signed it is
    // negative, so a bare "<= 0x7F" comparison would let it pass.
    EXPECT_FALSE(rail::is_ascii("\x80"));
    // The bad byte comes last, so the check has to reach the end of the text.
    EXPECT_FALSE(rail::is_ascii("OK\xFF"));
}

} // namespace
