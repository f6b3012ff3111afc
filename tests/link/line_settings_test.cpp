// The line settings that open() leaves on the port, read back through the kernel's
// termios2 interface (its header clashes with <termios.h>, so this check lives alone).
#include "link_test_support.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using rail::SerialPort;
using rail::sim::PtySimulator;
using rail::sim::Reply;
using rail::sim::Ser2netServer;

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

// Over RFC 2217 the baud rate given to open and 8N1 without flow control reach the device
// behind the server; a raw port keeps the line the server was configured with.
TEST(LineSettings, Rfc2217SetsTheRemoteLineARawPortKeepsTheServers) {
    PtySimulator sim([](const std::string& line) { return Reply{line + "\r"}; });
    Ser2netServer server(sim.port_name()); // configured for 115200 8N1
    const struct {
        std::string address;
        long baudrate;
        speed_t expected;
    } cases[] = {
        {server.rfc2217_address(), 9600, 9600},
        {server.rfc2217_address(), 250000, 250000},
        {server.rfc2217_address(), 123457, 123457},
        {server.raw_address(), 9600, 115200},
    };
    // ser2net lets the device go a moment after the previous client left.
    const auto open_when_free = [](SerialPort& port, const std::string& address, long rate) {
        for (int attempt = 0;; ++attempt) {
            try {
                port.open(address, rate);
                return;
            } catch (const rail::OpenError&) {
                if (attempt == 100)
                    throw;
                usleep(20000);
            }
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " at " + std::to_string(c.baudrate));
        SerialPort port;
        open_when_free(port, c.address, c.baudrate);
        EXPECT_EQ(port.query("PING"), "PING\r"); // the server has the device open
        const termios2 tio = settings_of(sim.port_name());
        EXPECT_EQ(tio.c_ospeed, c.expected);
        EXPECT_EQ(tio.c_ispeed, c.expected);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    }
    // Opening the held address again at another rate sets that rate on the same connection.
    SerialPort port;
    open_when_free(port, server.rfc2217_address(), 9600);
    port.open(server.rfc2217_address(), 19200);
    EXPECT_EQ(port.query("PING"), "PING\r");
    EXPECT_EQ(settings_of(sim.port_name()).c_ospeed, 19200u);
}

TEST(LineSettings, DescriptorIsCloseOnExec) {
    PtySimulator sim([](const std::string&) { return Reply{"OK\r"}; });
    SerialPort port;
    port.open(sim.port_name());
    const std::vector<int> on_port = rail::test::open_descriptors(
        [&](const std::string& target) { return target == sim.port_name(); });
    for (const int fd : on_port)
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    EXPECT_EQ(on_port.size(), 2u); // ours and the simulator's keep-alive
}

} // namespace
