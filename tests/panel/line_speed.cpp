// Reads the line speed with termios2, which reports any rate (not only the Bxxx constants).
// Its header clashes with <termios.h>, so it lives alone in this unit.
#include "panel_test_support.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

long line_speed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    struct termios2 tio {};
    const int result = ioctl(fd, TCGETS2, &tio);
    ::close(fd);
    if (result != 0)
        throw std::runtime_error("cannot read the line settings of " + path);
    return static_cast<long>(tio.c_ospeed);
}
