// The network side of the link, on libgensio (the library ser2net itself is built on). Only
// this file sees gensio: its serial-control calls change between gensio versions.
//
// gensio is used asynchronously with a waiter of our own, not in its synchronous mode: every
// wait then also watches the cancel descriptor (Ctrl+C in a console), and the RFC 2217
// requests are answered while we wait (in synchronous mode they are not read and time out).
// Each connection has its own event loop (os funcs); it runs only inside our calls, on the
// caller's thread.
#include "network_connection.h"

#include "link_error.h"
#include "network_address.h"

#include <gensio/gensio.h>
#include <gensio/gensio_unix.h>
#include <gensio/sergensio.h>

#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <pthread.h>
#include <utility>

namespace rail::detail {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A host that does not answer a connection request would keep the caller (a window) waiting
// for the system's two minutes.
constexpr auto connect_limit = 5s;
// A raw port gives no sign that the server took us as its client: ser2net turns a second
// client away by sending a line and closing at once. Before the port counts as open, wait
// this long, plus twice the time the connection took to come up, for such a refusal.
constexpr auto refusal_wait = 100ms;
// Closing waits at most this long for the connection to shut down cleanly.
constexpr auto close_limit = 1s;
// Bytes received but not yet read are held up to this many; beyond, reading from the network
// pauses until they are read.
constexpr std::size_t receive_limit = 4096;
constexpr char telnet_iac = '\xFF';

// gensio may write to a socket whose peer has gone without suppressing SIGPIPE, which would
// end the program. While gensio works, SIGPIPE is blocked in this thread, and one that gensio
// raised is taken away again.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        was_pending_ = pending();
    }
    ~SigpipeBlock() {
        if (!was_pending_ && pending()) {
            const timespec no_wait{0, 0};
            sigtimedwait(&pipe_, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    bool pending() const {
        sigset_t set;
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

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
        : Connection(name, baudrate, read_timeout) {}
    ~NetworkConnection() override;

    // Connects and, over RFC 2217, sets the line. Throws OpenError.
    void connect(const NetworkAddress& address, long baudrate, int cancel_fd);
    // When this connection goes to the server port of `address` and is still up: sets the
    // line again for the new baud rate (RFC 2217), takes the new name and read limit and
    // returns true. Throws OpenError when the settings fail.
    bool reopen(const std::string& name, const NetworkAddress& address, long baudrate,
                double read_timeout, int cancel_fd);

    void write(std::string_view bytes, std::chrono::duration<double> limit, int cancel_fd) override;
    bool read_byte(char& byte, int cancel_fd) override;
    bool device_gone() override;
    std::size_t bytes_waiting() override;

  private:
    enum class Wait { Done, TimedOut, Cancelled };

    // Runs the event loop until `done` holds, `deadline` passes, or the wait is cancelled
    // (`cancel_fd` readable or, when `interruptible`, a signal).
    Wait wait_until(const std::function<bool()>& done, std::optional<Clock::time_point> deadline,
                    int cancel_fd, bool interruptible = true);
    Wait run_events(const std::function<bool()>& done, std::optional<Clock::time_point> deadline,
                    bool interruptible);
    void watch_cancel(int cancel_fd);
    void stop_watching_cancel();
    void set_line(long baudrate, int cancel_fd);
    void run_pending_events();
    void await_refusal(Clock::duration connect_time, int cancel_fd);

    [[noreturn]] void fail_open(OpenError::Reason reason, const std::string& why) const;
    [[noreturn]] void refuse_closed() const;
    [[noreturn]] void lost(const char* what) const;

    void wake() { gensio_os_funcs_wake(os_, waiter_); }
    void pause_reading_when_full();

    static int on_event(gensio* io, void* self, int event, int err, unsigned char* buf,
                        gensiods* buflen, const char* const* auxdata);
    static void on_open(gensio* io, int err, void* self);
    static void on_close(gensio* io, void* self);
    static void on_setting(sergensio* sio, int err, unsigned value, void* request);
    static void on_cancel_readable(gensio_iod* iod, void* self);
    static void on_cancel_cleared(gensio_iod* iod, void* self);

    gensio_os_funcs* os_ = nullptr;
    gensio_waiter* waiter_ = nullptr;
    gensio* io_ = nullptr;
    NetworkAddress address_;
    std::string host_;    // for messages: the host as typed
    std::string opening_; // the address being opened, for the failures of opening

    bool open_done_ = false;
    int open_error_ = 0;
    bool closed_ = false;

    std::string received_; // bytes received and not yet read, from `read_at_` on
    std::size_t read_at_ = 0;
    bool reading_ = false;
    int receive_error_ = 0; // why receiving ended (the server closed the connection...)
    bool write_ready_ = false;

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

void NetworkConnection::on_close(gensio*, void* self_data) {
    auto* self = static_cast<NetworkConnection*>(self_data);
    self->closed_ = true;
    self->wake();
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
                                                      int cancel_fd, bool interruptible) {
    // The cancel descriptor is watched during the wait only: the caller may close it later.
    watch_cancel(cancel_fd);
    const Wait outcome = run_events(done, deadline, interruptible);
    stop_watching_cancel();
    return outcome;
}

NetworkConnection::Wait NetworkConnection::run_events(const std::function<bool()>& done,
                                                      std::optional<Clock::time_point> deadline,
                                                      bool interruptible) {
    for (;;) {
        if (done())
            return Wait::Done;
        if (cancelled_)
            return Wait::Cancelled;
        gensio_time left{};
        gensio_time* limit = nullptr;
        if (deadline) {
            const auto now = Clock::now();
            if (now >= *deadline)
                return Wait::TimedOut;
            left = to_gensio_time(*deadline - now);
            limit = &left;
        }
        const int result = interruptible ? gensio_os_funcs_wait_intr(os_, waiter_, 1, limit)
                                         : gensio_os_funcs_wait(os_, waiter_, 1, limit);
        if (result == GE_INTERRUPTED)
            return Wait::Cancelled;
        // Woken by an event, or the time is up: look again.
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
    if (run_events([this] { return cancel_cleared_; }, std::nullopt, false) == Wait::Done)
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
    throw OpenError(reason, "Cannot open " + opening_ + ": " + why);
}

void NetworkConnection::refuse_closed() const {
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

void NetworkConnection::lost(const char* what) const {
    const std::string cause = receive_error_ == GE_REMCLOSE || receive_error_ == 0
                                  ? "the server closed it"
                                  : "the connection failed (" + error_text(receive_error_) + ")";
    throw DeviceGoneError("Lost the connection to " + name() + " while " + what + ": " + cause +
                          ". ser2net may have stopped or lost the device on " + host_ +
                          ", or the network failed. Check them and reconnect.");
}

// ---- opening --------------------------------------------------------------------------------

void NetworkConnection::connect(const NetworkAddress& address, long baudrate, int cancel_fd) {
    address_ = address;
    host_ = address.host;
    opening_ = name();
    if (gensio_unix_funcs_alloc(nullptr, 0, &os_) != 0 || os_ == nullptr)
        fail_open(OpenError::Reason::Other, "out of memory for the network connection.");
    waiter_ = gensio_os_funcs_alloc_waiter(os_);
    if (waiter_ == nullptr)
        fail_open(OpenError::Reason::Other, "out of memory for the network connection.");

    // Built from the checked parts only, so nothing typed reaches gensio as syntax.
    std::string spec =
        address.protocol == NetworkAddress::Protocol::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,";
    spec += (address.ipv6 ? "ipv6," : "") + address.host + "," + std::to_string(address.port);

    if (const int error = str_to_gensio(spec.c_str(), os_, on_event, this, &io_); error != 0) {
        io_ = nullptr;
        switch (error) {
        case GE_NAME_ERROR:
        case GE_UNKNOWN_NAME_ERROR:
        case GE_NAME_INVALID:
        case GE_NOTFOUND:
            fail_open(OpenError::Reason::HostNotFound,
                      "host \"" + host_ +
                          "\" not found. Check the name (or type the machine's IP address) "
                          "and the network.");
        case GE_NAME_SERVER_FAILURE:
        case GE_NAME_NET_NOT_UP:
            fail_open(OpenError::Reason::Unreachable,
                      "cannot look up host \"" + host_ + "\" (" + error_text(error) +
                          "). Check the network, or type the machine's IP address.");
        default:
            fail_open(OpenError::Reason::Other, error_text(error) + ".");
        }
    }

    const auto start = Clock::now();
    // Reading from the start: what a server says before it closes a connection it refuses
    // ("Port already in use") is the best explanation there is.
    reading_ = true;
    gensio_set_read_callback_enable(io_, true);
    if (const int error = gensio_open(io_, on_open, this); error != 0)
        fail_open(OpenError::Reason::Other, error_text(error) + ".");
    const Wait wait = wait_until([this] { return open_done_; }, start + connect_limit, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while connecting.");
    if (wait == Wait::TimedOut)
        fail_open(OpenError::Reason::Unreachable,
                  "no answer from " + host_ + " within " +
                      std::to_string(std::chrono::seconds(connect_limit).count()) +
                      " s. Check that the machine is on and reachable, and that no firewall "
                      "blocks port " +
                      std::to_string(address.port) + ".");
    switch (open_error_) {
    case 0:
        break;
    case GE_REMCLOSE:
        refuse_closed();
    case GE_CONNREFUSE:
        fail_open(OpenError::Reason::Refused, "the connection to " + host_ + " port " +
                                                  std::to_string(address.port) +
                                                  " was refused. Is ser2net running on " + host_ +
                                                  " and listening on that port?");
    case GE_HOSTDOWN:
    case GE_TIMEDOUT:
    case GE_OSERR:
        fail_open(OpenError::Reason::Unreachable,
                  host_ + " cannot be reached (" + error_text(open_error_) +
                      "). Check that the machine is on and the network between.");
    default:
        fail_open(OpenError::Reason::Other, error_text(open_error_) + ".");
    }
    const auto connect_time = Clock::now() - start;
    gensio_set_read_callback_enable(io_, true); // the open has set it back to off

    if (address.protocol == NetworkAddress::Protocol::Rfc2217)
        set_line(baudrate, cancel_fd);
    else
        await_refusal(connect_time, cancel_fd);
}

bool NetworkConnection::reopen(const std::string& name, const NetworkAddress& address,
                               long baudrate, double read_timeout, int cancel_fd) {
    if (!same_server_port(address, address_))
        return false;
    SigpipeBlock block;
    run_pending_events(); // a server that went away meanwhile has closed the connection
    if (receive_error_ != 0)
        return false; // a new connection takes its place
    opening_ = name;
    if (address.protocol == NetworkAddress::Protocol::Rfc2217)
        set_line(baudrate, cancel_fd);
    reopened_as(name, baudrate, read_timeout);
    return true;
}

void NetworkConnection::run_pending_events() {
    for (int round = 0; round < 16; ++round) {
        gensio_time no_wait{0, 0};
        if (gensio_os_funcs_service(os_, &no_wait) != 0)
            return; // nothing (more) to do
    }
}

void NetworkConnection::set_line(long baudrate, int cancel_fd) {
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
    // gensio gives up on an unanswered request by itself, after a few seconds.
    const Wait wait =
        wait_until([&] { return all_answered() || receive_error_ != 0; }, std::nullopt, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while setting up the line.");
    if (receive_error_ != 0)
        refuse_closed();

    const std::string raw_address = "tcp://" +
                                    (address_.ipv6 ? "[" + address_.host + "]" : address_.host) +
                                    ":" + std::to_string(address_.port);
    for (const SettingRequest& request : settings_) {
        if (request.error != 0)
            fail_open(OpenError::Reason::WrongProtocol,
                      "the server did not take the serial-port settings (" +
                          error_text(request.error) +
                          "). Is it an RFC 2217 port, such as ser2net's telnet(rfc2217) "
                          "accepter? For a raw TCP port type " +
                          raw_address + ".");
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
    if (os_ == nullptr)
        return;
    SigpipeBlock block;
    if (io_ != nullptr) {
        // A connection being opened is closed as well; gensio then reports the open first.
        closed_ = false;
        if (gensio_close(io_, on_close, this) == 0)
            run_events([this] { return closed_; }, Clock::now() + close_limit, false);
        gensio_free(io_);
    }
    if (waiter_ != nullptr)
        gensio_os_funcs_free_waiter(os_, waiter_);
    gensio_os_funcs_free(os_);
}

// ---- the exchange ---------------------------------------------------------------------------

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
        if (wait != Wait::Done)
            gensio_set_write_callback_enable(io_, false);
        if (wait == Wait::Cancelled)
            throw_interrupted();
        if (wait == Wait::TimedOut) {
            throw_write_timeout("The server at " + name(), limit,
                                "Check ser2net and the device on " + host_ + ", then reconnect.");
        }
    }
}

bool NetworkConnection::read_byte(char& byte, int cancel_fd) {
    SigpipeBlock block;
    if (received_.size() == read_at_ && receive_error_ == 0) {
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

} // namespace

std::unique_ptr<Connection> open_network_connection(const std::string& address, long baudrate,
                                                    double read_timeout, int cancel_fd) {
    const NetworkAddress parsed = parse_network_address(address);
    auto connection = std::make_unique<NetworkConnection>(address, baudrate, read_timeout);
    SigpipeBlock block;
    connection->connect(parsed, baudrate, cancel_fd);
    return connection;
}

bool reopen_network_connection(Connection& held, const std::string& address, long baudrate,
                               double read_timeout, int cancel_fd) {
    auto* network = dynamic_cast<NetworkConnection*>(&held);
    return network != nullptr && network->reopen(address, parse_network_address(address), baudrate,
                                                 read_timeout, cancel_fd);
}

} // namespace rail::detail
