#include "pty_simulator.h"

#include "command_set.h"
#include "helper_thread.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace rail::sim {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("Cannot set up the simulated device: ") + what + ": " +
                             std::strerror(errno));
}

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

Reply nak_reply() {
    return Reply{std::string(1, nak) + "\r"};
}

} // namespace

PtySimulator::PtySimulator(DeviceConfig config, Misbehaviour misbehaviour)
    : PtySimulator(std::make_shared<DeviceModel>(std::move(config), misbehaviour)) {}

PtySimulator::PtySimulator(const std::shared_ptr<DeviceModel>& model)
    : PtySimulator([model](const std::string& line) { return model->respond(line); },
                   [model] { return model->refuse_overlong_line(); }) {}

PtySimulator::PtySimulator(Responder responder) : PtySimulator(std::move(responder), nak_reply) {}

PtySimulator::PtySimulator(Responder responder, std::function<Reply()> refuse_overlong)
    : responder_(std::move(responder)), refuse_overlong_(std::move(refuse_overlong)) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        fail("posix_openpt");
    // Non-blocking: a client that does not read must never stop the simulator's thread.
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0 || grantpt(master) != 0 ||
        unlockpt(master) != 0) {
        close_fd(master);
        fail("unlockpt");
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        close_fd(master);
        fail("ptsname");
    }
    port_name_ = name;
    // Holding the slave open keeps the master from reporting a hang-up while no client is
    // connected, and raw mode keeps the line discipline from echoing or translating.
    slave_keepalive_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keepalive_fd_ < 0) {
        close_fd(master);
        fail("open slave");
    }
    termios tio{};
    tcgetattr(slave_keepalive_fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_keepalive_fd_, TCSANOW, &tio);
    output_wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pipe2(wake_pipe_, O_CLOEXEC) != 0 || output_wake_ < 0) {
        close_fd(master);
        close_fd(slave_keepalive_fd_);
        close_fd(output_wake_);
        fail("pipe");
    }
    // The pseudo-terminal keeps what a client left unread for the next one; a serial port
    // drops it on close. Without inotify (its limits reached) that is all that is lost.
    close_watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (close_watch_ >= 0 &&
        inotify_add_watch(close_watch_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        close_fd(close_watch_);
    master_fd_ = master;
    thread_ = rail::detail::start_helper_thread([this] { run(); });
}

PtySimulator::~PtySimulator() {
    const char quit = 'q';
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &quit, 1);
    if (thread_.joinable())
        thread_.join();
    if (const int fd = master_fd_.exchange(-1); fd >= 0)
        ::close(fd);
    close_fd(slave_keepalive_fd_);
    close_fd(close_watch_);
    close_fd(output_wake_);
    close_fd(wake_pipe_[0]);
    close_fd(wake_pipe_[1]);
}

void PtySimulator::set_logger(Logger logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

void PtySimulator::set_note_logger(NoteLogger logger) {
    std::lock_guard lock(mutex_);
    note_logger_ = std::move(logger);
}

void PtySimulator::set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
    refuse_overlong_ = nak_reply;
}

void PtySimulator::record_history(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<std::string> PtySimulator::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::string PtySimulator::raw() const {
    std::lock_guard lock(mutex_);
    return raw_.size() > history_bytes ? raw_.substr(raw_.size() - history_bytes) : raw_;
}

void PtySimulator::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    line_bytes_ = 0;
    lines_seen_ = 0;
    raw_.clear();
}

std::vector<std::string> PtySimulator::wait_for_lines(std::size_t count,
                                                      std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    line_arrived_.wait_for(lock, limit, [&] { return lines_seen_ >= count; });
    return {lines_.begin(), lines_.end()};
}

void PtySimulator::send(std::string_view bytes) {
    deliver(bytes, false);
}

