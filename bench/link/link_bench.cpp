// Benchmarks of the serial link:
//  - BM_QueryRoundTrip: SerialPort::query for a 25-byte answer against a peer on a
//    pseudo-terminal that answers at once;
//  - BM_BulkReference: the same exchange over the same kind of pty, written in one write
//    and read in bulk (as many bytes as each read gives) until the CR;
//  - BM_OneByteReadFloor: the same exchange with bare blocking one-byte reads, the floor
//    of any one-byte-per-read link on this machine;
//  - BM_NoAnswerExchange: the length of an exchange that gets no answer.
//  - BM_QueryOverSer2net/raw|rfc2217[_nodelay]: the same query round trip with the peer's
//    pseudo-terminal behind a real ser2net on loopback, reached as tcp:// or rfc2217://;
//    "_nodelay" with ser2net's chardelay off (by default it holds received bytes for at least
//    1 ms to send them in fewer packets);
//  - BM_NoAnswerOverSer2net/raw|rfc2217: a no-answer exchange over the network.
// At the end it prints the ratio query/bulk (target: within 1.8x), the network round trips
// next to the local one, and how long after the 0.3 s limit a no-answer exchange ends, locally
// and over the network (target: within 2 ms).
#include "bench_support.h"
#include "ser2net_server.h"
#include "serial_port.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* command = "KZSIM U01";
// 24 characters and the CR: 25 bytes.
constexpr const char* answer_25 = "KZSIM 499.999000 16 b OK\r";
static_assert(std::char_traits<char>::length(answer_25) == 25);

// A pseudo-terminal whose master side is served by a dedicated thread that reads with
// blocking reads and, when `answering`, writes the whole answer in one write at each CR.
// The thread ends when the client closes the slave side (the master then reads EIO).
class Peer {
  public:
    explicit Peer(bool answering) : answering_(answering) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("ptsname failed");
        name_ = name;
    }
    ~Peer() {
        stop();
        ::close(master_);
    }
    const std::string& name() const { return name_; }

    // Call once the client holds the slave side open.
    void start() {
        thread_ = std::thread([this] { serve(); });
    }
    // Call after the client closed the slave side.
    void stop() {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    void serve() {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // the client side is closed
            if (answering_ && std::find(buffer, buffer + n, '\r') != buffer + n) {
                const std::size_t size = std::char_traits<char>::length(answer_25);
                if (::write(master_, answer_25, size) != static_cast<ssize_t>(size))
                    return;
            }
        }
    }

    bool answering_;
    int master_ = -1;
    std::string name_;
    std::thread thread_;
};

// The pty slave opened blocking, raw 8N1 at 115200, as the link sets it up.
int open_raw(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Reads an answer in bulk, as many bytes as each read gives, until the CR. Returns the
// number of bytes read, -1 on a failed read.
int read_in_bulk(int fd) {
    char buffer[64];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n <= 0)
            return -1;
        got += static_cast<std::size_t>(n);
        if (buffer[got - 1] == '\r' || got == sizeof buffer)
            return static_cast<int>(got);
    }
}

// Reads an answer with bare blocking one-byte reads until the CR (no time limit, no checks).
int read_byte_by_byte(int fd) {
    char byte = 0;
    int got = 0;
    do {
        if (::read(fd, &byte, 1) != 1)
            return -1;
        ++got;
    } while (byte != '\r');
    return got;
}

// The exchange without the link: same pty, same raw line settings, one write, then
// `read_answer`.
void raw_exchange(benchmark::State& state, int (*read_answer)(int fd)) {
    Peer peer(true);
    const int fd = open_raw(peer.name());
    if (fd < 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    peer.start();
    const std::string line = std::string(command) + "\r";
    for ([[maybe_unused]] auto _ : state) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            state.SkipWithError("write failed");
            break;
        }
        if (read_answer(fd) != 25) {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    ::close(fd);
    peer.stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 25);
}

// The reference: the answer read in bulk.
void BM_BulkReference(benchmark::State& state) {
    raw_exchange(state, read_in_bulk);
}

// The floor of any one-byte-per-read exchange: shows what the link itself adds on top of
// the system calls.
void BM_OneByteReadFloor(benchmark::State& state) {
    raw_exchange(state, read_byte_by_byte);
}

// How the peer is reached: its pty directly, or behind ser2net.
enum class Route { Local, Raw, Rfc2217 };

// The port opened on the peer by `route`; ser2net, when used, is started in `server`.
void open_peer(rail::SerialPort& port, const Peer& peer, Route route,
               std::unique_ptr<rail::sim::Ser2netServer>& server,
               std::vector<std::string> options = {}) {
    if (route == Route::Local) {
        port.open(peer.name());
        return;
    }
    server = std::make_unique<rail::sim::Ser2netServer>(peer.name(), std::move(options));
    port.open(route == Route::Raw ? server->raw_address() : server->rfc2217_address());
}

