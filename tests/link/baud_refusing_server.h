#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct gensio;
struct gensio_accepter;
struct gensio_os_funcs;

// A stand-in RFC 2217 server on a loopback port that answers every baud-rate request with
// one fixed rate, as a server does whose device does not take the rate asked for. It confirms
// the other settings as asked and ignores the data. (A pseudo-terminal behind ser2net takes
// any rate, so the real server cannot show this.) With `never_answers` it agrees to serial-port
// control but answers no setting at all, as a hung server; with `takes_any_rate` it sets every
// rate asked. Built on libgensio's telnet server.
class BaudRefusingServer {
  public:
    static constexpr unsigned never_answers = 0;
    static constexpr unsigned takes_any_rate = 1; // answers every rate with the rate asked

    explicit BaudRefusingServer(unsigned answered_baud);
    ~BaudRefusingServer();
    BaudRefusingServer(const BaudRefusingServer&) = delete;
    BaudRefusingServer& operator=(const BaudRefusingServer&) = delete;

    // rfc2217://127.0.0.1:PORT
    std::string address() const { return address_; }

    // Stops and resumes reading from its clients, as a server whose device stopped taking data.
    void stop_reading() { reading_ = false; }
    void resume_reading() { reading_ = true; }
    // The values of the PURGE-DATA requests received so far (1 the buffer from the device, 2
    // the one towards it, 3 both).
    std::vector<unsigned> purges() const;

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
    std::atomic<bool> reading_{true};
    mutable std::mutex mutex_;
    std::vector<unsigned> purges_; // guarded by mutex_
    std::thread thread_;
};
