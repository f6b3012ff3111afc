// Opening a connection and closing it.
#include "gensio_connection.h"

#include "tcp_liveness.h"

namespace rail::detail {

std::vector<std::unique_ptr<CloseReport>> unfinished_closes;
LastClose last_close;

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

    gensio* tcp = race_connections(cancel_fd, deadline);
    const auto start = Clock::now() - connected_in_; // when the attempt kept was started
    // Probed while idle, and never delivering a write late: a network that goes silent
    // loses the device within seconds rather than when the system gives up (15 minutes).
    if (socket_ >= 0)
        keep_connection_honest(socket_);
    open_protocol(tcp, cancel_fd, deadline);
    const auto connect_time = Clock::now() - start;

    if (address.protocol == NetworkAddress::Protocol::Rfc2217)
        set_line(baudrate, cancel_fd, deadline);
    else
        await_refusal(connect_time, cancel_fd);
    established_ = true;
}

void NetworkConnection::open_protocol(gensio* tcp, int cancel_fd, Clock::time_point deadline) {
    if (address_.protocol == NetworkAddress::Protocol::Raw) {
        io_ = tcp;
    } else {
        const char* const telnet_options[] = {"rfc2217", nullptr};
        if (const int error =
                gensio_filter_alloc("telnet", tcp, telnet_options, os_, on_event, this, &io_);
            error != 0) {
            io_ = nullptr;
            gensio_free(tcp);
            fail_open(OpenError::Reason::Other, cause_of(error) + ".");
        }
    }
    // Reading from the start: what a server says before it closes a connection it refuses
    // ("Port already in use") is the best explanation there is.
    reading_ = true;
    gensio_set_read_callback_enable(io_, true);
    if (address_.protocol == NetworkAddress::Protocol::Raw)
        return;
    open_done_ = false;
    last_system_error.clear();
    if (const int error = gensio_open_nochild(io_, on_open, this); error != 0)
        fail_connect(error);
    const Wait wait = wait_until([this] { return open_done_; }, deadline, cancel_fd);
    if (wait == Wait::Cancelled)
        fail_open(OpenError::Reason::Interrupted, "interrupted while connecting.");
    if (wait == Wait::TimedOut)
        fail_open(OpenError::Reason::Unreachable,
                  "the server on " + host_ + " took the connection but did not answer within " +
                      std::to_string(std::chrono::seconds(connect_limit).count()) +
                      " s. Check that ser2net runs there and the network between.");
    if (open_error_ != 0)
        fail_connect(open_error_);
    gensio_set_read_callback_enable(io_, true); // the open has set it back to off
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
    if (waiter_ != nullptr && !waiter_in_reports_)
        gensio_os_funcs_free_waiter(os_, waiter_);
}

} // namespace rail::detail
