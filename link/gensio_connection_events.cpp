// What gensio reports, and the waits that run its event loop.
#include "gensio_connection.h"
#include "stopped_time.h"

#include <utility>

namespace rail::detail {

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

void NetworkConnection::run_pending_events() {
    for (int round = 0; round < 16; ++round) {
        gensio_time no_wait{0, 0};
        if (gensio_os_funcs_service(os_, &no_wait) != 0)
            return; // nothing (more) to do
    }
}

} // namespace rail::detail
