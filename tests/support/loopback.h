#pragma once

#include <netinet/in.h>

namespace rail::test {

// 127.0.0.1 at `port`.
sockaddr_in loopback_address(unsigned port);

// A TCP socket listening on a free port of 127.0.0.1 with room for `backlog` connections not
// yet accepted, its receive buffer set to `receive_buffer` bytes when not 0 (connections it
// accepts inherit it). Throws std::runtime_error when the system refuses.
int listen_on_loopback(int backlog, int receive_buffer = 0);

// The port a socket is bound to.
unsigned bound_port(int fd);

} // namespace rail::test
