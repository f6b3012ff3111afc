#pragma once

#include "scratch_directory.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rail::test {

// The built railsim in a child process, with its standard output and error in files of a
// temporary directory that goes when this object does.
class RailsimProcess {
  public:
    explicit RailsimProcess(const std::vector<std::string>& arguments);
    ~RailsimProcess(); // kills the program if it is still running
    RailsimProcess(const RailsimProcess&) = delete;
    RailsimProcess& operator=(const RailsimProcess&) = delete;

    std::string out() const;
    std::string err() const;
    // Waits until standard output holds `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;

    void signal(int number) const;
    // The exit status (128 + the signal's number when a signal ended it), or nothing when the
    // program did not end within `limit`; it is then killed.
    std::optional<int> wait(std::chrono::milliseconds limit);

  private:
    ScratchDirectory output_;
    pid_t pid_ = -1;
};

} // namespace rail::test
