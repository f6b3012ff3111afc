// A connection to a network server port on libgensio: the class behind
// open_network_connection, whose members are spread over the gensio_connection_*.cpp files by
// concern (events and waits, opening, the line settings, the exchange, failures).
#pragma once

#include "connection.h"
#include "gensio_support.h"
#include "host_lookup.h"
#include "link_error.h"
#include "network_address.h"

#include <gensio/gensio.h>
#include <gensio/sergensio.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rail::detail {

using namespace std::chrono_literals;

// The whole open (looking up the host, connecting and, over RFC 2217, setting the line) ends
// within this: a host that does not answer a connection request would keep the caller (a
// window) waiting for the system's two minutes, a server that never answers the settings for
// gensio's own time-outs.
inline constexpr auto connect_limit = 5s;
// A raw port gives no sign that the server took us as its client: ser2net turns a second
// client away by sending a line and closing at once. Before the port counts as open, wait
// this long, plus twice the time the connection took to come up, for such a refusal.
inline constexpr auto refusal_wait = 100ms;
// Closing waits at most this long for the connection to shut down cleanly.
inline constexpr auto close_limit = 1s;
// Bytes received but not yet read are held up to this many; beyond, reading from the network
// pauses until they are read.
inline constexpr std::size_t receive_limit = 4096;
inline constexpr char telnet_iac = '\xFF';

class NetworkConnection;

// Where gensio reports that a close is done. It outlives the connection when the close does
// not end in time: gensio may still report it later, from any wait of the shared event loop.
struct CloseReport {
    gensio_os_funcs* os = nullptr;
    gensio_waiter* waiter = nullptr;
    bool closed = false;
};
extern std::vector<std::unique_ptr<CloseReport>> unfinished_closes;

// The last connection this process closed: the server's addresses and when.
struct LastClose {
    std::vector<Endpoint> endpoints;
    Clock::time_point when{};
};
extern LastClose last_close;

// A setting asked of an RFC 2217 server and its answer.
struct SettingRequest {
    NetworkConnection* owner = nullptr;
    const char* what = ""; // for messages: "8 data bits"
    unsigned wanted = 0;
    unsigned answer = 0;
    int error = 0;
    bool answered = false;
};

// A TCP connection being made to one address of the server. The first to connect is kept.
struct ConnectAttempt {
    NetworkConnection* owner = nullptr; // none once given up: gensio may still report
    Endpoint endpoint;
    gensio* tcp = nullptr;
    int socket = -1; // its descriptor, once started
    Clock::time_point started{};
    bool done = false;
    int error = 0;            // when done: 0 when connected
    std::string system_error; // for a GE_OSERR: the system's text
};

class NetworkConnection final : public Connection {
  public:
    NetworkConnection(const std::string& name, long baudrate, double read_timeout)
        : Connection(name, baudrate, read_timeout), os_(shared_os_funcs()) {}
    ~NetworkConnection() override;

    // Connects to `endpoints` (the server of `address`, each tried, see race_connections) and,
    // over RFC 2217, sets the line, all before `deadline`. Throws OpenError.
    void connect(const NetworkAddress& address, std::vector<Endpoint> endpoints, long baudrate,
                 int cancel_fd, Clock::time_point deadline);
    // When this connection goes to the server port at `endpoints` over the same protocol and
    // is still up: sets the line again for the new baud rate (RFC 2217), takes the new name and
    // read limit and returns true. Throws OpenError when the settings fail.
    bool reopen(const std::string& name, const NetworkAddress& address,
                const std::vector<Endpoint>& endpoints, long baudrate, double read_timeout,
                int cancel_fd, Clock::time_point deadline);
    // True when the failed connect ended because the server closed the connection at once, as
    // ser2net does to a client while the device is held.
    bool turned_away() const noexcept { return turned_away_; }

    void write(std::string_view bytes, std::chrono::duration<double> limit, int cancel_fd) override;
    bool read_byte(char& byte, int cancel_fd) override;
    bool device_gone() override;
    std::size_t bytes_waiting() override;

