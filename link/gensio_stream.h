// The network side's one seam to libgensio (the library ser2net itself is built on): its
// event loop and waits, TCP connections to a server's addresses, telnet with RFC 2217 serial
// control over one, and the bytes that go both ways. Only gensio_stream.cpp includes gensio's
// headers: its serial-control calls change between gensio versions, and everything gensio
// reports is turned here into the facts the rest of the link works with.
#pragma once

#include "host_lookup.h"
#include "network_error.h"
#include "network_limits.h"
#include "received_bytes.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct gensio;
struct gensio_os_funcs;
struct gensio_waiter;
struct gensio_iod;
struct sergensio;

namespace rail::detail {

enum class Wait { Done, TimedOut, Cancelled };

// A connection's view of the process's one gensio event loop, which runs only inside these
// waits, on the caller's thread. Every wait also watches a cancel descriptor (Ctrl+C).
class EventLoop {
  public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when gensio's event loop or a waiter could not be made (out of memory).
    bool usable() const noexcept { return waiter_ != nullptr; }

    // Runs the events until `done` holds, `deadline` passes, or `cancel_fd` (when not -1) is
    // readable. A signal does not end the wait; a stop the program reported moves the deadline.
    Wait wait_until(const std::function<bool()>& done, std::optional<Clock::time_point> deadline,
                    int cancel_fd);
    // Runs what is ready now, without waiting.
    void run_pending();
    void wake();
    // A report that may come after this loop is gone will wake its waiter: keep it for ever.
    void keep_waiter_for_late_reports() noexcept { waiter_kept_ = true; }

    gensio_os_funcs* os() const noexcept { return os_; }
    gensio_waiter* waiter() const noexcept { return waiter_; }

  private:
    Wait run_until(const std::function<bool()>& done, std::optional<Clock::time_point> deadline);
    void watch_cancel(int cancel_fd);
    void stop_watching_cancel();
    static void on_cancel_readable(gensio_iod* iod, void* self);
    static void on_cancel_cleared(gensio_iod* iod, void* self);

    gensio_os_funcs* os_;
    gensio_waiter* waiter_ = nullptr;
    bool waiter_kept_ = false;
    gensio_iod* cancel_iod_ = nullptr;
    bool cancelled_ = false;
    bool cancel_cleared_ = false;
};

// A setting asked of an RFC 2217 server and its answer.
struct SettingOutcome {
    const char* what = ""; // for messages: "8 data bits"
    unsigned wanted = 0;
    unsigned answer = 0;
    NetworkError error; // the request failed
    bool answered = false;
};

// How setting the line over RFC 2217 ended.
struct LineOutcome {
    bool offered = true; // false: the connection offers no serial-port control
    Wait wait = Wait::Done;
    bool closed = false;                      // the server closed the connection meanwhile
    std::array<SettingOutcome, 5> settings{}; // the baud rate first
};

// What happened to one address of the server while connecting.
struct AttemptOutcome {
    Endpoint endpoint;
    bool started = false;
    bool done = false;
    NetworkError error; // when done: none when it connected
};

class GensioStream;

// The outcome of connecting to a server's addresses.
struct Connected {
    std::unique_ptr<GensioStream> stream; // the connection kept; none when no address connected
    int socket = -1;                      // its TCP socket, -1 when it cannot be found
    Clock::duration took{};               // how long the kept address took to connect
    bool cancelled = false;
    std::vector<AttemptOutcome> attempts; // when none connected: what happened to each address
};

// Starts TCP connections to `endpoints` at `port` in turn, the next when the ones before have
// failed or have not connected within a moment, and keeps the first that connects; the others
// are closed before anything is sent on them. Gives up at `deadline` or once `cancel_fd` is
// readable.
Connected connect_first(EventLoop& loop, const std::vector<Endpoint>& endpoints, unsigned port,
                        int cancel_fd, Clock::time_point deadline);

// One connection to a server port: the TCP connection, with telnet over it for RFC 2217. It
// reads from the start, so that what a server says before it closes a refused connection
// ("Port already in use") is kept. Destroying it closes the connection, cleanly unless output
// is stuck, within close_limit.
class GensioStream {
  public:
    GensioStream(EventLoop& loop, gensio* tcp);
    ~GensioStream();
    GensioStream(const GensioStream&) = delete;
    GensioStream& operator=(const GensioStream&) = delete;

    // Starts reading the TCP connection as it is (a raw port).
    void start_raw();
    // Puts telnet with RFC 2217 over the TCP connection and opens it, before `deadline`.
    // Returns how the wait ended and, when it is Done, the error that failed the open.
    std::pair<Wait, NetworkError> start_telnet(int cancel_fd, Clock::time_point deadline);
    // Asks the server for `baudrate`, 8 data bits, no parity, 1 stop bit and no flow control,
    // and waits for every answer before `deadline`.
    LineOutcome set_line(long baudrate, int cancel_fd, Clock::time_point deadline);

    ReceivedBytes& received() noexcept { return received_; }
    // Takes the next received byte; false when none waits.
    bool take(char& byte);
    // Drops every received byte not yet taken.
    void discard_received();

    // Hands as much of `bytes` to the connection as it takes now; returns how many. A failure
    // ends receiving with its cause (see received().end()).
    std::size_t write_some(std::string_view bytes);
    // Waits until the connection takes more, or receiving ends.
    Wait wait_writable(Clock::time_point deadline, int cancel_fd);
    // A write ran out of time: asks an RFC 2217 server to drop what it still holds for the
    // device (PURGE-DATA, its transmit buffer), and closes without sending the rest.
    void drop_unsent_output();

    EventLoop& loop() noexcept { return loop_; }

  private:
    // Where the server's answer to a setting goes.
    struct SettingRequest {
        GensioStream* owner = nullptr;
        SettingOutcome* outcome = nullptr;
    };

    void pause_reading_when_full();
    static void on_open(gensio* io, int err, void* self);
    static void on_setting(sergensio* sio, int err, unsigned value, void* request);
    static int on_event(gensio* io, void* self, int event, int err, unsigned char* buf,
                        unsigned long* buflen, const char* const* auxdata);

    EventLoop& loop_;
    gensio* io_;
    bool telnet_ = false;
    ReceivedBytes received_;
    bool reading_ = false;
    bool write_ready_ = false;
    bool output_stuck_ = false;
    bool open_done_ = false;
    int open_error_ = 0;
    LineOutcome line_; // answers may come after set_line gave up: they land here
    std::array<SettingRequest, 5> requests_{};
};

} // namespace rail::detail
