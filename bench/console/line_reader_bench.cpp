// Reading railconsole's input is linear in its size: one line of N bytes, and N bytes of short
// command lines, read through the line reader from a file (as from a pipe: no editor). The
// fitted complexity should come out as O(N), with the time per byte the same for every N.
#include "line_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using rail::console::Input;
using rail::console::InterruptPipe;
using rail::console::LineReader;

// `text` in an anonymous file, read from the start for each reader.
class InputFile {
  public:
    explicit InputFile(const std::string& text) {
        const int fd = memfd_create("railconsole-input", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("Cannot write the benchmark's input file.");
        file_ = fdopen(fd, "r");
    }
    ~InputFile() { std::fclose(file_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* from_the_start() {
        lseek(fileno(file_), 0, SEEK_SET);
        return file_;
    }

  private:
    std::FILE* file_ = nullptr;
};

InterruptPipe& interrupt() {
    static InterruptPipe pipe;
    return pipe;
}

std::FILE* nowhere() {
    static std::FILE* const file = std::fopen("/dev/null", "w");
    return file;
}

void finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_OneLongLine(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    InputFile input(std::string(size, 'x') + "\n");
    std::string line;
    for ([[maybe_unused]] auto _ : state) {
        LineReader reader(input.from_the_start(), nowhere(), interrupt());
        if (reader.read_line("> ", line) != Input::Line || line.size() != size) {
            state.SkipWithError("the line was not read whole");
            break;
        }
        benchmark::DoNotOptimize(line.data());
    }
    finish(state);
}
// From 16 MB on, the buffer's memory is mapped anew for each line (above glibc's largest
// threshold for reusing freed memory), so the sizes compared pay the same page faults.
BENCHMARK(BM_OneLongLine)
    ->RangeMultiplier(2)
    ->Range(1 << 24, 1 << 26)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ShortLines(benchmark::State& state) {
    const std::string command = "KZT SET01 0.3\n";
    std::string text;
    while (text.size() + command.size() <= static_cast<std::size_t>(state.range(0)))
        text += command;
    const std::size_t expected = text.size() / command.size();
    InputFile input(text);
    std::string line;
    for ([[maybe_unused]] auto _ : state) {
        LineReader reader(input.from_the_start(), nowhere(), interrupt());
        std::size_t lines = 0;
        while (reader.read_line("> ", line) == Input::Line)
            ++lines;
        if (lines != expected) {
            state.SkipWithError("lines were lost");
            break;
        }
    }
    finish(state);
}
BENCHMARK(BM_ShortLines)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 1 << 24)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
