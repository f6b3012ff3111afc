#pragma once

#include <string>

namespace rail::test {

// A loopback port that takes no new connection and never refuses one either, like a host
// that does not answer: it listens with no room in its queue, which one connection fills.
class SilentHost {
  public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    // "tcp://127.0.0.1:<port>"
    std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_;
    unsigned port_;
    int filler_ = -1;
};

} // namespace rail::test
