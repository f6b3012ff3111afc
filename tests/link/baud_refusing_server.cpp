#include "baud_refusing_server.h"

#include <gensio/gensio.h>
#include <gensio/gensio_unix.h>
#include <gensio/sergensio.h>

#include <cstdarg>
#include <mutex>
#include <stdexcept>

namespace {

// The test servers' gensio event loop, made once and kept: libgensio keeps the first os funcs
// of the process and calls through them later, so none may be freed. Separate from the link's,
// so that the server's events run on the server's thread only.
gensio_os_funcs* server_os_funcs() {
    static gensio_os_funcs* const os = [] {
        gensio_os_funcs* made = nullptr;
        if (gensio_unix_funcs_alloc(nullptr, 0, &made) != 0)
            return static_cast<gensio_os_funcs*>(nullptr);
        // The link widens gensio's process-wide log mask; the server's messages go nowhere.
        gensio_os_funcs_set_vlog(made,
                                 [](gensio_os_funcs*, gensio_log_levels, const char*, va_list) {});
        return made;
    }();
    return os;
}

} // namespace

BaudRefusingServer::BaudRefusingServer(unsigned answered_baud)
    : answered_baud_(answered_baud), os_(server_os_funcs()) {
    if (os_ == nullptr)
        throw std::runtime_error("BaudRefusingServer: no gensio event loop");
    if (str_to_gensio_accepter("telnet(rfc2217),tcp,127.0.0.1,0", os_, on_accept, this,
                               &accepter_) != 0 ||
        gensio_acc_startup(accepter_) != 0)
        throw std::runtime_error("BaudRefusingServer: cannot listen on a loopback port");
    char port[16] = "0"; // index of the listening socket in, port number out
    gensiods length = sizeof port;
    if (gensio_acc_control(accepter_, GENSIO_CONTROL_DEPTH_FIRST, true, GENSIO_ACC_CONTROL_LPORT,
                           port, &length) != 0)
        throw std::runtime_error("BaudRefusingServer: cannot read its port");
    address_ = std::string("rfc2217://127.0.0.1:") + port;
    // The event loop runs on this thread only, until the destructor stops it.
    thread_ = std::thread([this] {
        bool reading = true;
        while (!stopping_) {
            if (reading != reading_) {
                reading = reading_;
                for (gensio* client : clients_)
                    gensio_set_read_callback_enable(client, reading);
            }
            gensio_time slice{0, 20'000'000};
            gensio_os_funcs_service(os_, &slice);
        }
        gensio_acc_shutdown_s(accepter_);
        for (gensio* client : clients_) {
            gensio_close_s(client);
            gensio_free(client);
        }
    });
}

BaudRefusingServer::~BaudRefusingServer() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (accepter_ != nullptr)
        gensio_acc_free(accepter_);
}

int BaudRefusingServer::on_accept(gensio_accepter*, void* self_data, int event, void* data) {
    if (event != GENSIO_ACC_EVENT_NEW_CONNECTION)
        return GE_NOTSUP;
    auto* self = static_cast<BaudRefusingServer*>(self_data);
    auto* client = static_cast<gensio*>(data);
    self->clients_.push_back(client);
    gensio_set_callback(client, on_event, self);
    gensio_set_read_callback_enable(client, true);
    return 0;
}

int BaudRefusingServer::on_event(gensio* io, void* self_data, int event, int err,
                                 unsigned char* buf, gensiods*, const char* const*) {
    auto* self = static_cast<BaudRefusingServer*>(self_data);
    sergensio* serial = gensio_to_sergensio(io);
    const unsigned asked = buf != nullptr ? *reinterpret_cast<unsigned*>(buf) : 0;
    if (event == GENSIO_EVENT_READ) {
        if (err != 0)
            gensio_set_read_callback_enable(io, false);
        return 0; // everything counts as read (the length stays as given)
    }
    if (event == GENSIO_EVENT_SER_FLUSH) {
        const std::lock_guard<std::mutex> hold(self->mutex_);
        self->purges_.push_back(asked);
        return 0;
    }
    if (event < SERGENSIO_EVENT_BASE)
        return GE_NOTSUP;
    if (self->answered_baud_ == never_answers)
        return 0; // takes every setting request and answers none
    switch (event) {
    case GENSIO_EVENT_SER_BAUD:
        sergensio_baud(serial,
                       self->answered_baud_ == takes_any_rate ? asked : self->answered_baud_,
                       nullptr, nullptr);
        return 0;
    case GENSIO_EVENT_SER_DATASIZE:
        sergensio_datasize(serial, asked, nullptr, nullptr);
        return 0;
    case GENSIO_EVENT_SER_PARITY:
        sergensio_parity(serial, asked, nullptr, nullptr);
        return 0;
    case GENSIO_EVENT_SER_STOPBITS:
        sergensio_stopbits(serial, asked, nullptr, nullptr);
        return 0;
    case GENSIO_EVENT_SER_FLOWCONTROL:
        sergensio_flowcontrol(serial, asked, nullptr, nullptr);
        return 0;
    default:
        return GE_NOTSUP;
    }
}

std::vector<unsigned> BaudRefusingServer::purges() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return purges_;
}
