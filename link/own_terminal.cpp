#include "own_terminal.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace rail::detail {

namespace {

// The device number of the controlling terminal, from /proc/self/stat's tty_nr (the seventh
// field, after the command name in parentheses); 0 when there is none.
dev_t controlling_terminal() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    std::size_t at = name_end + 1;
    for (int field = 3; field <= 7; ++field) { // state, ppid, pgrp, session, tty_nr
        at = line.find(' ', at);
        if (at == std::string::npos)
            return 0;
        ++at;
    }
    const unsigned long tty_nr = std::strtoul(line.c_str() + at, nullptr, 10);
    const unsigned int major_number = (tty_nr >> 8) & 0xfff;
    const unsigned int minor_number = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
    return tty_nr == 0 ? 0 : makedev(major_number, minor_number);
}

} // namespace

bool is_own_terminal(int fd) {
    struct stat port {};
    if (fstat(fd, &port) != 0 || !S_ISCHR(port.st_mode))
        return false;
    if (port.st_rdev == makedev(5, 0) || port.st_rdev == controlling_terminal()) // /dev/tty
        return true;
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat terminal {};
        if (isatty(stream) != 0 && fstat(stream, &terminal) == 0 &&
            terminal.st_rdev == port.st_rdev)
            return true;
    }
    return false;
}

} // namespace rail::detail
