#pragma once

// The wait of every source of lines: for typed input, Ctrl+C, the terminal's events and the
// watch of LineReader::watch().

#include <chrono>
#include <functional>

namespace rail::console {

class InterruptPipe;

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

} // namespace rail::console
