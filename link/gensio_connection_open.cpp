// Opening a connection and closing it.
#include "gensio_connection.h"

#include <netinet/in.h>

namespace rail::detail {

std::vector<std::unique_ptr<CloseReport>> unfinished_closes;
LastClose last_close;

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

} // namespace rail::detail
