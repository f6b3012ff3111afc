// Ctrl+C's signal handler and its pipe. The handler keeps the protocol of the console's
// handlers (terminal_guard.cpp): it only writes one byte to a non-blocking pipe, which the
// program reads where it waits, and saves and restores errno.
#include "interrupt_pipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace rail::console {

namespace {

// Set before the handler is installed, cleared after it is put back.
int interrupt_read_fd = -1;
int interrupt_write_fd = -1;
struct sigaction sigint_before {};

extern "C" void on_interrupt(int) {
    const int saved = errno;
    const char byte = 'i';
    [[maybe_unused]] const ssize_t n = ::write(interrupt_write_fd, &byte, 1);
    errno = saved;
}

[[noreturn]] void throw_system_error(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

InterruptPipe::InterruptPipe() {
    if (interrupt_read_fd >= 0)
        throw std::logic_error("Ctrl+C is already watched by another InterruptPipe.");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw_system_error("Cannot create the pipe that carries Ctrl+C");
    interrupt_read_fd = fds[0];
    interrupt_write_fd = fds[1];
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write returns at once
    if (sigaction(SIGINT, &action, &sigint_before) != 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        interrupt_read_fd = interrupt_write_fd = -1;
        errno = error;
        throw_system_error("Cannot watch for Ctrl+C");
    }
}

InterruptPipe::~InterruptPipe() {
    sigaction(SIGINT, &sigint_before, nullptr);
    ::close(interrupt_read_fd);
    ::close(interrupt_write_fd);
    interrupt_read_fd = interrupt_write_fd = -1;
}

int InterruptPipe::fd() const noexcept {
    return interrupt_read_fd;
}

bool InterruptPipe::take() noexcept {
    bool interrupted = false;
    char bytes[16];
    while (::read(interrupt_read_fd, bytes, sizeof bytes) > 0)
        interrupted = true;
    return interrupted;
}

} // namespace rail::console
