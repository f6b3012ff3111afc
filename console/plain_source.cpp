// Lines of a pipe, a file, or a terminal left as it is, and the wait that every source uses.
#include "line_source.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace rail::console {

// ---- Lines of a byte stream ---------------------------------------------------------------

void LineBuffer::append(const char* bytes, std::size_t count) {
    // Dropping the lines already taken only once they are half the buffer keeps the cost of
    // the moves proportional to the bytes taken.
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    bytes_.append(bytes, count);
}

bool LineBuffer::next_line(std::string& line) {
    const std::size_t end = bytes_.find('\n', start_ + scanned_);
    if (end == std::string::npos) {
        scanned_ = bytes_.size() - start_;
        return false;
    }
    if (start_ == 0 && end >= bytes_.size() / 2) {
        // A line that fills most of the buffer is not copied: the buffer itself is handed
        // over, and only the shorter rest after it is kept.
        std::string after = bytes_.substr(end + 1);
        line.swap(bytes_);
        line.resize(end);
        bytes_.swap(after);
    } else {
        line.assign(bytes_, start_, end - start_);
        start_ = end + 1;
    }
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool LineBuffer::rest(std::string& line) {
    if (start_ == bytes_.size())
        return false;
    line.assign(bytes_, start_);
    bytes_.clear();
    start_ = scanned_ = 0;
    return true;
}

// ---- The wait for input -------------------------------------------------------------------

Wait wait_for_input(int fd, const InterruptPipe& interrupt, Watch& watch, int events_fd) {
    for (;;) {
        int timeout = -1;
        if (watch.lost) {
            const auto now = Clock::now();
            if (now >= watch.next_look) {
                watch.next_look = now + watch.period;
                if (watch.lost())
                    return Wait::Lost;
            }
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(watch.next_look - now).count());
        }
        pollfd fds[3] = {{fd, POLLIN, 0}, {interrupt.fd(), POLLIN, 0}, {events_fd, POLLIN, 0}};
        const int ready = poll(fds, events_fd >= 0 ? 3 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (fds[1].revents != 0)
            return Wait::Interrupt;
        if (events_fd >= 0 && fds[2].revents != 0)
            return Wait::Event;
        if (fds[0].revents != 0)
            return Wait::Input;
    }
}

// ---- The plain source ---------------------------------------------------------------------

namespace {

// The prompt is written as it stands and the bytes are taken as they come.
class PlainSource final : public LineReader::Source {
  public:
    PlainSource(std::FILE* in, std::FILE* out, InterruptPipe& interrupt)
        : fd_(fileno(in)), out_(out), interrupt_(interrupt) {}

    Input read_line(std::string_view prompt, std::string& line, Tab) override {
        std::fwrite(prompt.data(), 1, prompt.size(), out_);
        std::fflush(out_); // the prompt must be out before we wait, also on a pipe
        for (;;) {
            if (interrupt_.take())
                return Input::Interrupt;
            if (buffer_.next_line(line))
                return Input::Line;
            if (ended_)
                return buffer_.rest(line) ? Input::Line : Input::End;
            const Wait wait = wait_for_input(fd_, interrupt_, watch_);
            if (wait == Wait::Lost)
                return Input::Lost;
            if (wait == Wait::Interrupt)
                continue; // taken above
            if (wait == Wait::Failed) {
                ended_ = true;
                continue;
            }
            const ssize_t n = ::read(fd_, chunk_.data(), chunk_.size());
            if (n > 0)
                buffer_.append(chunk_.data(), static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                ended_ = true;
        }
    }

  private:
    int fd_;
    std::FILE* out_;
    InterruptPipe& interrupt_;
    LineBuffer buffer_;
    bool ended_ = false;
    std::array<char, 65536> chunk_{};
};

} // namespace

std::unique_ptr<LineReader::Source> make_plain_source(std::FILE* in, std::FILE* out,
                                                      InterruptPipe& interrupt) {
    return std::make_unique<PlainSource>(in, out, interrupt);
}

} // namespace rail::console
