#include "tcp_liveness.h"

#include <cerrno>
#include <cstddef>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace rail::detail {

namespace {

int seconds(std::chrono::seconds time) {
    return static_cast<int>(time.count());
}

} // namespace

int keep_connection_honest(int fd) {
    const int on = 1;
    const int idle = seconds(idle_before_probe);
    const int interval = seconds(probe_interval);
    // Probes that go unanswered end the connection through the limit below (with a user
    // timeout set, the system counts time since the last answer rather than probes).
    const int probes = 4;
    const auto limit = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(unacknowledged_limit).count());
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit) != 0)
        return errno;
    return 0;
}

std::size_t drop_unacknowledged_at_close(int fd) noexcept {
    int unacknowledged = 0; // written and not yet acknowledged, sent or not
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged <= 0)
        return 0;
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return static_cast<std::size_t>(unacknowledged);
}

std::optional<std::uint64_t> bytes_received(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

} // namespace rail::detail
