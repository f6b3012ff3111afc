#pragma once

#include "device_model.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rail::sim {

// Plays a device on a pseudo-terminal: clients open port_name() like a serial port.
// A background thread reads lines ending in CR and writes the responder's replies.
// Used by the railsim program and, in-process, as a test fixture.
class PtySimulator {
  public:
    using Responder = std::function<Reply(const std::string& line)>;
    using Logger = std::function<void(const std::string& line, const Reply& reply)>;

    // Answers with a DeviceModel built from `config` and `misbehaviour`.
    explicit PtySimulator(DeviceConfig config = {}, Misbehaviour misbehaviour = {});
    // Answers with `responder` (tests script their device this way).
    explicit PtySimulator(Responder responder);
    ~PtySimulator();
    PtySimulator(const PtySimulator&) = delete;
    PtySimulator& operator=(const PtySimulator&) = delete;

    // Device path of the pseudo-terminal's slave side, e.g. /dev/pts/7.
    const std::string& port_name() const noexcept { return port_name_; }

    // Called on the simulator thread after every reply.
    void set_logger(Logger logger);
    // Replaces the responder (thread-safe).
    void set_responder(Responder responder);

    // Every line received so far, in order, without CR.
    std::vector<std::string> lines() const;
    // Every byte received so far.
    std::string raw() const;
    // Forgets what was received.
    void clear();
    // Waits until at least `count` lines arrived or `limit` passed; returns lines().
    std::vector<std::string>
    wait_for_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(3));

    // Writes bytes unasked, as a device sending late or spontaneously.
    void send(std::string_view bytes);
    // Closes the master side: clients see the device disappear.
    void hang_up();
    bool hung_up() const noexcept { return master_fd_.load() < 0; }

    // Blocks until the simulator thread ends (after a hang-up).
    void wait();

  private:
    void run();
    void handle_line(const std::string& line);

    std::atomic<int> master_fd_{-1};
    int slave_keepalive_fd_ = -1; // keeps the master readable while no client is open
    int wake_pipe_[2] = {-1, -1};
    std::string port_name_;
    Responder responder_;
    Logger logger_;
    mutable std::mutex mutex_;
    std::mutex write_mutex_; // a write never meets a closing master descriptor
    std::condition_variable line_arrived_;
    std::vector<std::string> lines_;
    std::string raw_;
    std::string pending_;
    std::thread thread_;
};

} // namespace rail::sim