std::size_t PtySimulator::unread_by_client() const {
    int count = 0; // the client's side is one terminal, whichever descriptor asks
    if (ioctl(slave_keepalive_fd_, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

void PtySimulator::hang_up() {
    if (std::this_thread::get_id() == thread_.get_id()) {
        std::lock_guard lock(write_mutex_);
        if (const int fd = master_fd_.exchange(-1); fd >= 0)
            ::close(fd);
        output_.clear();
        output_written_ = 0;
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
    for (;;) {
        const int fd = master_fd_.load();
        if (fd < 0)
            return;
        const short master_events = POLLIN | (output_waiting() ? POLLOUT : 0);
        pollfd fds[4] = {{fd, master_events, 0},
                         {wake_pipe_[0], POLLIN, 0},
                         {output_wake_, POLLIN, 0},
                         {close_watch_, POLLIN, 0}};
        if (poll(fds, 4, -1) < 0) {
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
        if (fds[3].revents != 0)
            take_client_closes();
        if (fds[2].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(output_wake_, &count, sizeof count);
        }
        if ((fds[0].revents & POLLOUT) != 0) {
            std::lock_guard lock(write_mutex_);
            write_output(fd);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_input(fd))
            return;
    }
}

// Reads what is there; false when the master side fails (the thread then ends).
bool PtySimulator::read_input(int fd) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    // A close before these bytes came is no reason to drop the answers to them.
    take_client_closes();
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    record_bytes(bytes);
    splitter_.feed(bytes, [this](const LineSplitter::Line& line) { handle_line(line); });
    return true;
}

void PtySimulator::handle_line(const LineSplitter::Line& line) {
    if (hung_up())
        return; // the device is gone; what followed the last line is never answered
    const std::uint64_t closes_before = closes_seen_;
    const std::string text(line.text);
    Responder responder;
    std::function<Reply()> refuse_overlong;
    {
        std::lock_guard lock(mutex_);
        record_line(text);
        responder = responder_;
        refuse_overlong = refuse_overlong_;
    }
    line_arrived_.notify_all();
    Reply reply;
    if (line.overlong())
        reply = refuse_overlong();
    else if (responder)
        reply = responder(text);
    if (reply.delay.count() > 0) {
        // A late answer; an early quit or hang-up request still ends the wait.
        pollfd wake{wake_pipe_[0], POLLIN, 0};
        if (poll(&wake, 1, static_cast<int>(reply.delay.count())) > 0)
            return;
    }
    // An answer sent after its client closed the port would wait there for the next one.
    take_client_closes();
    const bool client_left = closes_seen_ != closes_before;
    const bool delivered = !client_left && deliver(reply.bytes, true);
    Logger logger;
    {
        std::lock_guard lock(mutex_);
        logger = logger_;
    }
    if (logger)
        logger(text, reply);
    if (line.overlong())
        note("over-long line of " + std::to_string(line.length) + " bytes, more than the " +
             std::to_string(DeviceModel::max_line_length) + " the device takes: not interpreted");
    if (!delivered && !reply.bytes.empty())
        note(client_left
                 ? "answer dropped: the client closed the port before it was sent"
                 : "answer dropped: the client is not reading and the port's buffer is full");
    if (reply.hang_up)
        hang_up();
}

void PtySimulator::record_bytes(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (!recording_)
        return;
    raw_.append(bytes);
    // Trimmed in steps of history_bytes, so each byte is moved at most once.
    if (raw_.size() >= 2 * history_bytes)
        raw_.erase(0, raw_.size() - history_bytes);
}

// Called with mutex_ held.
void PtySimulator::record_line(const std::string& line) {
    ++lines_seen_;
    if (!recording_)
        return;
    lines_.push_back(line);
    line_bytes_ += line.size();
    while (lines_.size() > history_lines || line_bytes_ > history_bytes) {
        line_bytes_ -= lines_.front().size();
        lines_.pop_front();
    }
}

// Hands bytes to the client. Whatever the pseudo-terminal has no room for waits in output_
// and is written as the client reads. When `dropped_when_unread` and output is already
// waiting (the client has not read for a whole buffer), the bytes are dropped instead: false.
bool PtySimulator::deliver(std::string_view bytes, bool dropped_when_unread) {
    std::lock_guard lock(write_mutex_);
    const int fd = master_fd_.load();
    if (fd < 0 || bytes.empty())
        return true; // nothing to drop: a device that is gone sends nothing
    if (dropped_when_unread && !output_.empty())
        return false;
    output_.append(bytes);
    write_output(fd);
    if (!output_.empty()) {
        const std::uint64_t one = 1; // the thread now waits for room as well
        [[maybe_unused]] const ssize_t n = ::write(output_wake_, &one, sizeof one);
    }
    return true;
}

// Writes as much of output_ as the pseudo-terminal takes now. Called with write_mutex_ held.
void PtySimulator::write_output(int fd) {
    while (output_written_ < output_.size()) {
        const ssize_t n =
            ::write(fd, output_.data() + output_written_, output_.size() - output_written_);
        if (n > 0) {
            output_written_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;                        // full: the rest goes when the client reads
        output_written_ = output_.size(); // the client side is gone; nothing to tell it
    }
    if (output_written_ == output_.size()) {
        output_.clear();
        output_written_ = 0;
    } else if (output_written_ >= output_.size() / 2) {
        output_.erase(0, output_written_);
        output_written_ = 0;
    }
}

bool PtySimulator::output_waiting() {
    std::lock_guard lock(write_mutex_);
    return !output_.empty();
}

// Reads the close events of the slave; on any, drops what is left unread.
void PtySimulator::take_client_closes() {
    if (close_watch_ < 0)
        return;
    alignas(inotify_event) char events[4096];
    bool closed = false;
    while (::read(close_watch_, events, sizeof events) > 0)
        closed = true;
    if (closed) {
        ++closes_seen_;
        drop_unread_output();
    }
}

void PtySimulator::drop_unread_output() {
    // Flushes the answers still on their way into the line discipline as well.
    tcflush(slave_keepalive_fd_, TCIFLUSH);
    {
        std::lock_guard lock(write_mutex_);
        output_.clear();
        output_written_ = 0;
    }
    note("a client closed the port: what it left unread is dropped");
}

void PtySimulator::note(const std::string& text) {
    NoteLogger logger;
    {
        std::lock_guard lock(mutex_);
        logger = note_logger_;
    }
    if (logger)
        logger(text);
}

} // namespace rail::sim
