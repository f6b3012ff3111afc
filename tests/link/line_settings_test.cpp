// The line settings that open() leaves on the port, read back through the kernel's
// termios2 interface (its header clashes with <termios.h>, so this check lives alone).
#include "pty_simulator.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using rail::SerialPort;
using rail::sim::PtySimulator;
using rail::sim::Reply;

// The settings of the tty behind `path`, read through a second descriptor.
termios2 settings_of(const std::string& path) {
    termios2 tio{};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, TCGETS2, &tio), 0);
    ::close(fd);
    return tio;
}

TEST(LineSettings, RawEightNOneAtTheGivenRate) {
    PtySimulator sim([](const std::string& line) { return Reply{line + "\r"}; });
    SerialPort port;
    for (const long baudrate : {115200L, 9600L, 250000L, 123457L}) {
        SCOPED_TRACE(baudrate);
        port.open(sim.port_name(), baudrate);
        const termios2 tio = settings_of(sim.port_name());
        EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(baudrate));
        EXPECT_EQ(tio.c_ispeed, static_cast<speed_t>(baudrate));
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
        EXPECT_NE(tio.c_cflag & CREAD, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(port.query("A\nB"), "A\nB\r"); // no translation either way
    }
}

TEST(LineSettings, DescriptorIsCloseOnExec) {
    PtySimulator sim([](const std::string&) { return Reply{"OK\r"}; });
    SerialPort port;
    port.open(sim.port_name());
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != sim.port_name())
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
        ++checked;
    }
    EXPECT_EQ(checked, 2); // ours and the simulator's keep-alive
}

} // namespace
