#include "ser2net_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rail::sim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int start_attempts = 5;
constexpr auto listen_limit = 10s; // generous: the machine may be busy

// A socket bound to `port` (0: any) on the loopback address of `family`, or -1.
int bind_loopback(int family, unsigned port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int bound = -1;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        const int only_v6 = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Two distinct ports that were free a moment ago on both 127.0.0.1 and ::1 (ser2net takes
// them next; should another program take one first, ser2net does not come up and is started
// again).
std::pair<unsigned, unsigned> free_ports() {
    std::vector<int> sockets;
    unsigned ports[2] = {0, 0};
    for (int found = 0, tries = 0; found < 2; ++tries) {
        if (tries == 100)
            throw std::runtime_error("cannot find a free loopback port");
        const int v4 = bind_loopback(AF_INET, 0);
        if (v4 < 0)
            throw std::runtime_error(std::string("cannot bind a loopback socket: ") +
                                     std::strerror(errno));
        sockets.push_back(v4);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(v4, reinterpret_cast<sockaddr*>(&address), &length);
        const unsigned port = ntohs(address.sin_port);
        const int v6 = bind_loopback(AF_INET6, port);
        if (v6 < 0)
            continue;
        sockets.push_back(v6);
        ports[found++] = port;
    }
    for (const int fd : sockets)
        ::close(fd);
    return {ports[0], ports[1]};
}

// True when a TCP socket listens on `port` at `local` as /proc/net/`table` writes it (read
// from /proc, so that checking does not connect and make ser2net open the device).
bool listening(const char* table_name, const char* local, unsigned port) {
    std::ifstream table(std::string("/proc/net/") + table_name);
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%s:%04X", local, port);
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == wanted && state == "0A")
            return true;
    }
    return false;
}

bool listening_on_loopback(unsigned port) {
    return listening("tcp", "0100007F", port) &&
           listening("tcp6", "00000000000000000000000001000000", port);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

Ser2netServer::Ser2netServer(const std::string& device, std::vector<std::string> options) {
    if (device.find_first_of("#,\n ") != std::string::npos)
        throw std::invalid_argument("Ser2netServer: unusable device path " + device);
    char pattern[] = "/tmp/rail-ser2net-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error(std::string("cannot make a directory for ser2net: ") +
                                 std::strerror(errno));
    directory_ = pattern;
    for (int attempt = 0; attempt < start_attempts; ++attempt) {
        if (start(device, options))
            return;
    }
    const std::string printed = log();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    throw std::runtime_error("ser2net did not come up on loopback ports; it printed:\n" + printed);
}

Ser2netServer::~Ser2netServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

bool Ser2netServer::start(const std::string& device, const std::vector<std::string>& options) {
    std::tie(raw_port_, rfc2217_port_) = free_ports();
    // ser2net reads '#' as a line break in -Y text.
    std::string option_lines;
    for (const std::string& option : options)
        option_lines += "#    " + option;
    const std::string connector = "#  connector: serialdev," + device + ",115200n81,local";
    // Each port on 127.0.0.1 and on ::1, so that both address families can be tried.
    const auto loopback = [](unsigned port) {
        return "127.0.0.1," + std::to_string(port) + ",ipv6,::1," + std::to_string(port);
    };
    const std::string connection_options = "#  options:" + option_lines + "#    kickolduser: false";
    const std::string raw =
        "connection: &raw#  accepter: tcp," + loopback(raw_port_) + connector + connection_options;
    const std::string rfc2217 = "connection: &rfc2217#  accepter: telnet(rfc2217),tcp," +
                                loopback(rfc2217_port_) + connector + connection_options;
    const std::string pid_file = directory_ + "/ser2net.pid"; // ser2net deletes it at its end
    const std::string log_file = directory_ + "/ser2net.log";

    // setpriv (util-linux) has the kernel end ser2net when this process dies, so that a test
    // killed by its time limit or a crash leaves no server behind.
    // -n: stay in the foreground; -d: debug output to the log; -u: no UUCP lock files in
    // /var/lock; -Y: the configuration (no file under /etc is read).
    const char* argv[] = {
        "setpriv", "--pdeathsig", "TERM",           "--", "ser2net",   "-n", "-d",
        "-u",      "-P",          pid_file.c_str(), "-Y", raw.c_str(), "-Y", rfc2217.c_str(),
        nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawnp(&pid_, "setpriv", &files, &attributes,
                                   const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start ser2net (Debian package ser2net; "
                                             "scripts/deps installs it): ") +
                                 std::strerror(error));
    }

    const auto deadline = Clock::now() + listen_limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (listening_on_loopback(raw_port_) && listening_on_loopback(rfc2217_port_))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    stop();
    return false;
}

std::string Ser2netServer::address(Protocol protocol) const {
    return (protocol == Protocol::Raw ? "tcp://127.0.0.1:" : "rfc2217://127.0.0.1:") +
           std::to_string(port(protocol));
}

void Ser2netServer::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 3s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    pid_ = -1;
}

std::string Ser2netServer::log() const {
    return read_file(directory_ + "/ser2net.log");
}

} // namespace rail::sim
