#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace rail::test {

// A device that stops taking data, as one whose firmware hung or whose USB adapter stopped
// draining: a pseudo-terminal whose device side answers at most the first line and then
// reads nothing more. fill() then fills the buffer towards the device, so that the next
// write of a program on port_name() cannot go out.
class StalledDevice {
  public:
    // `first_answer` (a CR is added) answers the first line that arrives; when empty, the
    // device reads nothing at all.
    explicit StalledDevice(std::string first_answer = {});
    ~StalledDevice();
    StalledDevice(const StalledDevice&) = delete;
    StalledDevice& operator=(const StalledDevice&) = delete;

    // Device path of the pseudo-terminal's slave side, opened by the program under test.
    const std::string& port_name() const noexcept { return port_name_; }

    // True once the first line has been answered.
    bool answered() const noexcept { return answered_; }

    // Writes towards the device until it takes nothing more; returns the bytes written.
    std::size_t fill();

    // True when the buffer towards the device has room: a line written now would be taken
    // (and is then written).
    bool takes_data();

    // Sends `bytes` to the program, as the device does.
    void send(const std::string& bytes);

    // Takes and returns what waits for the device in the buffer towards it (as a device that
    // starts reading again would get it).
    std::string drain();

  private:
    void answer_first_line();

    int master_fd_ = -1;
    int slave_fd_ = -1; // the filler's own descriptor; also keeps the master from hanging up
    std::string port_name_;
    std::string first_answer_;
    std::atomic<bool> answered_{false};
    std::atomic<bool> stopping_{false};
    std::thread device_;
};

} // namespace rail::test
