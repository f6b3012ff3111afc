#pragma once

// The source interface behind LineReader: how lines are read, as plain bytes or through the
// editor.

#include "input_wait.h"
#include "line_reader.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rail::console {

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
