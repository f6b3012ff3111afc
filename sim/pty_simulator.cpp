#include "pty_simulator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace rail::sim {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("Cannot set up the simulated device: ") + what + ": " +
                             std::strerror(errno));
}

void write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                poll(&out, 1, 100);
                continue;
            }
            return; // the client side is gone; nothing to tell it
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

PtySimulator::PtySimulator(DeviceConfig config, Misbehaviour misbehaviour)
    : PtySimulator([model = std::make_shared<DeviceModel>(std::move(config), misbehaviour)](
                       const std::string& line) { return model->respond(line); }) {}

PtySimulator::PtySimulator(Responder responder) : responder_(std::move(responder)) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        fail("unlockpt");
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        fail("ptsname");
    }
    port_name_ = name;
    // Holding the slave open keeps the master from reporting a hang-up while no client is
    // connected, and raw mode keeps the line discipline from echoing or translating.
    slave_keepalive_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keepalive_fd_ < 0) {
        ::close(master);
        fail("open slave");
    }
    termios tio{};
    tcgetattr(slave_keepalive_fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_keepalive_fd_, TCSANOW, &tio);
    if (pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        ::close(master);
        ::close(slave_keepalive_fd_);
        fail("pipe");
    }
    master_fd_ = master;
    thread_ = std::thread([this] { run(); });
}

PtySimulator::~PtySimulator() {
    const char quit = 'q';
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &quit, 1);
    if (thread_.joinable())
        thread_.join();
    if (const int fd = master_fd_.exchange(-1); fd >= 0)
        ::close(fd);
    if (slave_keepalive_fd_ >= 0)
        ::close(slave_keepalive_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void PtySimulator::set_logger(Logger logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

void PtySimulator::set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<std::string> PtySimulator::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string PtySimulator::raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

void PtySimulator::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    raw_.clear();
}

std::vector<std::string> PtySimulator::wait_for_lines(std::size_t count,
                                                      std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    line_arrived_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
    return lines_;
}

void PtySimulator::send(std::string_view bytes) {
    std::lock_guard lock(write_mutex_);
    if (const int fd = master_fd_.load(); fd >= 0)
        write_fully(fd, bytes);
}

void PtySimulator::hang_up() {
    if (std::this_thread::get_id() == thread_.get_id()) {
        std::lock_guard lock(write_mutex_);
        if (const int fd = master_fd_.exchange(-1); fd >= 0)
            ::close(fd);
        return;
    }
    const char request = 'h';
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &request, 1);
    wait();
}

void PtySimulator::wait() {
    if (thread_.joinable())
        thread_.join();
}

void PtySimulator::run() {
    char buffer[256];
    while (master_fd_.load() >= 0) {
        pollfd fds[2] = {{master_fd_.load(), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0) {
            char request = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_pipe_[0], &request, 1);
            if (request == 'h')
                hang_up();
            return;
        }
        const ssize_t n = ::read(master_fd_.load(), buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            raw_.append(buffer, static_cast<std::size_t>(n));
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t cr;
             master_fd_.load() >= 0 && (cr = pending_.find('\r')) != std::string::npos;) {
            const std::string line = pending_.substr(0, cr);
            pending_.erase(0, cr + 1);
            handle_line(line);
        }
    }
}

void PtySimulator::handle_line(const std::string& line) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        responder = responder_;
    }
    line_arrived_.notify_all();
    const Reply reply = responder ? responder(line) : Reply{};
    if (reply.delay.count() > 0) {
        // A late answer; an early quit or hang-up request still ends the wait.
        pollfd wake{wake_pipe_[0], POLLIN, 0};
        if (poll(&wake, 1, static_cast<int>(reply.delay.count())) > 0)
            return;
    }
    send(reply.bytes);
    Logger logger;
    {
        std::lock_guard lock(mutex_);
        logger = logger_;
    }
    if (logger)
        logger(line, reply);
    if (reply.hang_up)
        hang_up();
}

} // namespace rail::sim
