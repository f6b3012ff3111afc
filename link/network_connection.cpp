// The network side of the link, on libgensio (the library ser2net itself is built on). Only
// this file sees gensio: its serial-control calls change between gensio versions.
//
// gensio is used asynchronously with a waiter of our own, not in its synchronous mode: every
// wait then also watches the cancel descriptor (Ctrl+C in a console), and the RFC 2217
// requests are answered while we wait (in synchronous mode they are not read and time out).
// The process has one gensio event loop (os funcs), shared by every connection; it runs only
// inside our calls, on the caller's thread. Host names are resolved here, so that gensio is
// handed numeric addresses only and nothing typed reaches it as syntax.
#include "network_connection.h"

#include "descriptor_wait.h"
#include "host_lookup.h"
#include "link_error.h"
#include "network_address.h"
#include "stopped_time.h"

#include <gensio/gensio.h>
#include <gensio/gensio_unix.h>
#include <gensio/gensio_utils.h>
#include <gensio/sergensio.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <utility>
#include <vector>

namespace rail::detail {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The whole open (looking up the host, connecting and, over RFC 2217, setting the line) ends
// within this: a host that does not answer a connection request would keep the caller (a
// window) waiting for the system's two minutes, a server that never answers the settings for
// gensio's own time-outs.
constexpr auto connect_limit = 5s;
// A raw port gives no sign that the server took us as its client: ser2net turns a second
// client away by sending a line and closing at once. Before the port counts as open, wait
// this long, plus twice the time the connection took to come up, for such a refusal.
constexpr auto refusal_wait = 100ms;
// Closing waits at most this long for the connection to shut down cleanly.
constexpr auto close_limit = 1s;
// ser2net lets the device of a connection go a few milliseconds after the connection closed,
// and turns new clients of that device away until then. An open that follows a close to the
// same server this closely is tried again when turned away.
constexpr auto release_grace = 500ms;
constexpr auto retry_pause = 20ms;
// Bytes received but not yet read are held up to this many; beyond, reading from the network
// pauses until they are read.
constexpr std::size_t receive_limit = 4096;
constexpr char telnet_iac = '\xFF';

// gensio may write to a socket whose peer has gone without suppressing SIGPIPE, which would
// end the program. Around the gensio calls that can write, SIGPIPE is blocked in this thread,
// and one that gensio raised is taken away again. Nothing is done when the caller blocks it
// already (and then nothing raised meanwhile is taken: it was pending for the caller).
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
        blocked_here_ = sigismember(&previous_, SIGPIPE) == 0;
    }
    ~SigpipeBlock() {
        if (!blocked_here_)
            return;
        // Unblocked before, so nothing was pending then: whatever is pending came from gensio.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec no_wait{0, 0};
            sigtimedwait(&pipe, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t previous_{};
    bool blocked_here_ = false;
};

// The system's text for the error behind gensio's last GE_OSERR on this thread, which gensio
// reports only as "OS error, see logs" and logs as "Unhandled OS error in <where>: <text> (<n>)".
thread_local std::string last_system_error;

extern "C" void keep_system_error(gensio_os_funcs*, gensio_log_levels, const char* format,
                                  va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    const std::string_view logged(text);
    if (logged.rfind("Unhandled OS error", 0) != 0)
        return;
    std::string_view cause = logged.substr(logged.rfind(": ") + 2);
    if (const std::size_t number = cause.rfind(" ("); number != std::string_view::npos)
        cause = cause.substr(0, number);
    last_system_error = cause;
}

// The process's one gensio event loop. libgensio 2.6 keeps the first os funcs it is given in
// process-wide state and calls through them on every later allocation, so they are made on
// first use and kept until the process ends.
gensio_os_funcs* shared_os_funcs() {
    static gensio_os_funcs* const os = [] {
        gensio_os_funcs* made = nullptr;
        if (gensio_unix_funcs_alloc(nullptr, 0, &made) != 0)
            return static_cast<gensio_os_funcs*>(nullptr);
        gensio_os_funcs_set_vlog(made, keep_system_error);
        gensio_set_log_mask(gensio_get_log_mask() | 1U << GENSIO_LOG_INFO);
        return made;
    }();
    return os;
}

// The last connection this process closed: the server's addresses and when.
struct LastClose {
    std::vector<Endpoint> endpoints;
    Clock::time_point when{};
};
LastClose last_close;

bool same_host(const std::vector<Endpoint>& a, const std::vector<Endpoint>& b) {
    const auto without_port = [](std::vector<Endpoint> list) {
        for (Endpoint& endpoint : list) {
            if (endpoint.family() == AF_INET)
                reinterpret_cast<sockaddr_in*>(&endpoint.address)->sin_port = 0;
            else
                reinterpret_cast<sockaddr_in6*>(&endpoint.address)->sin6_port = 0;
        }
        return list;
    };
    return share_an_endpoint(without_port(a), without_port(b));
}

gensio_time to_gensio_time(Clock::duration left) {
    if (left < Clock::duration::zero())
        left = Clock::duration::zero();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs);
    return {secs.count(), static_cast<int32_t>(nsecs.count())};
}

