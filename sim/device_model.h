#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rail::sim {

// What the simulated device is.
struct DeviceConfig {
    std::string identifier = "KZSIM";
    double full_scale = 500;
    int channels = 16;
    bool unipolar = false;
};

// Ways in which real devices misbehave, all off by default.
struct Misbehaviour {
    std::chrono::milliseconds delay{0}; // wait this long before answering
    bool silent = false;                // never answer
    bool drop_cr = false;               // answer without the closing CR
    bool high_bytes = false;            // answer with bytes above 0x7F
    int hang_up_after = 0;              // hang up on receiving this many lines (0: never)
};

// One reaction of the device to a received line.
struct Reply {
    std::string bytes;                  // written as they stand (the CR included)
    std::chrono::milliseconds delay{0}; // waited before writing
    bool hang_up = false;               // after writing, the device disappears
};

// The device's behaviour, line in, reply out; no I/O.
class DeviceModel {
  public:
    // The longest line the device takes, without its CR. A longer line overflows the
    // device's input buffer: it is not interpreted and is answered with NAK.
    static constexpr std::size_t max_line_length = 4096;

    explicit DeviceModel(DeviceConfig config = {}, Misbehaviour misbehaviour = {});

    // `line` is what arrived before a CR, without the CR.
    Reply respond(std::string_view line);
    // The reply to a line longer than max_line_length, which is never interpreted.
    Reply refuse_overlong_line();

    // The set-point of channel 1..channels (0 before any SET).
    double setpoint(int channel) const;
    const DeviceConfig& config() const noexcept { return config_; }
    // The line a correct device answers to "IDN", without the CR.
    std::string identification() const;

  private:
    std::string answer_to(std::string_view line);
    Reply misbehave(std::string answer);

    DeviceConfig config_;
    Misbehaviour misbehaviour_;
    std::vector<double> setpoints_;
    std::uint64_t lines_received_ = 0;
};

// Renders bytes for a log line: printable ASCII as it is, everything else escaped
// (\r, \n, \x06 ...), so a reader sees exactly what went over the line.
std::string escape_bytes(std::string_view bytes);

} // namespace rail::sim
