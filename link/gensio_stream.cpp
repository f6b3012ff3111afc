// gensio is used asynchronously with a waiter of our own, not in its synchronous mode: every
// wait then also watches the cancel descriptor (Ctrl+C in a console), and the RFC 2217
// requests are answered while we wait (in synchronous mode they are not read and time out).
// The process has one gensio event loop (os funcs), shared by every connection; it runs only
// inside our waits, on the caller's thread. gensio is handed numeric addresses only.
#include "gensio_stream.h"

#include "sigpipe_block.h"
#include "stopped_time.h"

#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs.h>
#include <gensio/gensio_unix.h>
#include <gensio/sergensio.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <utility>

namespace rail::detail {

namespace {

// The system's text for the error behind gensio's last GE_OSERR on this thread. gensio 2.6
// reports such an error to its caller only as "OS error, see logs"; no control or call gives
// the errno, which reaches the program only in the log line "Unhandled OS error in <where>:
// <text> (<n>)". This reads that line; a gensio that words it otherwise leaves the text empty,
// and the messages then give gensio's own words.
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

gensio_time to_gensio_time(Clock::duration left) {
    if (left < Clock::duration::zero())
        left = Clock::duration::zero();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs);
    return {secs.count(), static_cast<int32_t>(nsecs.count())};
}

NetworkError error_of(int code) {
    NetworkError error;
    switch (code) {
    case 0:
        return error;
    case GE_REMCLOSE:
        error.kind = NetworkError::Kind::ClosedByServer;
        break;
    case GE_CONNREFUSE:
        error.kind = NetworkError::Kind::Refused;
        break;
    case GE_HOSTDOWN:
    case GE_TIMEDOUT:
    case GE_OSERR:
        error.kind = NetworkError::Kind::Unreachable;
        break;
    default:
        error.kind = NetworkError::Kind::Other;
        break;
    }
    error.text = code == GE_OSERR && !last_system_error.empty() ? last_system_error
                                                                : gensio_err_to_str(code);
    return error;
}

// Where gensio reports that a close is done. It outlives the connection when the close does
// not end in time: gensio may still report it later, from any wait of the shared event loop.
struct CloseReport {
    gensio_os_funcs* os = nullptr;
    gensio_waiter* waiter = nullptr;
    bool closed = false;
};
std::vector<std::unique_ptr<CloseReport>> unfinished_closes;

void on_close(gensio*, void* report_data) {
    auto* report = static_cast<CloseReport*>(report_data);
    report->closed = true;
    gensio_os_funcs_wake(report->os, report->waiter);
}

// ---- connecting ------------------------------------------------------------------------------

// An address that has not connected within this is not waited for alone any more: the next
// one starts beside it (a dropped connection request is only retried after a second).
constexpr auto next_address_after = 250ms;

// A TCP connection being made to one address of the server.
struct Attempt {
    EventLoop* loop = nullptr; // none once given up: gensio may still report
    AttemptOutcome outcome;
    gensio* tcp = nullptr;
    Clock::time_point started{};
};

// Attempts given up whose close did not end in time: gensio may still report on them.
std::vector<std::unique_ptr<Attempt>> abandoned_attempts;

// The addresses in the order they are tried: the families taken in turn, starting with the
// first one's, each family in the order given.
std::vector<Endpoint> in_trying_order(const std::vector<Endpoint>& endpoints) {
    std::vector<Endpoint> same;
    std::vector<Endpoint> other;
    for (const Endpoint& endpoint : endpoints)
        (endpoint.family() == endpoints.front().family() ? same : other).push_back(endpoint);
    std::vector<Endpoint> order;
    for (std::size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
        if (i < same.size())
            order.push_back(same[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

int ignore_event(gensio*, void*, int, int, unsigned char*, gensiods*, const char* const*) {
    return GE_NOTSUP;
}

void on_attempt_open(gensio*, int err, void* attempt_data) {
    auto* attempt = static_cast<Attempt*>(attempt_data);
    attempt->outcome.done = true;
    attempt->outcome.error = error_of(err);
    if (attempt->loop != nullptr)
        attempt->loop->wake();
}

void start_attempt(gensio_os_funcs* os, Attempt& attempt, unsigned port) {
    attempt.started = Clock::now();
    attempt.outcome.started = true;
    const Endpoint& endpoint = attempt.outcome.endpoint;
    gensio_addr* address = nullptr;
    int error =
        endpoint.family() == AF_INET
            ? gensio_addr_create(os, GENSIO_NETTYPE_IPV4,
                                 &reinterpret_cast<const sockaddr_in*>(&endpoint.address)->sin_addr,
                                 sizeof(in_addr), port, &address)
            : gensio_addr_create(os, GENSIO_NETTYPE_IPV6, &endpoint.address, sizeof(sockaddr_in6),
                                 port, &address);
    if (error == 0) {
        error =
            gensio_terminal_alloc("tcp", address, nullptr, os, ignore_event, nullptr, &attempt.tcp);
        gensio_addr_free(address);
    }
    if (error == 0) {
        last_system_error.clear();
        error = gensio_open(attempt.tcp, on_attempt_open, &attempt);
    }
    if (error != 0) {
        // Failed at once (no route to the host...): nothing to close.
        if (attempt.tcp != nullptr)
            gensio_free(std::exchange(attempt.tcp, nullptr));
        attempt.outcome.done = true;
        attempt.outcome.error = error_of(error);
    }
}

// Closes every attempt still open and forgets them all.
void drop_attempts(EventLoop& loop, std::vector<std::unique_ptr<Attempt>>& attempts) {
    std::vector<std::unique_ptr<CloseReport>> closing;
    for (auto& attempt : attempts) {
        if (attempt->tcp == nullptr)
            continue;
        auto report = std::make_unique<CloseReport>(CloseReport{loop.os(), loop.waiter()});
        if (gensio_close(attempt->tcp, on_close, report.get()) == 0)
            closing.push_back(std::move(report));
    }
    const auto all_closed = [&closing] {
        return std::all_of(closing.begin(), closing.end(),
                           [](const auto& report) { return report->closed; });
    };
    const bool closed = loop.wait_until(all_closed, Clock::now() + close_limit, -1) == Wait::Done;
    for (auto& attempt : attempts) {
        if (attempt->tcp == nullptr)
            continue;
        if (!closed)
            gensio_disable(attempt->tcp);
        gensio_free(std::exchange(attempt->tcp, nullptr));
    }
    if (!closed) {
        // gensio may still report them later, from any wait of the shared event loop.
        for (auto& report : closing)
            unfinished_closes.push_back(std::move(report));
        loop.keep_waiter_for_late_reports();
        for (auto& attempt : attempts) {
            attempt->loop = nullptr;
            abandoned_attempts.push_back(std::move(attempt));
        }
    }
    attempts.clear();
}

// The socket under a connected TCP gensio. gensio 2.6's TCP gensio does not hand it out
// (GENSIO_CONTROL_IOD and GENSIO_CONTROL_REMOTE_ID are not implemented for it), but it tells its
// local port (GENSIO_CONTROL_LPORT): the socket is this process's one with that local port that
// is connected to `peer`. -1 when none is found.
int socket_of(gensio* tcp, const Endpoint& peer) {
    char port_text[32] = "";
    gensiods length = sizeof port_text;
    if (gensio_control(tcp, GENSIO_CONTROL_DEPTH_FIRST, GENSIO_CONTROL_GET, GENSIO_CONTROL_LPORT,
                       port_text, &length) != 0)
        return -1;
    unsigned local_port = 0;
    if (std::from_chars(port_text, port_text + std::strlen(port_text), local_port).ec !=
        std::errc())
        return -1;
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return -1;
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
        int fd = -1;
        const std::string_view name(entry->d_name);
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc())
            continue;
        Endpoint local;
        local.length = sizeof local.address;
        Endpoint remote;
        remote.length = sizeof remote.address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local.address), &local.length) != 0 ||
            local.family() != peer.family() ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&remote.address), &remote.length) != 0)
            continue;
        const unsigned port =
            local.family() == AF_INET
                ? ntohs(reinterpret_cast<const sockaddr_in*>(&local.address)->sin_port)
                : ntohs(reinterpret_cast<const sockaddr_in6*>(&local.address)->sin6_port);
        if (port == local_port && same_endpoint(remote, peer)) {
            found = fd;
            break;
        }
    }
    closedir(descriptors);
    return found;
}

} // namespace