void query_over(benchmark::State& state, Route route, std::vector<std::string> options) {
    Peer peer(true);
    std::unique_ptr<rail::sim::Ser2netServer> server;
    {
        rail::SerialPort port;
        open_peer(port, peer, route, server, std::move(options));
        peer.start(); // ser2net holds the pty open from the connection on
        for ([[maybe_unused]] auto _ : state) {
            const std::string answer = port.query(command);
            if (answer.size() != 25) {
                state.SkipWithError("unexpected answer");
                break;
            }
            benchmark::DoNotOptimize(answer.data());
        }
        port.close();
    }
    peer.stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 25);
}

void BM_QueryRoundTrip(benchmark::State& state) {
    query_over(state, Route::Local, {});
}

void BM_QueryOverSer2net(benchmark::State& state, Route route, bool nodelay) {
    query_over(state, route,
               nodelay ? std::vector<std::string>{"chardelay: false"} : std::vector<std::string>{});
}

void no_answer_over(benchmark::State& state, Route route) {
    Peer peer(false);
    std::unique_ptr<rail::sim::Ser2netServer> server;
    double longest = 0;
    {
        rail::SerialPort port;
        open_peer(port, peer, route, server);
        peer.start();
        for ([[maybe_unused]] auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const std::string answer = port.query(command);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!answer.empty()) {
                state.SkipWithError("the silent peer answered");
                break;
            }
            state.SetIterationTime(took);
            longest = std::max(longest, took);
        }
        port.close();
    }
    peer.stop();
    state.counters["longest_ms"] = longest * 1e3;
}

void BM_NoAnswerExchange(benchmark::State& state) {
    no_answer_over(state, Route::Local);
}

void BM_NoAnswerOverSer2net(benchmark::State& state, Route route) {
    no_answer_over(state, route);
}

BENCHMARK(BM_QueryRoundTrip)->Repetitions(5)->MinTime(0.3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BulkReference)->Repetitions(5)->MinTime(0.3)->ReportAggregatesOnly(true);
BENCHMARK(BM_OneByteReadFloor)->Repetitions(5)->MinTime(0.3)->ReportAggregatesOnly(true);
BENCHMARK(BM_NoAnswerExchange)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryOverSer2net, raw, Route::Raw, false)
    ->Repetitions(5)
    ->MinTime(0.3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_QueryOverSer2net, rfc2217, Route::Rfc2217, false)
    ->Repetitions(5)
    ->MinTime(0.3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_QueryOverSer2net, raw_nodelay, Route::Raw, true)
    ->Repetitions(5)
    ->MinTime(0.3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_QueryOverSer2net, rfc2217_nodelay, Route::Rfc2217, true)
    ->Repetitions(5)
    ->MinTime(0.3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_NoAnswerOverSer2net, raw, Route::Raw)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NoAnswerOverSer2net, rfc2217, Route::Rfc2217)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The round-trip benchmarks are compared with each other: their repetitions interleaved.
    if (!rail::bench::initialize_interleaved(argc, argv))
        return 1;
    rail::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& f = reporter.figures;
    std::printf("\nSummary\n");
    const auto query = f.find("BM_QueryRoundTrip");
    const auto bulk = f.find("BM_BulkReference");
    if (query != f.end() && bulk != f.end() && bulk->second.seconds > 0) {
        const double ratio = query->second.seconds / bulk->second.seconds;
        std::printf("  query round trip, 25-byte answer: %.1f us (median)\n",
                    query->second.seconds * 1e6);
        std::printf("  bulk-read reference:              %.1f us (median)\n",
                    bulk->second.seconds * 1e6);
        std::printf("  ratio query/bulk: %.2fx (target: within 1.8x) %s\n", ratio,
                    ratio <= 1.8 ? "MET" : "MISSED");
        if (const auto floor = f.find("BM_OneByteReadFloor"); floor != f.end()) {
            std::printf("  bare one-byte-read loop (floor):  %.1f us (median), %.2fx the bulk "
                        "reference; query is %.2fx this floor\n",
                        floor->second.seconds * 1e6, floor->second.seconds / bulk->second.seconds,
                        query->second.seconds / floor->second.seconds);
        }
    }
    if (query != f.end()) {
        for (const char* route : {"raw", "rfc2217", "raw_nodelay", "rfc2217_nodelay"}) {
            const auto remote = f.find(std::string("BM_QueryOverSer2net/") + route);
            if (remote == f.end())
                continue;
            std::printf("  query over ser2net, %-16s %8.1f us (median), %.1fx the local "
                        "query\n",
                        (std::string(route) + ":").c_str(), remote->second.seconds * 1e6,
                        remote->second.seconds / query->second.seconds);
        }
    }
    for (const char* name :
         {"BM_NoAnswerExchange", "BM_NoAnswerOverSer2net/raw", "BM_NoAnswerOverSer2net/rfc2217"}) {
        const auto silent = f.find(name);
        if (silent == f.end())
            continue;
        const double mean_ms = silent->second.seconds * 1e3;
        const double longest_ms = silent->second.counter("longest_ms");
        std::printf("  no-answer exchange (%s): %.2f ms mean, %.2f ms longest; after the 0.3 s "
                    "limit: %.2f ms mean, %.2f ms longest (target: within 2 ms) %s\n",
                    name, mean_ms, longest_ms, mean_ms - 300, longest_ms - 300,
                    longest_ms - 300 <= 2 ? "MET" : "MISSED");
    }
    return 0;
}
