/*
 * Turns the device's identification answer into fields and builds the texts of the commands sent
 * to it. An answer is cut into words, and a number must fill its whole word, or an
 * IdentificationError quotes that word. Real numbers are read and written with from_chars and
 * to_chars, so the locale has no say in them. The functions share no state: the caller passes the
 * identifier to the command builders.
 */
#include "command_set.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

namespace rail {

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The words are views into `text` and hold only as long as its characters do.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A leading '+' is a valid sign in the device's numbers; from_chars does not take it.
std::string_view drop_plus(std::string_view word) {
    // "+5" becomes "5"; "+-5" keeps its plus, so that from_chars refuses it instead of reading -5.
    return word.size() > 1 && word.front() == '+' && word[1] != '-' ? word.substr(1) : word;
}

double parse_real(std::string_view word, const char* what) {
    const std::string_view digits = drop_plus(word);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character it cannot use: "12V" gives 12 but ends short of the
    // word, so it is refused.
    if (error != std::errc() || end != digits.data() + digits.size())
        throw IdentificationError(std::string("the ") + what + " \"" + std::string(word) +
                                  "\" is not a number");
    return value;
}

long parse_whole(std::string_view word, const char* what) {
    const std::string_view digits = drop_plus(word);
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        throw IdentificationError(std::string("the ") + what + " \"" + std::string(word) +
                                  "\" is not a whole number");
    return value;
}

std::string two_digits(int channel) {
    std::array<char, 16> text{};
    // Two is the least width, not the greatest: 7 gives "07", 123 gives "123".
    std::snprintf(text.data(), text.size(), "%02d", channel);
    return text.data();
}

} // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view first_word(std::string_view text) {
    text = trim(text);
    std::size_t end = 0;
    while (end < text.size() && !is_space(text[end]))
        ++end;
    return text.substr(0, end);
}

Identification read_identification(std::string_view answer) {
    const std::string_view line = trim(answer);
    const auto words = split_words(line);
    if (words.size() < 3)
        throw IdentificationError("the identification answer \"" + std::string(line) +
                                  "\" has fewer than three words");
    Identification id;
    id.identifier = std::string(words.front());
    // Counted from the end, so that extra words after the identifier do not shift the fields: "AB
    // x 500 8 u" gives 500 here and 8 below.
    id.full_scale = parse_real(words[words.size() - 3], "full-scale voltage");
    id.channels = parse_whole(words[words.size() - 2], "channel count");
    id.unipolar = line.back() == 'u';
    return id;
}

double round_significant(double value) {
    if (value == 0 || !std::isfinite(value))
        return value == 0 ? 0.0 : value;
    // Scientific notation with five digits after the point is six significant digits;
    // to_chars rounds the exact binary value correctly (ties to even) in any locale.
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value,
                                       std::chars_format::scientific, significant_digits - 1);
    // Read back from the text: 1234.5678 is written as 1.23457e+03 and becomes 1234.57.
    double rounded = 0;
    std::from_chars(text.data(), written.ptr, rounded);
    return rounded;
}

int decimals_for_full_scale(double full_scale) {
    // Written as a negation so that NaN, for which `>` is false, is refused too.
    if (!(full_scale > 0) || !std::isfinite(full_scale))
        throw std::invalid_argument("decimals_for_full_scale: the full scale must be positive");
    // 4000 has the logarithm 3.6, floor 3, so 2 decimals; 0.5 has floor -1, so 6; 2000000 has
    // floor 6, and the -1 is raised to 0 below.
    const int decimals =
        significant_digits - 1 - static_cast<int>(std::floor(std::log10(full_scale)));
    return decimals < 0 ? 0 : decimals;
}

std::string setpoint_command(std::string_view identifier, int channel, double volts) {
    // Room for the longest double in fixed notation: a sign, 309 digits, the point and 6 decimals.
    std::array<char, 400> number{};
    const auto written = std::to_chars(number.data(), number.data() + number.size(), volts,
                                       std::chars_format::fixed, 6);
    std::string_view value(number.data(), static_cast<std::size_t>(written.ptr - number.data()));
    // Compared as text, after rounding: -0.0000001 is not zero as a number but is written as
    // "-0.000000".
    if (value == "-0.000000")
        value.remove_prefix(1); // minus zero, or a negative value too small to show
    std::string command(identifier);
    command += " SET";
    command += two_digits(channel);
    command += ' ';
    command += value;
    return command;
}

std::string measure_command(std::string_view identifier, int channel) {
    return std::string(identifier) + " U" + two_digits(channel);
}

bool is_ascii(std::string_view text) noexcept {
    // The cast matters where char is signed: bytes above 0x7F would be negative there and pass the
    // test.
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

} // namespace rail
