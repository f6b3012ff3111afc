#pragma once

#include <serial_port.h>

#include <chrono>
#include <future>
#include <thread>

namespace rail::test {

// Ends a hung exchange: fires the port's cancel descriptor after `limit` unless destroyed
// before, so that a write without a time limit fails a test with an InterruptedError
// instead of hanging it.
class CancelAfter {
  public:
    CancelAfter(SerialPort& port, std::chrono::milliseconds limit);
    ~CancelAfter();
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

  private:
    SerialPort& port_;
    int cancel_[2] = {-1, -1};
    std::promise<void> ended_;
    std::thread thread_;
};

} // namespace rail::test
