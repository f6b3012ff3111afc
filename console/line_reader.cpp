// The console's input: picks how lines are read, through the editor or as plain bytes.
#include "line_reader.h"

#include "line_source.h"

#include <clocale>
#include <termios.h>
#include <unistd.h>

namespace rail::console {

namespace {

// Editing needs a terminal on both sides; with echo off libedit would not edit but block.
bool can_edit(std::FILE* in, std::FILE* out) {
    termios mode{};
    return isatty(fileno(in)) && isatty(fileno(out)) && tcgetattr(fileno(in), &mode) == 0 &&
           (mode.c_lflag & ECHO) != 0;
}

} // namespace

LineReader::LineReader(std::FILE* in, std::FILE* out, InterruptPipe& interrupt) {
    // Typed characters are decoded with the built-in UTF-8 character set (LC_CTYPE only; no
    // locale is taken from the environment).
    if (can_edit(in, out) && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr)
        source_ = make_editor_source(in, out, interrupt);
    else
        source_ = make_plain_source(in, out, interrupt);
}

LineReader::~LineReader() = default;

Input LineReader::read_line(std::string_view prompt, std::string& line, Tab tab) {
    return source_->read_line(prompt, line, tab);
}

void LineReader::watch(std::function<bool()> lost, std::chrono::milliseconds period) {
    source_->watch(std::move(lost), period);
}

void LineReader::remember(const std::string& line) {
    source_->remember(line);
}

void LineReader::forget() {
    source_->forget();
}

bool LineReader::editing() const noexcept {
    return source_->editing();
}

} // namespace rail::console