  private:
    enum class Wait { Done, TimedOut, Cancelled };

    // Runs the event loop until `done` holds, `deadline` passes, or `cancel_fd` is readable.
    // A signal does not end the wait.
    Wait wait_until(const std::function<bool()>& done, std::optional<Clock::time_point> deadline,
                    int cancel_fd);
    Wait run_events(const std::function<bool()>& done, std::optional<Clock::time_point> deadline);
    void watch_cancel(int cancel_fd);
    void stop_watching_cancel();
    // Starts TCP connections to the addresses of the server in turn, the next when the ones
    // before have failed or have not connected within a moment, and returns the first that
    // connects; the others are closed before anything is sent on them. Throws OpenError with
    // what happened to each address when none connects before `deadline`.
    gensio* race_connections(int cancel_fd, Clock::time_point deadline);
    void start_attempt(ConnectAttempt& attempt);
    // Closes every attempt but `kept` (which may be null) and forgets them.
    void drop_attempts(const ConnectAttempt* kept);
    [[noreturn]] void fail_every_address();
    // Sets up the connection on the connected TCP gensio `tcp`: as it is (a raw port) or with
    // telnet over it (RFC 2217), reading from the start.
    void open_protocol(gensio* tcp, int cancel_fd, Clock::time_point deadline);
    void set_line(long baudrate, int cancel_fd, Clock::time_point deadline);
    void run_pending_events();
    void await_refusal(Clock::duration connect_time, int cancel_fd);
    void discard_unsent_output();

    [[noreturn]] void fail_open(OpenError::Reason reason, const std::string& why) const;
    [[noreturn]] void refuse_closed();
    [[noreturn]] void fail_connect(int error);
    // What happened to an attempt, for the message that lists every address.
    std::string attempt_outcome(const ConnectAttempt& attempt) const;
    // True when the server took the connection but has not sent a single byte since.
    bool server_said_nothing() const;
    [[noreturn]] void lost(const char* what) const;
    // gensio's text for `error`; for a system error, the system's text that gensio logged.
    std::string cause_of(int error) const;

    void wake() { gensio_os_funcs_wake(os_, waiter_); }
    void pause_reading_when_full();

    static int on_event(gensio* io, void* self, int event, int err, unsigned char* buf,
                        gensiods* buflen, const char* const* auxdata);
    static void on_open(gensio* io, int err, void* self);
    static void on_attempt_open(gensio* io, int err, void* attempt);
    static void on_close(gensio* io, void* report);
    static void on_setting(sergensio* sio, int err, unsigned value, void* request);
    static void on_cancel_readable(gensio_iod* iod, void* self);
    static void on_cancel_cleared(gensio_iod* iod, void* self);

    gensio_os_funcs* os_;
    gensio_waiter* waiter_ = nullptr;
    bool waiter_in_reports_ = false; // unfinished closes may still wake it: never freed
    gensio* io_ = nullptr;
    int socket_ = -1;                // the TCP socket under io_, when known
    Clock::duration connected_in_{}; // how long the kept attempt took to connect
    std::vector<std::unique_ptr<ConnectAttempt>> attempts_;
    NetworkAddress address_;
    std::vector<Endpoint> endpoints_; // the server's addresses, as looked up
    std::string host_;                // for messages: the host as typed
    std::string opening_;             // the address being opened, for the failures of opening

    bool open_done_ = false;
    int open_error_ = 0;
    bool turned_away_ = false;
    bool established_ = false; // connected and set up: its close counts for a retry

    std::string received_; // bytes received and not yet read, from `read_at_` on
    std::size_t read_at_ = 0;
    bool reading_ = false;
    int receive_error_ = 0; // why receiving ended (the server closed the connection...)
    bool write_ready_ = false;
    bool output_stuck_ = false; // a write ran out of time: what it left may never drain

    std::array<SettingRequest, 5> settings_{};

    gensio_iod* cancel_iod_ = nullptr;
    bool cancelled_ = false;
    bool cancel_cleared_ = false;
};

} // namespace rail::detail