// ---- the event loop and its waits --------------------------------------------------------

EventLoop::EventLoop() : os_(shared_os_funcs()) {
    if (os_ != nullptr)
        waiter_ = gensio_os_funcs_alloc_waiter(os_);
}

EventLoop::~EventLoop() {
    if (waiter_ != nullptr && !waiter_kept_)
        gensio_os_funcs_free_waiter(os_, waiter_);
}

void EventLoop::wake() {
    gensio_os_funcs_wake(os_, waiter_);
}

Wait EventLoop::wait_until(const std::function<bool()>& done,
                           std::optional<Clock::time_point> deadline, int cancel_fd) {
    // The cancel descriptor is watched during the wait only: the caller may close it later.
    watch_cancel(cancel_fd);
    const Wait outcome = run_until(done, deadline);
    stop_watching_cancel();
    return outcome;
}

Wait EventLoop::run_until(const std::function<bool()>& done,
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

void EventLoop::run_pending() {
    for (int round = 0; round < 16; ++round) {
        gensio_time no_wait{0, 0};
        if (gensio_os_funcs_service(os_, &no_wait) != 0)
            return; // nothing (more) to do
    }
}

void EventLoop::on_cancel_readable(gensio_iod* iod, void* self_data) {
    auto* self = static_cast<EventLoop*>(self_data);
    self->cancelled_ = true;
    // Level-triggered: stay quiet until the next wait looks again.
    self->os_->set_read_handler(iod, false);
    self->wake();
}

void EventLoop::on_cancel_cleared(gensio_iod*, void* self_data) {
    auto* self = static_cast<EventLoop*>(self_data);
    self->cancel_cleared_ = true;
    self->wake();
}

void EventLoop::watch_cancel(int cancel_fd) {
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

void EventLoop::stop_watching_cancel() {
    if (cancel_iod_ == nullptr)
        return;
    cancel_cleared_ = false;
    cancelled_ = false; // the outcome of the wait is taken; now wait for the clearing only
    os_->clear_fd_handlers(cancel_iod_);
    if (run_until([this] { return cancel_cleared_; }, std::nullopt) == Wait::Done)
        os_->release_iod(cancel_iod_); // the descriptor itself stays open: it is the caller's
    cancel_iod_ = nullptr;
}

// ---- connecting to the server's addresses --------------------------------------------------

Connected connect_first(EventLoop& loop, const std::vector<Endpoint>& endpoints, unsigned port,
                        int cancel_fd, Clock::time_point deadline) {
    std::vector<std::unique_ptr<Attempt>> attempts;
    for (const Endpoint& endpoint : in_trying_order(endpoints)) {
        attempts.push_back(std::make_unique<Attempt>());
        attempts.back()->loop = &loop;
        attempts.back()->outcome.endpoint = endpoint;
    }
    std::size_t started = 0;
    const auto connected = [&attempts]() -> Attempt* {
        for (auto& attempt : attempts)
            if (attempt->outcome.done && !attempt->outcome.error)
                return attempt.get();
        return nullptr;
    };
    const auto all_started_failed = [&] {
        return std::all_of(attempts.begin(), attempts.begin() + static_cast<long>(started),
                           [](const auto& attempt) { return attempt->outcome.done; });
    };
    Connected result;
    for (;;) {
        if (started < attempts.size())
            start_attempt(loop.os(), *attempts[started++], port);
        const bool more = started < attempts.size();
        const auto until = more ? std::min(deadline, Clock::now() + next_address_after) : deadline;
        const Wait wait = loop.wait_until(
            [&] { return connected() != nullptr || all_started_failed(); }, until, cancel_fd);
        if (wait == Wait::Cancelled) {
            result.cancelled = true;
            break;
        }
        if (Attempt* kept = connected(); kept != nullptr) {
            gensio* tcp = std::exchange(kept->tcp, nullptr);
            result.socket = socket_of(tcp, kept->outcome.endpoint);
            result.took = Clock::now() - kept->started;
            result.stream = std::make_unique<GensioStream>(loop, tcp);
            break;
        }
        if (Clock::now() >= deadline || (!more && all_started_failed()))
            break;
    }
    for (const auto& attempt : attempts)
        result.attempts.push_back(attempt->outcome);
    drop_attempts(loop, attempts);
    return result;
}

// ---- one connection ------------------------------------------------------------------------

GensioStream::GensioStream(EventLoop& loop, gensio* tcp) : loop_(loop), io_(tcp) {
    gensio_set_callback(io_, on_event, this);
}

GensioStream::~GensioStream() {
    SigpipeBlock block;
    // A connection being opened is closed as well; gensio then reports the open first.
    // Output that a server stopped taking would hold a clean close up for ever: then the
    // connection is dropped as it is, without sending the rest.
    auto report = std::make_unique<CloseReport>(CloseReport{loop_.os(), loop_.waiter()});
    bool closed_cleanly = false;
    if (!output_stuck_ && gensio_close(io_, on_close, report.get()) == 0) {
        closed_cleanly = loop_.wait_until([&report] { return report->closed; },
                                          Clock::now() + close_limit, -1) == Wait::Done;
        if (!closed_cleanly) {
            unfinished_closes.push_back(std::move(report));
            loop_.keep_waiter_for_late_reports();
        }
    }
    if (!closed_cleanly)
        gensio_disable(io_);
    gensio_free(io_);
}

void GensioStream::start_raw() {
    reading_ = true;
    gensio_set_read_callback_enable(io_, true);
}

std::pair<Wait, NetworkError> GensioStream::start_telnet(int cancel_fd,
                                                         Clock::time_point deadline) {
    const char* const telnet_options[] = {"rfc2217", nullptr};
    gensio* telnet = nullptr;
    if (const int error =
            gensio_filter_alloc("telnet", io_, telnet_options, loop_.os(), on_event, this, &telnet);
        error != 0)
        return {Wait::Done, error_of(error)};
    io_ = telnet;
    telnet_ = true;
    start_raw();
    open_done_ = false;
    open_error_ = 0;
    last_system_error.clear();
    if (const int error = gensio_open_nochild(io_, on_open, this); error != 0)
        return {Wait::Done, error_of(error)};
    const Wait wait = loop_.wait_until([this] { return open_done_; }, deadline, cancel_fd);
    if (wait != Wait::Done)
        return {wait, {}};
    if (open_error_ != 0)
        return {wait, error_of(open_error_)};
    gensio_set_read_callback_enable(io_, true); // the open has set it back to off
    return {wait, {}};
}

void GensioStream::on_open(gensio*, int err, void* self_data) {
    auto* self = static_cast<GensioStream*>(self_data);
    self->open_done_ = true;
    self->open_error_ = err;
    self->loop_.wake();
}

void GensioStream::on_setting(sergensio*, int err, unsigned value, void* request_data) {
    auto* request = static_cast<SettingRequest*>(request_data);
    request->outcome->error = error_of(err);
    request->outcome->answer = value;
    request->outcome->answered = true;
    request->owner->loop_.wake();
}

LineOutcome GensioStream::set_line(long baudrate, int cancel_fd, Clock::time_point deadline) {
    line_ = LineOutcome{};
    sergensio* serial = gensio_to_sergensio(io_);
    if (serial == nullptr) {
        line_.offered = false;
        return line_;
    }
    const auto asked = [](const char* what, unsigned wanted) {
        SettingOutcome setting;
        setting.what = what;
        setting.wanted = wanted;
        return setting;
    };
    line_.settings = {asked("the baud rate", static_cast<unsigned>(baudrate)),
                      asked("8 data bits", 8), asked("no parity", SERGENSIO_PARITY_NONE),
                      asked("1 stop bit", 1), asked("no flow control", SERGENSIO_FLOWCONTROL_NONE)};
    using Request = int (*)(sergensio*, unsigned, sergensio_done, void*);
    const Request requests[] = {sergensio_baud, sergensio_datasize, sergensio_parity,
                                sergensio_stopbits, sergensio_flowcontrol};
    // All five go out at once; the server answers each with the value it set.
    for (std::size_t i = 0; i < line_.settings.size(); ++i) {
        requests_[i] = SettingRequest{this, &line_.settings[i]};
        if (const int error =
                requests[i](serial, line_.settings[i].wanted, on_setting, &requests_[i]);
            error != 0) {
            line_.settings[i].error = error_of(error);
            line_.settings[i].answered = true;
        }
    }
    const auto all_answered = [this] {
        return std::all_of(line_.settings.begin(), line_.settings.end(),
                           [](const SettingOutcome& setting) { return setting.answered; });
    };
    line_.wait =
        loop_.wait_until([&] { return all_answered() || received_.ended(); }, deadline, cancel_fd);
    line_.closed = received_.ended();
    return line_;
}

int GensioStream::on_event(gensio* io, void* self_data, int event, int err, unsigned char* buf,
                           gensiods* buflen, const char* const*) {
    auto* self = static_cast<GensioStream*>(self_data);
    switch (event) {
    case GENSIO_EVENT_READ:
        if (err != 0) {
            self->received_.end_with(error_of(err));
            gensio_set_read_callback_enable(io, false);
            self->reading_ = false;
        } else {
            // Everything is taken; the exchange hands it out one byte at a time.
            self->received_.append(reinterpret_cast<const char*>(buf), *buflen);
            self->pause_reading_when_full();
        }
        self->loop_.wake();
        return 0;
    case GENSIO_EVENT_WRITE_READY:
        self->write_ready_ = true;
        gensio_set_write_callback_enable(io, false);
        self->loop_.wake();
        return 0;
    default:
        return GE_NOTSUP; // modem and line state reports of the server: not needed
    }
}

void GensioStream::pause_reading_when_full() {
    const bool full = received_.full();
    if (full == reading_) {
        reading_ = !full;
        gensio_set_read_callback_enable(io_, reading_);
    }
}

bool GensioStream::take(char& byte) {
    if (!received_.take(byte))
        return false;
    if (!reading_ && !received_.ended())
        pause_reading_when_full(); // resumes once enough was read
    return true;
}

void GensioStream::discard_received() {
    received_.discard();
    if (!reading_ && !received_.ended())
        pause_reading_when_full();
}

std::size_t GensioStream::write_some(std::string_view bytes) {
    gensiods written = 0;
    if (const int error = gensio_write(io_, &written, bytes.data(), bytes.size(), nullptr);
        error != 0) {
        received_.end_with(error_of(error));
        return 0;
    }
    if (written == bytes.size()) {
        // Filters such as telnet send from the event loop: let them hand the bytes to the
        // system now, even when the answer is already here and no wait follows.
        loop_.run_pending();
    }
    return written;
}

Wait GensioStream::wait_writable(Clock::time_point deadline, int cancel_fd) {
    write_ready_ = false;
    gensio_set_write_callback_enable(io_, true);
    const Wait wait =
        loop_.wait_until([this] { return write_ready_ || received_.ended(); }, deadline, cancel_fd);
    if (wait != Wait::Done)
        gensio_set_write_callback_enable(io_, false);
    return wait;
}

void GensioStream::drop_unsent_output() {
    output_stuck_ = true;
    // Over RFC 2217 the server is asked to drop what it still holds for the device (PURGE-DATA
    // 2, its transmit buffer; never what it received from the device). A raw port has no such
    // request: what it took goes to the device.
    if (!telnet_)
        return;
    if (sergensio* serial = gensio_to_sergensio(io_); serial != nullptr)
        sergensio_flush(serial, SERGENSIO_FLUSH_XMIT_BUFFER);
}

} // namespace rail::detail
