#include "own_network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rail::test {

namespace {

// Exit status of a child whose namespace was refused; it writes the reason to its pipe.
constexpr int refused_status = 77;

// A request about interface `name` on a datagram socket; errno's text on failure.
std::string interface_request(const char* name, unsigned long request, ifreq& settings) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    std::strncpy(settings.ifr_name, name, IFNAMSIZ - 1);
    const int result = ioctl(fd, request, &settings);
    const int error = errno;
    ::close(fd);
    return result == 0 ? std::string() : std::strerror(error);
}

std::string set_ipv4(const char* name, unsigned long request, const char* address) {
    ifreq settings{};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&settings.ifr_addr);
    ipv4->sin_family = AF_INET;
    inet_pton(AF_INET, address, &ipv4->sin_addr);
    return interface_request(name, request, settings);
}

// An IPv6 address and prefix for lo, as the kernel takes them (struct in6_ifreq).
struct Ipv6Request {
    in6_addr address;
    std::uint32_t prefix_length;
    int interface_index;
};

std::string add_ipv6(const char* name, const char* address) {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    Ipv6Request request{};
    inet_pton(AF_INET6, address, &request.address);
    request.prefix_length = 128;
    request.interface_index = static_cast<int>(if_nametoindex(name));
    const int result = ioctl(fd, SIOCSIFADDR, &request);
    const int error = errno;
    ::close(fd);
    return result == 0 ? std::string() : std::strerror(error);
}

// Sets the new namespace up; an empty text when all went well, else what failed.
std::string prepare_namespace() {
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) was refused: ") + std::strerror(errno);
    try {
        set_loopback(true);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    // A second address on lo, under a label of its own, as `ip addr add` would.
    if (std::string error = set_ipv4("lo:1", SIOCSIFADDR, "169.254.254.254"); !error.empty())
        return "cannot add 169.254.254.254 to lo: " + error;
    if (std::string error = set_ipv4("lo:1", SIOCSIFNETMASK, "255.255.255.255"); !error.empty())
        return "cannot set the mask of 169.254.254.254: " + error;
    // The same for IPv6, where ::1 alone does not count either (servers listen on ::1 too).
    if (std::string error = add_ipv6("lo", "fd00::254"); !error.empty())
        return "cannot add fd00::254 to lo: " + error;
    return {};
}

} // namespace

void set_loopback(bool up) {
    ifreq settings{};
    if (std::string error = interface_request("lo", SIOCGIFFLAGS, settings); !error.empty())
        throw std::runtime_error("cannot read the flags of lo: " + error);
    settings.ifr_flags =
        static_cast<short>(up ? settings.ifr_flags | IFF_UP : settings.ifr_flags & ~IFF_UP);
    if (std::string error = interface_request("lo", SIOCSIFFLAGS, settings); !error.empty())
        throw std::runtime_error(std::string("cannot take lo ") + (up ? "up: " : "down: ") + error);
}

OwnNetworkRun run_in_own_network(const std::function<int()>& body) {
    int reasons[2];
    if (pipe2(reasons, O_CLOEXEC) != 0)
        throw std::runtime_error("run_in_own_network: no pipe");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("run_in_own_network: cannot fork");
    if (child == 0) {
        ::close(reasons[0]);
        // A process group of its own, whose leader's parent is in this session: never an
        // orphaned one, so the system does not send SIGHUP and SIGCONT to a server the body
        // stopped when some other process ends.
        setpgid(0, 0);
        if (const std::string why = prepare_namespace(); !why.empty()) {
            [[maybe_unused]] const ssize_t written = write(reasons[1], why.data(), why.size());
            _exit(refused_status);
        }
        ::close(reasons[1]);
        int status = 1;
        try {
            status = body();
        } catch (const std::exception& failure) {
            [[maybe_unused]] const ssize_t written =
                write(STDERR_FILENO, failure.what(), std::strlen(failure.what()));
        }
        // Without the parent's exit handlers: the parent's test program ends on its own.
        std::fflush(nullptr);
        _exit(status);
    }
    ::close(reasons[1]);
    OwnNetworkRun run;
    char text[512];
    ssize_t got = 0;
    while ((got = read(reasons[0], text, sizeof text)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            run.why.append(text, static_cast<std::size_t>(got));
    ::close(reasons[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.refused = run.status == refused_status && !run.why.empty();
    return run;
}

} // namespace rail::test
