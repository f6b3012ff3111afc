// Benchmarks of the device simulator:
//  - BM_SplitWithoutCr: cutting N bytes without a CR into lines (the simulator's input path
//    without I/O); linear in N, so the time per byte stays the same from 1 to 32 MiB;
//  - BM_SimulatorLineWithoutCr: the same through a pseudo-terminal to an in-process
//    PtySimulator, until its NAK to the over-long line comes back;
//  - BM_RailsimMemory: resident memory of the railsim program over 100 000 exchanges, and
//  - BM_RailsimMemoryLongLine: over 32 MiB sent without a CR.
// Run build/bin/sim_bench; `--railsim=PATH` measures another railsim build.
#include "line_splitter.h"
#include "pty_simulator.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string railsim_path = RAILSIM_PATH;

constexpr std::size_t chunk = 4096;

void BM_SplitWithoutCr(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string bytes(chunk, 'A');
    std::size_t lines = 0;
    while (state.KeepRunning()) {
        rail::sim::LineSplitter splitter(rail::sim::DeviceModel::max_line_length);
        const auto count = [&](const rail::sim::LineSplitter::Line&) { ++lines; };
        for (std::size_t fed = 0; fed < size; fed += chunk)
            splitter.feed(bytes, count);
        splitter.feed("\r", count);
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitWithoutCr)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Blocking writes and reads on a client descriptor; throws when the peer is gone.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until `count` CRs have come.
void read_answers(int fd, std::size_t count) {
    char buffer[4096];
    while (count > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("read: ") + std::strerror(errno));
        for (ssize_t i = 0; i < n; ++i)
            count -= buffer[i] == '\r' ? 1 : 0;
    }
}

int open_client(const std::string& port) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + port + ": " + std::strerror(errno));
    return fd;
}

void BM_SimulatorLineWithoutCr(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    rail::sim::PtySimulator sim;
    sim.record_history(false);
    const int client = open_client(sim.port_name());
    const std::string bytes(chunk, 'A');
    while (state.KeepRunning()) {
        for (std::size_t sent = 0; sent < size; sent += chunk)
            write_all(client, bytes);
        write_all(client, "\r");
        read_answers(client, 1); // the NAK
    }
    ::close(client);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SimulatorLineWithoutCr)
    ->UseRealTime() // the simulator's thread does the work
    ->RangeMultiplier(4)
    ->Range(1 << 20, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// railsim in a child process, its log thrown away, the port read from its --port-file.
class Railsim {
  public:
    Railsim() {
        std::string pattern = std::filesystem::temp_directory_path() / "sim-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary directory");
        directory_ = pattern;
        const std::string port_file = directory_ + "/port";
        const char* argv[] = {railsim_path.c_str(), "--port-file", port_file.c_str(), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int error =
            posix_spawn(&pid_, argv[0], &files, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&files);
        if (error != 0)
            throw std::runtime_error("cannot start " + railsim_path);
        for (int i = 0; i < 250 && port_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::getline(std::ifstream(port_file), port_);
        }
        if (port_.empty())
            throw std::runtime_error(railsim_path + " did not write its port");
    }
    ~Railsim() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    Railsim(const Railsim&) = delete;
    Railsim& operator=(const Railsim&) = delete;

    const std::string& port() const { return port_; }
    // A figure from /proc/<pid>/status in kB (VmRSS: resident now, VmHWM: the peak).
    double status_kb(const std::string& field) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field + ":", 0) == 0)
                return std::strtod(line.c_str() + field.size() + 1, nullptr);
        return 0;
    }

    // User and system CPU time the program has used.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) // fields 14 and 15: utime, stime
            if (i >= 14)
                ticks += std::strtod(field.c_str(), nullptr);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    void report(benchmark::State& state, double start_kb) const {
        state.counters["rss_start_kB"] = start_kb;
        state.counters["rss_end_kB"] = status_kb("VmRSS");
        state.counters["peak_kB"] = status_kb("VmHWM");
        state.counters["railsim_cpu_s"] = cpu_seconds();
    }

  private:
    std::string directory_;
    std::string port_;
    pid_t pid_ = -1;
};

// Lines as the programs send them, and a few the device refuses.
const char* const session[] = {"IDN", "KZSIM SET01 1.500000", "KZSIM U01", "KZSIM SET17 1",
                               "hello"};

// Starts railsim, identifies it, runs `feed` on a client connected to it, and reports
// railsim's memory from the identification on and the CPU time it used.
void measure_railsim(benchmark::State& state, const std::function<void(int client)>& feed) {
    while (state.KeepRunning()) {
        Railsim railsim;
        const int client = open_client(railsim.port());
        write_all(client, "IDN\r");
        read_answers(client, 1);
        const double start = railsim.status_kb("VmRSS");
        feed(client);
        railsim.report(state, start);
        ::close(client);
    }
}

void BM_RailsimMemory(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t batch = 100;
    measure_railsim(state, [lines](int client) {
        std::string bytes;
        for (std::size_t sent = 0; sent < lines; sent += batch) {
            bytes.clear();
            for (std::size_t i = 0; i < batch; ++i)
                bytes += std::string(session[(sent + i) % std::size(session)]) + "\r";
            write_all(client, bytes);
            read_answers(client, batch);
        }
    });
}
BENCHMARK(BM_RailsimMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RailsimMemoryLongLine(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string bytes(chunk, 'A');
    measure_railsim(state, [size, &bytes](int client) {
        for (std::size_t sent = 0; sent < size; sent += chunk)
            write_all(client, bytes);
        write_all(client, "\r");
        read_answers(client, 1);
    });
}
BENCHMARK(BM_RailsimMemoryLongLine)->Arg(32 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--railsim=", 0) == 0)
            railsim_path = std::string(arg.substr(10));
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
