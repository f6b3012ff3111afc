/*
 * Builds loopback addresses and listening sockets; binding to port 0 lets the system pick a free
 * port, which bound_port() reads back.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rail::test {

sockaddr_in loopback_address(unsigned port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port goes in network byte order, and the cast keeps its low 16 bits.
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int listen_on_loopback(int backlog, int receive_buffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
    const sockaddr_in address = loopback_address(0);
    // The buffer size is set before listen(), so that it holds from the first connection on. The
    // chain stops at the first call that fails, leaving errno as that call set it.
    if ((receive_buffer != 0 &&
         setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0) {
        // Saved first, as close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("cannot listen on a loopback port: ") +
                                 std::strerror(error));
    }
    return fd;
}

unsigned bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("cannot read a socket's port: ") +
                                 std::strerror(errno));
    return ntohs(address.sin_port);
}

} // namespace rail::test
