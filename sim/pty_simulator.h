#pragma once

#include "device_model.h"
#include "line_splitter.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rail::sim {

// Plays a device on a pseudo-terminal: clients open port_name() like a serial port.
// A background thread reads lines ending in CR and writes the responder's replies.
// Used by the railsim program and, in-process, as a test fixture.
//
// Like a device whose output nobody takes, it never waits for a client to read: it keeps
// reading and answering lines, and an answer that finds the previous one still unread in a
// full pseudo-terminal is dropped. When a client closes the port, what is left unread in it
// is dropped, as a serial port's input buffer is on close, and so is an answer still to come
// to a line received before the close: the next client starts clean. (The pseudo-terminal
// itself keeps everything; the simulator drops it when it sees the close, so a client that
// opens the port at that very moment can still read it.)
// A line longer than DeviceModel::max_line_length is not interpreted: the device model
// refuses it (NAK, as its misbehaviour allows); a scripted responder never sees it (NAK).
class PtySimulator {
  public:
    using Responder = std::function<Reply(const std::string& line)>;
    using Logger = std::function<void(const std::string& line, const Reply& reply)>;
    using NoteLogger = std::function<void(const std::string& note)>;

    // The history (lines(), raw()) keeps the most recent bytes and lines up to these limits
    // and forgets older ones, so a long session does not grow without bound.
    static constexpr std::size_t history_bytes = std::size_t{1} << 20; // 1 MiB
    static constexpr std::size_t history_lines = 10000;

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
    // Called on the simulator thread with what the device did besides answering: an
    // over-long line refused, an answer dropped because nobody read it, a client closing the
    // port (what it left unread is dropped).
    void set_note_logger(NoteLogger logger);
    // Replaces the responder (thread-safe). Over-long lines are then answered with NAK.
    void set_responder(Responder responder);
    // Whether lines() and raw() record what arrives (on by default; railsim turns it off).
    void record_history(bool on);

    // The lines received so far, in order, without CR (the most recent history_lines of
    // them, at most history_bytes in all). An over-long line appears cut to
    // DeviceModel::max_line_length.
    std::vector<std::string> lines() const;
    // The bytes received so far (the last history_bytes of them).
    std::string raw() const;
    // Forgets what was received.
    void clear();
    // Waits until at least `count` lines arrived since the start or the last clear(), or
    // `limit` passed; returns lines().
    std::vector<std::string>
    wait_for_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(3));

    // Writes bytes unasked, as a device sending late or spontaneously. Never waits for the
    // client: what the pseudo-terminal has no room for is written as the client reads.
    void send(std::string_view bytes);
    // How many of the bytes sent the client could read now and has not: what a client that
    // asks the port (FIONREAD) finds waiting. Bytes still on their way into the client's side
    // of the pseudo-terminal are not counted yet.
    std::size_t unread_by_client() const;
    // Closes the master side: clients see the device disappear.
    void hang_up();
    bool hung_up() const noexcept { return master_fd_.load() < 0; }

    // Blocks until the simulator thread ends (after a hang-up).
    void wait();

  private:
    explicit PtySimulator(const std::shared_ptr<DeviceModel>& model);
    PtySimulator(Responder responder, std::function<Reply()> refuse_overlong);

    void run();
    bool read_input(int fd);
    void handle_line(const LineSplitter::Line& line);
    void record_bytes(std::string_view bytes);
    void record_line(const std::string& line);

    bool deliver(std::string_view bytes, bool dropped_when_unread);
    void write_output(int fd);
    bool output_waiting();

    void take_client_closes();
    void drop_unread_output();
    void note(const std::string& text);

    std::atomic<int> master_fd_{-1};
    int slave_keepalive_fd_ = -1; // keeps the master readable while no client is open
    int wake_pipe_[2] = {-1, -1}; // quit or hang-up requests for the thread
    int output_wake_ = -1;        // eventfd: output is waiting for room in the pty
    int close_watch_ = -1;        // inotify on the slave: a client closed it
    std::uint64_t closes_seen_ = 0;
    std::string port_name_;
    LineSplitter splitter_{DeviceModel::max_line_length};

    mutable std::mutex mutex_;
    Responder responder_;
    std::function<Reply()> refuse_overlong_;
    Logger logger_;
    NoteLogger note_logger_;
    std::condition_variable line_arrived_;
    bool recording_ = true;
    std::deque<std::string> lines_;
    std::size_t line_bytes_ = 0;
    std::size_t lines_seen_ = 0; // since the last clear()
    std::string raw_;

    std::mutex write_mutex_; // a write never meets a closing master descriptor
    std::string output_;     // accepted for the client, not yet taken by the pty
    std::size_t output_written_ = 0;

    std::thread thread_;
};

} // namespace rail::sim
