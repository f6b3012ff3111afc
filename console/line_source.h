#pragma once

// What the sources of lines share: the source interface behind LineReader and the wait for
// typed input, Ctrl+C, the terminal's events and the watch.

#include "line_reader.h"

#include <chrono>
#include <functional>
#include <memory>

namespace rail::console {

using Clock = std::chrono::steady_clock;

// The check of LineReader::watch(), made while a read waits.
struct Watch {
    std::function<bool()> lost;
    std::chrono::milliseconds period{};
    Clock::time_point next_look{};
};

enum class Wait { Input, Interrupt, Failed, Lost, Event };

// Waits until `fd` has input (or has ended), Ctrl+C was pressed (the interrupt is left pending),
// `events_fd` (if any) is readable, or the watch finds its subject lost.
Wait wait_for_input(int fd, const InterruptPipe& interrupt, Watch& watch, int events_fd = -1);

class LineReader::Source {
  public:
    virtual ~Source() = default;
    virtual Input read_line(std::string_view prompt, std::string& line, Tab tab) = 0;
    virtual void remember(const std::string&) {}
    virtual void forget() {}
    virtual bool editing() const noexcept { return false; }

    void watch(std::function<bool()> lost, std::chrono::milliseconds period) {
        watch_.lost = std::move(lost);
        watch_.period = period;
        watch_.next_look = Clock::now() + period;
    }

  protected:
    Watch watch_;
};

// A pipe, a file, or a terminal left as it is.
std::unique_ptr<LineReader::Source> make_plain_source(std::FILE* in, std::FILE* out,
                                                      InterruptPipe& interrupt);

// A terminal with echo on, edited through libedit. Throws when editing cannot start.
std::unique_ptr<LineReader::Source> make_editor_source(std::FILE* in, std::FILE* out,
                                                       InterruptPipe& interrupt);

} // namespace rail::console