std::string error_text(int error) {
    return gensio_err_to_str(error);
}

// What a server said before it closed the connection, fit to quote: printable ASCII only,
// white space at both ends removed, at most 200 characters.
std::string quotable(const std::string& said) {
    std::string text;
    for (const char c : said) {
        if (text.size() == 200)
            break;
        if (c >= 0x20 && c < 0x7F)
            text += c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

class NetworkConnection;

// Where gensio reports that a close is done. It outlives the connection when the close does
// not end in time: gensio may still report it later, from any wait of the shared event loop.
struct CloseReport {
    gensio_os_funcs* os = nullptr;
    gensio_waiter* waiter = nullptr;
    bool closed = false;
};
std::vector<std::unique_ptr<CloseReport>> unfinished_closes;

// A setting asked of an RFC 2217 server and its answer.
struct SettingRequest {
    NetworkConnection* owner = nullptr;
    const char* what = ""; // for messages: "8 data bits"
    unsigned wanted = 0;
    unsigned answer = 0;
    int error = 0;
    bool answered = false;
};

class NetworkConnection final : public Connection {
  public:
    NetworkConnection(const std::string& name, long baudrate, double read_timeout)
        : Connection(name, baudrate, read_timeout), os_(shared_os_funcs()) {}
    ~NetworkConnection() override;

    // Connects to `endpoints` (the server of `address`, tried in turn) and, over RFC 2217, sets
    // the line, all before `deadline`. Throws OpenError.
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
    void create_gensio(const std::vector<Endpoint>& endpoints, unsigned port);
    void set_line(long baudrate, int cancel_fd, Clock::time_point deadline);
    void run_pending_events();
    void await_refusal(Clock::duration connect_time, int cancel_fd);
    void discard_unsent_output();

    [[noreturn]] void fail_open(OpenError::Reason reason, const std::string& why) const;
    [[noreturn]] void refuse_closed();
    [[noreturn]] void fail_connect(int error);
    [[noreturn]] void lost(const char* what) const;
    // gensio's text for `error`; for a system error, the system's text that gensio logged.
    std::string cause_of(int error) const;

    void wake() { gensio_os_funcs_wake(os_, waiter_); }
    void pause_reading_when_full();

    static int on_event(gensio* io, void* self, int event, int err, unsigned char* buf,
                        gensiods* buflen, const char* const* auxdata);
    static void on_open(gensio* io, int err, void* self);
    static void on_close(gensio* io, void* report);
    static void on_setting(sergensio* sio, int err, unsigned value, void* request);
    static void on_cancel_readable(gensio_iod* iod, void* self);
    static void on_cancel_cleared(gensio_iod* iod, void* self);

    gensio_os_funcs* os_;
    gensio_waiter* waiter_ = nullptr;
    gensio* io_ = nullptr;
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

// ---- event callbacks (run inside our waits) ------------------------------------------------

int NetworkConnection::on_event(gensio* io, void* self_data, int event, int err, unsigned char* buf,
                                gensiods* buflen, const char* const*) {
    auto* self = static_cast<NetworkConnection*>(self_data);
    switch (event) {
    case GENSIO_EVENT_READ:
        if (err != 0) {
            self->receive_error_ = err;
            gensio_set_read_callback_enable(io, false);
            self->reading_ = false;
        } else {
            // Everything is taken; read_byte hands it out one byte at a time.
            self->received_.append(reinterpret_cast<const char*>(buf), *buflen);
            self->pause_reading_when_full();
        }
        self->wake();
        return 0;
    case GENSIO_EVENT_WRITE_READY:
        self->write_ready_ = true;
        gensio_set_write_callback_enable(io, false);
        self->wake();
        return 0;
    default:
        return GE_NOTSUP; // modem and line state reports of the server: not needed
    }
}

void NetworkConnection::on_open(gensio*, int err, void* self_data) {
    auto* self = static_cast<NetworkConnection*>(self_data);
    self->open_done_ = true;
    self->open_error_ = err;
    self->wake();
}

void NetworkConnection::on_close(gensio*, void* report_data) {
    auto* report = static_cast<CloseReport*>(report_data);
    report->closed = true;
    gensio_os_funcs_wake(report->os, report->waiter);
}

void NetworkConnection::on_setting(sergensio*, int err, unsigned value, void* request_data) {
    auto* request = static_cast<SettingRequest*>(request_data);
    request->error = err;
    request->answer = value;
    request->answered = true;
    request->owner->wake();
}

void NetworkConnection::on_cancel_readable(gensio_iod* iod, void* self_data) {
    auto* self = static_cast<NetworkConnection*>(self_data);
    self->cancelled_ = true;
    // Level-triggered: stay quiet until the next wait looks again.
    self->os_->set_read_handler(iod, false);
    self->wake();
}

void NetworkConnection::on_cancel_cleared(gensio_iod*, void* self_data) {
    auto* self = static_cast<NetworkConnection*>(self_data);
    self->cancel_cleared_ = true;
    self->wake();
}

// ---- waiting --------------------------------------------------------------------------------

NetworkConnection::Wait NetworkConnection::wait_until(const std::function<bool()>& done,
                                                      std::optional<Clock::time_point> deadline,
                                                      int cancel_fd) {
    // The cancel descriptor is watched during the wait only: the caller may close it later.
    watch_cancel(cancel_fd);
    const Wait outcome = run_events(done, deadline);
    stop_watching_cancel();
    return outcome;
}

NetworkConnection::Wait NetworkConnection::run_events(const std::function<bool()>& done,
                                                      std::optional<Clock::time_point> deadline) {
    const auto stopped_before = stopped_time(); // a reported stop moves the deadline on
    for (;;) {
        if (done())
            return Wait::Done;
        if (cancelled_)
            return Wait::Cancelled;
        gensio_time left{};
        gensio_time* limit = nullptr;
        if (deadline) {
            const auto now = Clock::now();
            const auto end = *deadline + (stopped_time() - stopped_before);
            if (now >= end)
                return Wait::TimedOut;
            left = to_gensio_time(end - now);
            limit = &left;
        }
        // A signal (Ctrl+Z and `fg`, a resized terminal) ends this call early with
        // GE_INTERRUPTED; the loop looks again with the time that is left. When a stop that the
        // program did not report used up that time, the wait ends without taking what arrived
        // meanwhile: a whole answer is then read by the next exchange, rather than its first
        // byte by this one. Ctrl+C reaches us through the cancel descriptor.
        gensio_os_funcs_wait_intr(os_, waiter_, 1, limit);
    }
}

void NetworkConnection::watch_cancel(int cancel_fd) {
    cancelled_ = false;
    if (cancel_fd < 0 || os_->add_iod(os_, GENSIO_IOD_PIPE, cancel_fd, &cancel_iod_) != 0)
        return;
    if (os_->set_fd_handlers(cancel_iod_, this, on_cancel_readable, nullptr, nullptr,
                             on_cancel_cleared) != 0) {
        os_->release_iod(std::exchange(cancel_iod_, nullptr));
        return;
    }
    os_->set_read_handler(cancel_iod_, true);
}

void NetworkConnection::stop_watching_cancel() {
    if (cancel_iod_ == nullptr)
        return;
    cancel_cleared_ = false;
    cancelled_ = false; // the outcome of the wait is taken; now wait for the clearing only
    os_->clear_fd_handlers(cancel_iod_);
    if (run_events([this] { return cancel_cleared_; }, std::nullopt) == Wait::Done)
        os_->release_iod(cancel_iod_); // the descriptor itself stays open: it is the caller's
    cancel_iod_ = nullptr;
}

void NetworkConnection::pause_reading_when_full() {
    const bool full = received_.size() - read_at_ >= receive_limit;
    if (full == reading_) {
        reading_ = !full;
        gensio_set_read_callback_enable(io_, reading_);
    }
}

// ---- failures -------------------------------------------------------------------------------

void NetworkConnection::fail_open(OpenError::Reason reason, const std::string& why) const {
    throw OpenError(reason, "Cannot open " + shown_name(opening_) + ": " + why);
}

std::string NetworkConnection::cause_of(int error) const {
    if (error == GE_OSERR && !last_system_error.empty())
        return last_system_error;
    return error_text(error);
}

void NetworkConnection::refuse_closed() {
    turned_away_ = true;
    const std::string said = quotable(received_.substr(read_at_));
    if (said.find("in use") != std::string::npos)
        fail_open(OpenError::Reason::Busy,
                  "the server turned this client away (\"" + said +
                      "\"). ser2net serves a port to one client at a time and another client "
                      "holds it: close that connection and try again.");
    if (!said.empty())
        fail_open(OpenError::Reason::Other,
                  "the server closed the connection at once, saying \"" + said +
                      "\". Check the device and ser2net's configuration on " + host_ + ".");
    // Closed before it said anything we could read (over telnet, while the options were
    // still being agreed): either cause is possible.
    fail_open(OpenError::Reason::Other,
              "the server closed the connection at once. ser2net does so when another client "
              "holds the port (it serves one client at a time) or when it cannot open the "
              "device on " +
                  host_ + ": close the other connection or check the device, and try again.");
}

void NetworkConnection::fail_connect(int error) {
    switch (error) {
    case GE_REMCLOSE:
        refuse_closed();
    case GE_CONNREFUSE:
        fail_open(OpenError::Reason::Refused, "the connection to " + host_ + " port " +
                                                  std::to_string(address_.port) +
                                                  " was refused. Is ser2net running on " + host_ +
                                                  " and listening on that port?");
    case GE_HOSTDOWN:
    case GE_TIMEDOUT:
    case GE_OSERR:
        fail_open(OpenError::Reason::Unreachable,
                  host_ + " cannot be reached (" + cause_of(error) +
                      "). Check that the machine is on and the network between.");
    default:
        fail_open(OpenError::Reason::Other, cause_of(error) + ".");
    }
}

void NetworkConnection::lost(const char* what) const {
    const std::string cause = receive_error_ == GE_REMCLOSE || receive_error_ == 0
                                  ? "the server closed it"
                                  : "the connection failed (" + cause_of(receive_error_) + ")";
    throw DeviceGoneError("Lost the connection to " + name() + " while " + what + ": " + cause +
                          ". ser2net may have stopped or lost the device on " + host_ +
                          ", or the network failed. Check them and reconnect.");
}

// ---- opening --------------------------------------------------------------------------------

void NetworkConnection::create_gensio(const std::vector<Endpoint>& endpoints, unsigned port) {
    gensio_addr* all = nullptr;
    for (const Endpoint& endpoint : endpoints) {
        gensio_addr* one = nullptr;
        const int error =
            endpoint.family() == AF_INET
                ? gensio_addr_create(
                      os_, GENSIO_NETTYPE_IPV4,
                      &reinterpret_cast<const sockaddr_in*>(&endpoint.address)->sin_addr,
                      sizeof(in_addr), port, &one)
                : gensio_addr_create(os_, GENSIO_NETTYPE_IPV6, &endpoint.address,
                                     sizeof(sockaddr_in6), port, &one);
        if (error != 0) {
            if (all != nullptr)
                gensio_addr_free(all);
            fail_open(OpenError::Reason::Other, cause_of(error) + ".");
        }
        if (all == nullptr) {
            all = one;
            continue;
        }
        gensio_addr* both = gensio_addr_cat(all, one);
        gensio_addr_free(all);
        gensio_addr_free(one);
        all = both;
        if (all == nullptr)
            fail_open(OpenError::Reason::Other, "out of memory for the network connection.");
    }

    gensio* tcp = nullptr;
    const int error = gensio_terminal_alloc("tcp", all, nullptr, os_, on_event, this, &tcp);
    gensio_addr_free(all);
    if (error != 0)
        fail_open(OpenError::Reason::Other, cause_of(error) + ".");
    if (address_.protocol == NetworkAddress::Protocol::Raw) {
        io_ = tcp;
        return;
    }
    const char* const telnet_options[] = {"rfc2217", nullptr};
    if (const int telnet_error =
            gensio_filter_alloc("telnet", tcp, telnet_options, os_, on_event, this, &io_);
        telnet_error != 0) {
        io_ = nullptr;
        gensio_free(tcp);
        fail_open(OpenError::Reason::Other, cause_of(telnet_error) + ".");
    }
}

void NetworkConnection::connect(const NetworkAddress& address, std::vector<Endpoint> endpoints,
                                long baudrate, int cancel_fd, Clock::time_point deadline) {
    address_ = address;
    endpoints_ = std::move(endpoints);
    host_ = address.host;
    opening_ = name();
    if (os_ == nullptr)
        fail_open(OpenError::Reason::Other, "cannot start gensio's event loop (out of memory?).");
    waiter_ = gensio_os_funcs_alloc_waiter(os_);
    if (waiter_ == nullptr)
        fail_open(OpenError::Reason::Other, "out of memory for the network connection.");
    create_gensio(endpoints_, address.port);

    const auto start = Clock::now();
    // Reading from the start: what a server says before it closes a connection it refuses
    // ("Port already in use") is the best explanation there is.
    reading_ = true;
    gensio_set_read_callback_enable(io_, true);
    last_system_error.clear();
    if (const int error = gensio_open(io_, on_open, this); error != 0)
        fail_connect(error); // failed at once (no route to the host...)
    const Wait wait = wait_until([this] { return open_done_; }, deadline, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while connecting.");
    if (wait == Wait::TimedOut)
        fail_open(OpenError::Reason::Unreachable,
                  "no answer from " + host_ + " within " +
                      std::to_string(std::chrono::seconds(connect_limit).count()) +
                      " s. Check that the machine is on and reachable, and that no firewall "
                      "blocks port " +
                      std::to_string(address.port) + ".");
    if (open_error_ != 0)
        fail_connect(open_error_);
    const auto connect_time = Clock::now() - start;
    gensio_set_read_callback_enable(io_, true); // the open has set it back to off

    if (address.protocol == NetworkAddress::Protocol::Rfc2217)
        set_line(baudrate, cancel_fd, deadline);
    else
        await_refusal(connect_time, cancel_fd);
    established_ = true;
}

bool NetworkConnection::reopen(const std::string& name, const NetworkAddress& address,
                               const std::vector<Endpoint>& endpoints, long baudrate,
                               double read_timeout, int cancel_fd, Clock::time_point deadline) {
    if (address.protocol != address_.protocol || !share_an_endpoint(endpoints, endpoints_))
        return false;
    SigpipeBlock block;
    run_pending_events(); // a server that went away meanwhile has closed the connection
    if (receive_error_ != 0)
        return false; // a new connection takes its place
    opening_ = name;
    if (address.protocol == NetworkAddress::Protocol::Rfc2217)
        set_line(baudrate, cancel_fd, deadline);
    reopened_as(name, baudrate, read_timeout);
    host_ = address.host;
    return true;
}

void NetworkConnection::run_pending_events() {
    for (int round = 0; round < 16; ++round) {
        gensio_time no_wait{0, 0};
        if (gensio_os_funcs_service(os_, &no_wait) != 0)
            return; // nothing (more) to do
    }
}

void NetworkConnection::set_line(long baudrate, int cancel_fd, Clock::time_point deadline) {
    sergensio* serial = gensio_to_sergensio(io_);
    if (serial == nullptr)
        fail_open(OpenError::Reason::Other, "the connection offers no serial-port control.");
    settings_ = {SettingRequest{this, "the baud rate", static_cast<unsigned>(baudrate)},
                 SettingRequest{this, "8 data bits", 8},
                 SettingRequest{this, "no parity", SERGENSIO_PARITY_NONE},
                 SettingRequest{this, "1 stop bit", 1},
                 SettingRequest{this, "no flow control", SERGENSIO_FLOWCONTROL_NONE}};
    using Request = int (*)(sergensio*, unsigned, sergensio_done, void*);
    const Request requests[] = {sergensio_baud, sergensio_datasize, sergensio_parity,
                                sergensio_stopbits, sergensio_flowcontrol};
    // All five go out at once; the server answers each with the value it set.
    for (std::size_t i = 0; i < settings_.size(); ++i) {
        if (const int error = requests[i](serial, settings_[i].wanted, on_setting, &settings_[i]);
            error != 0) {
            settings_[i].error = error;
            settings_[i].answered = true;
        }
    }
    const auto all_answered = [this] {
        for (const SettingRequest& request : settings_)
            if (!request.answered)
                return false;
        return true;
    };
    const Wait wait =
        wait_until([&] { return all_answered() || receive_error_ != 0; }, deadline, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while setting up the line.");
    if (receive_error_ != 0)
        refuse_closed();

    const std::string raw_address = "tcp://" +
                                    (address_.ipv6 ? "[" + address_.host + "]" : address_.host) +
                                    ":" + std::to_string(address_.port);
    const std::string advice = "Is it an RFC 2217 port, such as ser2net's telnet(rfc2217) "
                               "accepter? For a raw TCP port type " +
                               raw_address + ".";
    if (wait == Wait::TimedOut)
        fail_open(OpenError::Reason::WrongProtocol,
                  "the server did not answer the serial-port settings within " +
                      std::to_string(std::chrono::seconds(connect_limit).count()) + " s. " +
                      advice);
    for (const SettingRequest& request : settings_) {
        if (request.error != 0)
            fail_open(OpenError::Reason::WrongProtocol,
                      "the server did not take the serial-port settings (" +
                          cause_of(request.error) + "). " + advice);
    }
    const SettingRequest& baud = settings_[0];
    if (baud.answer != baud.wanted)
        fail_open(OpenError::Reason::BadBaudRate,
                  "the server refused " + std::to_string(baud.wanted) + " baud (it set " +
                      std::to_string(baud.answer) + "). Choose a baud rate that the device on " +
                      host_ + " takes.");
    for (const SettingRequest& request : settings_) {
        if (request.answer != request.wanted)
            fail_open(OpenError::Reason::Other,
                      std::string("the server refused ") + request.what + " (it answered " +
                          std::to_string(request.answer) +
                          "). Check the serial device and ser2net on " + host_ + ".");
    }
}

void NetworkConnection::await_refusal(Clock::duration connect_time, int cancel_fd) {
    const auto deadline = Clock::now() + refusal_wait + 2 * connect_time;
    const auto refused_or_telnet = [this] {
        return receive_error_ != 0 ||
               (received_.size() > read_at_ && received_[read_at_] == telnet_iac);
    };
    const Wait wait = wait_until(refused_or_telnet, deadline, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while connecting.");
    if (receive_error_ != 0)
        refuse_closed();
    if (wait == Wait::Done)
        fail_open(OpenError::Reason::WrongProtocol,
                  "the server speaks telnet on this port. For ser2net's telnet(rfc2217) "
                  "accepter type rfc2217:// instead of tcp://.");
}

NetworkConnection::~NetworkConnection() {
    if (io_ != nullptr) {
        SigpipeBlock block;
        // A connection being opened is closed as well; gensio then reports the open first.
        // Output that a server stopped taking would hold a clean close up for ever: then the
        // connection is dropped as it is, without sending the rest.
        auto report = std::make_unique<CloseReport>(CloseReport{os_, waiter_});
        bool closed_cleanly = false;
        if (!output_stuck_ && gensio_close(io_, on_close, report.get()) == 0) {
            closed_cleanly = run_events([&report] { return report->closed; },
                                        Clock::now() + close_limit) == Wait::Done;
            if (!closed_cleanly) {
                unfinished_closes.push_back(std::move(report));
                waiter_ = nullptr; // kept for the report
            }
        }
        if (!closed_cleanly)
            gensio_disable(io_);
        gensio_free(io_);
        if (established_) {
            last_close.endpoints = endpoints_;
            last_close.when = Clock::now();
        }
    }
    if (waiter_ != nullptr)
        gensio_os_funcs_free_waiter(os_, waiter_);
}

// ---- the exchange ---------------------------------------------------------------------------

void NetworkConnection::discard_unsent_output() {
    // Over RFC 2217 the server is asked to drop what it still holds for the device (PURGE-DATA
    // 2, its transmit buffer; never what it received from the device). A raw port has no such
    // request: what it took goes to the device.
    if (address_.protocol != NetworkAddress::Protocol::Rfc2217)
        return;
    if (sergensio* serial = gensio_to_sergensio(io_); serial != nullptr)
        sergensio_flush(serial, SERGENSIO_FLUSH_XMIT_BUFFER);
}

void NetworkConnection::write(std::string_view bytes, std::chrono::duration<double> limit,
                              int cancel_fd) {
    SigpipeBlock block;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    while (!bytes.empty()) {
        if (receive_error_ != 0)
            lost("writing");
        gensiods written = 0;
        if (const int error = gensio_write(io_, &written, bytes.data(), bytes.size(), nullptr);
            error != 0) {
            receive_error_ = error;
            lost("writing");
        }
        bytes.remove_prefix(written);
        if (bytes.empty()) {
            // Filters such as telnet send from the event loop: let them hand the bytes to the
            // system now, even when the answer is already here and no wait follows.
            run_pending_events();
            break;
        }
        // The server does not take more now: wait until it does.
        write_ready_ = false;
        gensio_set_write_callback_enable(io_, true);
        const Wait wait =
            wait_until([this] { return write_ready_ || receive_error_ != 0; }, deadline, cancel_fd);
        if (wait == Wait::Done)
            continue;
        gensio_set_write_callback_enable(io_, false);
        output_stuck_ = true;
        discard_unsent_output();
        if (wait == Wait::Cancelled)
            throw_interrupted();
        throw_write_timeout("The server at " + name(), limit,
                            "Check ser2net and the device on " + host_ + ", then reconnect.");
    }
}

bool NetworkConnection::read_byte(char& byte, int cancel_fd) {
    if (received_.size() == read_at_ && receive_error_ == 0) {
        SigpipeBlock block; // the event loop may answer the server (telnet)
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(read_timeout()));
        const Wait wait =
            wait_until([this] { return received_.size() > read_at_ || receive_error_ != 0; },
                       deadline, cancel_fd);
        if (wait == Wait::Cancelled)
            throw_interrupted();
    }
    if (received_.size() > read_at_) {
        byte = received_[read_at_++];
        if (read_at_ == received_.size() || read_at_ >= receive_limit) {
            received_.erase(0, read_at_); // keeps the buffer bounded under a steady stream
            read_at_ = 0;
        }
        if (!reading_ && receive_error_ == 0)
            pause_reading_when_full(); // resumes once enough was read
        return true;
    }
    if (receive_error_ != 0)
        lost("reading");
    return false;
}

bool NetworkConnection::device_gone() {
    SigpipeBlock block;
    run_pending_events();       // takes what arrived into the buffer, and learns of a close
    return receive_error_ != 0; // a closed connection; what it delivered stays readable
}

std::size_t NetworkConnection::bytes_waiting() {
    SigpipeBlock block;
    run_pending_events();
    return received_.size() - read_at_;
}

// How a failed open ended: turned away by a server that this program closed a connection to
// a moment before, which may still be letting the device go.
bool may_still_be_releasing(const NetworkConnection& attempt, const std::vector<Endpoint>& server) {
    return attempt.turned_away() && !last_close.endpoints.empty() &&
           Clock::now() < last_close.when + release_grace &&
           same_host(server, last_close.endpoints);
}

// Looks up the host of `address` before `deadline`. Throws OpenError.
std::vector<Endpoint> look_up(const std::string& opening, const NetworkAddress& address,
                              int cancel_fd, Clock::time_point deadline) {
    const LookupResult found =
        look_up_host(address.host, address.ipv6, address.port, deadline, cancel_fd);
    const std::string where = "Cannot open " + shown_name(opening) + ": ";
    switch (found.outcome) {
    case LookupResult::Outcome::Found:
        return found.endpoints;
    case LookupResult::Outcome::Cancelled:
        throw OpenError(OpenError::Reason::Interrupted,
                        where + "interrupted while looking up host \"" + address.host + "\".");
    case LookupResult::Outcome::TimedOut:
        throw OpenError(OpenError::Reason::Unreachable,
                        where + "the lookup of host \"" + address.host + "\" did not end within " +
                            std::to_string(std::chrono::seconds(connect_limit).count()) +
                            " s. Check the network and its name server, or type the machine's "
                            "IP address.");
    case LookupResult::Outcome::Failed:
        break;
    }
    switch (found.error) {
    case EAI_AGAIN:
    case EAI_SYSTEM:
        throw OpenError(OpenError::Reason::Unreachable,
                        where + "cannot look up host \"" + address.host + "\" (" +
                            gai_strerror(found.error) +
                            "). Check the network, or type the machine's IP address.");
    default:
        throw OpenError(OpenError::Reason::HostNotFound,
                        where + "host \"" + address.host +
                            "\" not found. Check the name (or type the machine's IP address) "
                            "and the network.");
    }
}

} // namespace

std::unique_ptr<Connection> open_network_connection(const std::string& address, long baudrate,
                                                    double read_timeout, int cancel_fd,
                                                    Connection* held) {
    const NetworkAddress parsed = parse_network_address(address);
    const auto deadline = Clock::now() + connect_limit;
    const std::vector<Endpoint> endpoints = look_up(address, parsed, cancel_fd, deadline);
    if (auto* network = dynamic_cast<NetworkConnection*>(held);
        network != nullptr &&
        network->reopen(address, parsed, endpoints, baudrate, read_timeout, cancel_fd, deadline))
        return nullptr;
    for (;;) {
        auto connection = std::make_unique<NetworkConnection>(address, baudrate, read_timeout);
        try {
            SigpipeBlock block;
            connection->connect(parsed, endpoints, baudrate, cancel_fd, deadline);
            return connection;
        } catch (const OpenError&) {
            if (!may_still_be_releasing(*connection, endpoints))
                throw;
        }
        connection.reset();
        const auto pause = std::min(Clock::now() + retry_pause, deadline);
        if (wait_for_descriptor(cancel_fd, POLLIN, -1, pause).kind == WaitOutcome::Kind::Ready)
            throw OpenError(OpenError::Reason::Interrupted, "Cannot open " + shown_name(address) +
                                                                ": interrupted while connecting.");
    }
}

} // namespace rail::detail
