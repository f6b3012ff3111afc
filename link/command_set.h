#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace rail {

// The device's own words and the texts the programs build from them.

inline constexpr std::string_view identify_command = "IDN";
inline constexpr char ack = 0x06;
inline constexpr char nak = 0x15;
inline constexpr int significant_digits = 6;

// What an identification answer tells about the device.
struct Identification {
    std::string identifier; // first word, prefix of every addressed command
    double full_scale = 0;  // volts, third-to-last word
    long channels = 0;      // second-to-last word
    bool unipolar = false;  // last character of the trimmed answer is 'u'
};

// The identification answer could not be read.
class IdentificationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Leading and trailing white space (CR included) removed.
std::string_view trim(std::string_view text);

// First white-space-separated word; empty when the text holds no word.
std::string_view first_word(std::string_view text);

// Reads an identification answer (raw or trimmed). Throws IdentificationError when it has
// fewer than three words, or the full scale is not a number or the channel count not a whole
// number. A full scale of "inf" or "nan" is returned as it stands, for a caller that tells the
// user why such a device is not supported.
Identification read_identification(std::string_view answer);

// Rounds to six significant digits: a correct decimal rounding of the binary value, ties to
// even. Zero of either sign gives +0.
double round_significant(double value);

// Decimals that give six significant digits for values up to `full_scale`: 5 minus the
// floor of its decimal logarithm, never below 0.
int decimals_for_full_scale(double full_scale);

// "<identifier> SET<nn> <volts with six decimals>", independent of the locale; never "-0".
std::string setpoint_command(std::string_view identifier, int channel, double volts);

// "<identifier> U<nn>": the measure command.
std::string measure_command(std::string_view identifier, int channel);

// True when every character of `text` is 7-bit ASCII.
bool is_ascii(std::string_view text) noexcept;

} // namespace rail
