#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct gensio;
struct gensio_accepter;
struct gensio_os_funcs;

// A stand-in RFC 2217 server on a loopback port that answers every baud-rate request with
// one fixed rate, as a server does whose device does not take the rate asked for. It confirms
// the other settings as asked and ignores the data. (A pseudo-terminal behind ser2net takes
// any rate, so the real server cannot show this.) Built on libgensio's telnet server.
class BaudRefusingServer {
  public:
    explicit BaudRefusingServer(unsigned answered_baud);
    ~BaudRefusingServer();
    BaudRefusingServer(const BaudRefusingServer&) = delete;
    BaudRefusingServer& operator=(const BaudRefusingServer&) = delete;

    // rfc2217://127.0.0.1:PORT
    std::string address() const { return address_; }

  private:
    static int on_accept(gensio_accepter* accepter, void* self, int event, void* data);
    static int on_event(gensio* io, void* self, int event, int err, unsigned char* buf,
                        unsigned long* buflen, const char* const* auxdata);

    unsigned answered_baud_;
    gensio_os_funcs* os_ = nullptr;
    gensio_accepter* accepter_ = nullptr;
    std::vector<gensio*> clients_; // touched by the server thread only while it runs
    std::string address_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
