#pragma once

namespace rail::console {

// Ctrl+C made readable: the SIGINT handler only writes a byte to a pipe, so a wait for a typed
// line, and the link during an exchange, can watch fd() with poll() and end at once.
// One per program; the earlier SIGINT handler is put back on destruction.
class InterruptPipe {
  public:
    // Throws std::system_error when the pipe or the handler cannot be set up.
    InterruptPipe();
    ~InterruptPipe();
    InterruptPipe(const InterruptPipe&) = delete;
    InterruptPipe& operator=(const InterruptPipe&) = delete;

    // Readable once Ctrl+C was pressed and until take().
    int fd() const noexcept;
    // Takes a pending interrupt, if any, so that it is acted on once.
    bool take() noexcept;
};

} // namespace rail::console
