// Connecting to a server with more than one address: each is tried in turn within the
// open's one time limit, the next as soon as the ones before have failed or have not
// connected within a moment, and the first TCP connection that comes up is kept.
#include "gensio_connection.h"

#include <algorithm>
#include <netinet/in.h>

namespace rail::detail {

namespace {

// An address that has not connected within this is not waited for alone any more: the next
// one starts beside it (a dropped connection request is only retried after a second).
constexpr auto next_address_after = 250ms;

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

// Attempts given up whose close did not end in time: gensio may still report on them.
std::vector<std::unique_ptr<ConnectAttempt>> abandoned_attempts;

} // namespace

void NetworkConnection::on_attempt_open(gensio*, int err, void* attempt_data) {
    auto* attempt = static_cast<ConnectAttempt*>(attempt_data);
    attempt->done = true;
    attempt->error = err;
    if (err == GE_OSERR)
        attempt->system_error = last_system_error;
    if (attempt->owner != nullptr)
        attempt->owner->wake();
}

void NetworkConnection::start_attempt(ConnectAttempt& attempt) {
    attempt.started = Clock::now();
    const Endpoint& endpoint = attempt.endpoint;
    gensio_addr* address = nullptr;
    int error =
        endpoint.family() == AF_INET
            ? gensio_addr_create(os_, GENSIO_NETTYPE_IPV4,
                                 &reinterpret_cast<const sockaddr_in*>(&endpoint.address)->sin_addr,
                                 sizeof(in_addr), address_.port, &address)
            : gensio_addr_create(os_, GENSIO_NETTYPE_IPV6, &endpoint.address, sizeof(sockaddr_in6),
                                 address_.port, &address);
    if (error == 0) {
        error = gensio_terminal_alloc("tcp", address, nullptr, os_, on_event, this, &attempt.tcp);
        gensio_addr_free(address);
    }
    if (error == 0) {
        last_connecting_socket = -1;
        last_system_error.clear();
        error = gensio_open(attempt.tcp, on_attempt_open, &attempt);
        attempt.socket = last_connecting_socket;
    }
    if (error != 0) {
        // Failed at once (no route to the host...): nothing to close.
        if (attempt.tcp != nullptr)
            gensio_free(std::exchange(attempt.tcp, nullptr));
        attempt.done = true;
        attempt.error = error;
        if (error == GE_OSERR)
            attempt.system_error = last_system_error;
    }
}

gensio* NetworkConnection::race_connections(int cancel_fd, Clock::time_point deadline) {
    for (const Endpoint& endpoint : in_trying_order(endpoints_)) {
        attempts_.push_back(std::make_unique<ConnectAttempt>());
        attempts_.back()->owner = this;
        attempts_.back()->endpoint = endpoint;
    }
    std::size_t started = 0;
    const auto connected = [this]() -> ConnectAttempt* {
        for (auto& attempt : attempts_)
            if (attempt->done && attempt->error == 0)
                return attempt.get();
        return nullptr;
    };
    const auto all_started_failed = [&] {
        return std::all_of(attempts_.begin(), attempts_.begin() + static_cast<long>(started),
                           [](const auto& attempt) { return attempt->done; });
    };
    try {
        for (;;) {
            if (started < attempts_.size())
                start_attempt(*attempts_[started++]);
            const bool more = started < attempts_.size();
            const auto until =
                more ? std::min(deadline, Clock::now() + next_address_after) : deadline;
            const Wait wait = wait_until(
                [&] { return connected() != nullptr || all_started_failed(); }, until, cancel_fd);
            if (wait == Wait::Cancelled)
                fail_open(OpenError::Reason::Interrupted, "interrupted while connecting.");
            if (ConnectAttempt* kept = connected(); kept != nullptr) {
                gensio* tcp = std::exchange(kept->tcp, nullptr);
                socket_ = kept->socket;
                connected_in_ = Clock::now() - kept->started;
                drop_attempts(nullptr);
                return tcp;
            }
            if (Clock::now() >= deadline || (!more && all_started_failed()))
                fail_every_address();
        }
    } catch (...) {
        drop_attempts(nullptr);
        throw;
    }
}

void NetworkConnection::drop_attempts(const ConnectAttempt* kept) {
    std::vector<std::unique_ptr<CloseReport>> closing;
    for (auto& attempt : attempts_) {
        if (attempt.get() == kept || attempt->tcp == nullptr)
            continue;
        auto report = std::make_unique<CloseReport>(CloseReport{os_, waiter_});
        if (gensio_close(attempt->tcp, on_close, report.get()) == 0)
            closing.push_back(std::move(report));
        else
            report->closed = true; // not open (it failed): nothing to wait for
    }
    const auto all_closed = [&closing] {
        return std::all_of(closing.begin(), closing.end(),
                           [](const auto& report) { return report->closed; });
    };
    const bool closed = run_events(all_closed, Clock::now() + close_limit) == Wait::Done;
    for (auto& attempt : attempts_) {
        if (attempt.get() == kept || attempt->tcp == nullptr)
            continue;
        if (!closed)
            gensio_disable(attempt->tcp);
        gensio_free(attempt->tcp);
        attempt->tcp = nullptr;
    }
    if (!closed) {
        // gensio may still report them later, from any wait of the shared event loop.
        for (auto& report : closing)
            unfinished_closes.push_back(std::move(report));
        waiter_in_reports_ = true;
        for (auto& attempt : attempts_) {
            attempt->owner = nullptr;
            abandoned_attempts.push_back(std::move(attempt));
        }
    }
    attempts_.clear();
}

} // namespace rail::detail
