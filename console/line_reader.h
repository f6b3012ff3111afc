#pragma once

#include "interrupt_pipe.h"
#include "line_buffer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rail::console {

// Lost: the watch given to LineReader::watch() found what it watches for gone.
enum class Input { Line, End, Interrupt, Lost };

// What Tab does while a line is edited.
enum class Tab { Typed, CompletesPaths };

// The console's input: shows a prompt and reads one line from `in`, until the end of input or
// Ctrl+C. When `in` and `out` are a terminal with echo on, lines are edited with libedit
// (cursor keys, Home/End, word moves, Ctrl+A/E/K/U/W/Y, history with Up/Down and Ctrl+R). The
// terminal is the editor's from the first prompt on, with echo off also between prompts, so
// that keys typed while the program is busy are not echoed but begin the next line; its mode
// from before is put back when the LineReader ends, when SIGTERM, SIGHUP, SIGQUIT, SIGABRT or a
// fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) end the program, and while Ctrl+Z has stopped it
// (`fg` gives the editor the terminal and the line back; the time stopped is reported to the
// link, whose waits do not count it). Otherwise the prompt is written as it is and the bytes
// are read as they come. Only one LineReader may edit at a time.
class LineReader {
  public:
    LineReader(std::FILE* in, std::FILE* out, InterruptPipe& interrupt);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Shows `prompt` and reads one line without its line break ("\n" or "\r\n"); a last line
    // without a line break still counts. A pending interrupt is taken and returned first.
    // `tab` says what Tab does while the line is edited.
    Input read_line(std::string_view prompt, std::string& line, Tab tab = Tab::Typed);

    // While later reads wait for input, `lost` is asked about every `period`; once it answers
    // true the read ends with Input::Lost, leaving what was typed on the screen.
    void watch(std::function<bool()> lost, std::chrono::milliseconds period);

    // Offers `line` to Up/Down and Ctrl+R at later prompts (editing only). An empty line and a
    // repeat of the line offered last are left out.
    void remember(const std::string& line);
    // Forgets every line offered so far.
    void forget();

    bool editing() const noexcept;

    class Source; // how lines are read: as plain bytes or through the editor

  private:
    std::unique_ptr<Source> source_;
};

} // namespace rail::console
