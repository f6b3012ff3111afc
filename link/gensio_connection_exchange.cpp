// The exchange: writing, reading and looking whether the connection is still up.
#include "gensio_connection.h"

namespace rail::detail {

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

} // namespace rail::detail
