/*
 * Models the device as a function from a received line to a reply. answer_to parses the line,
 * checks it against the configuration, updates or reads the set-points and builds the correct
 * answer. misbehave then counts the line and distorts that answer as configured. Both public entry
 * points end in misbehave, so refused over-long lines count towards the hang-up too.
 */
#include "device_model.h"

#include "command_set.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace rail::sim {

namespace {

// "SET07" / "U12" style words: the prefix, then exactly two digits.
int channel_of(std::string_view word, std::string_view prefix) {
    // With the prefix "SET", "SET07" gives 7, while "SET7" and "SET007" give -1. "SET00" gives 0,
    // which the callers' range check refuses.
    if (word.size() != prefix.size() + 2 || word.substr(0, prefix.size()) != prefix)
        return -1;
    const char tens = word[prefix.size()];
    const char units = word[prefix.size() + 1];
    if (tens < '0' || tens > '9' || units < '0' || units > '9')
        return -1;
    return (tens - '0') * 10 + (units - '0');
}

// Fixed notation with six decimals, independent of the process's locale.
std::string fixed6(double value) {
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // makes 317 characters, so to_chars cannot run out of room.
    char text[400];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, written.ptr);
}

} // namespace

DeviceModel::DeviceModel(DeviceConfig config, Misbehaviour misbehaviour)
    : config_(std::move(config)), misbehaviour_(misbehaviour),
      setpoints_(static_cast<std::size_t>(config_.channels > 0 ? config_.channels : 0), 0.0) {}

double DeviceModel::setpoint(int channel) const {
    return setpoints_.at(static_cast<std::size_t>(channel - 1));
}

std::string DeviceModel::identification() const {
    // 500 is written as "500.000000" and cut to "500"; 2.5 becomes "2.5". The point stops the
    // first loop before it reaches the zeros of the whole part.
    std::string full_scale = fixed6(config_.full_scale);
    while (full_scale.back() == '0')
        full_scale.pop_back();
    if (full_scale.back() == '.')
        full_scale.pop_back();
    return config_.identifier + " " + full_scale + " " + std::to_string(config_.channels) + " " +
           (config_.unipolar ? "u" : "b");
}

std::string DeviceModel::answer_to(std::string_view line) {
    const std::string nak_line = std::string(1, nak) + "\r";
    const std::string_view text = trim(line);
    if (text == identify_command)
        return identification() + "\r";

    std::vector<std::string_view> words;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view word = first_word(rest);
        if (word.empty())
            break;
        words.push_back(word);
        // The pointer difference also skips whatever stood before the word, so `rest` continues
        // right behind it.
        rest = rest.substr(static_cast<std::size_t>(word.data() - rest.data()) + word.size());
    }
    if (words.empty() || words[0] != config_.identifier)
        return nak_line;

    if (words.size() == 3) {
        const int channel = channel_of(words[1], "SET");
        double volts = 0;
        const auto [end, error] =
            std::from_chars(words[2].data(), words[2].data() + words[2].size(), volts);
        const double low = config_.unipolar ? 0.0 : -config_.full_scale;
        // The number must fill the whole word, so "12.5V" is refused. from_chars also accepts
        // "inf" and "nan", which isfinite turns away.
        const bool valid_number = error == std::errc() &&
                                  end == words[2].data() + words[2].size() && std::isfinite(volts);
        if (channel >= 1 && channel <= config_.channels && valid_number && volts >= low &&
            volts <= config_.full_scale) {
            // Reached only after all checks, so a refused command leaves the set-point as it was.
            setpoints_[static_cast<std::size_t>(channel - 1)] = volts;
            return std::string(1, ack) + "\r";
        }
        return nak_line;
    }
    if (words.size() == 2) {
        const int channel = channel_of(words[1], "U");
        if (channel >= 1 && channel <= config_.channels)
            return fixed6(setpoint(channel)) + "\r";
    }
    return nak_line;
}

Reply DeviceModel::respond(std::string_view line) {
    // The line takes effect before the reply is distorted: a valid SET changes the set-point even
    // when the device stays silent or hangs up.
    return misbehave(answer_to(line));
}

Reply DeviceModel::refuse_overlong_line() {
    return misbehave(std::string(1, nak) + "\r");
}

Reply DeviceModel::misbehave(std::string answer) {
    ++lines_received_;
    Reply reply;
    reply.bytes = std::move(answer);
    reply.delay = misbehaviour_.delay;
    if (misbehaviour_.silent)
        reply.bytes.clear();
    if (misbehaviour_.drop_cr && !reply.bytes.empty() && reply.bytes.back() == '\r')
        reply.bytes.pop_back();
    if (misbehaviour_.high_bytes && !reply.bytes.empty())
        reply.bytes.insert(reply.bytes.begin(), static_cast<char>(0xB5));
    // Comes last because it overrides the other settings: with hang_up_after at 3, the third line
    // gets no bytes, only the hang-up.
    if (misbehaviour_.hang_up_after > 0 &&
        lines_received_ >= static_cast<std::uint64_t>(misbehaviour_.hang_up_after)) {
        reply.bytes.clear();
        reply.hang_up = true;
    }
    return reply;
}

std::string escape_bytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        // Without the cast a negative char would be widened to a full int and print as more than
        // two hex digits.
        const auto code = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (code < 0x20 || code > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", code);
            out += hex;
        } else
            out += c;
    }
    return out;
}

} // namespace rail::sim
