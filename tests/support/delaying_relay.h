#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace rail::test {

// A slow network between a client and a server on loopback: it listens on 127.0.0.1 at
// `listen_port` (a free port when 0) and passes every byte of the connections it takes on to
// 127.0.0.1 at `server_port` and back, each chunk `one_way` later than it came (a round trip of
// twice that). A close on either side is passed on after the bytes before it.
class DelayingRelay {
  public:
    DelayingRelay(unsigned server_port, std::chrono::milliseconds one_way,
                  unsigned listen_port = 0);
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    unsigned port() const noexcept { return port_; }

  private:
    void run();

    int listener_;
    unsigned port_;
    unsigned server_port_;
    std::chrono::milliseconds one_way_;
    int stop_pipe_[2] = {-1, -1};
    std::thread relay_;
};

} // namespace rail::test
