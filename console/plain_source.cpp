// Lines of a pipe, a file, or a terminal left as it is.
#include "line_buffer.h"
#include "line_source.h"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace rail::console {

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
