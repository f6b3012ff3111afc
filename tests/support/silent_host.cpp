/*
 * Listens with a backlog of 0 and fills the queue's one place with a connection of its own that is
 * never accepted, so that on Linux a further client's connect gets no answer.
 */
#include "silent_host.h"

#include "loopback.h"

#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace rail::test {

SilentHost::SilentHost() : listener_(listen_on_loopback(0)), port_(bound_port(listener_)) {
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_address(port_);
    if (filler_ < 0 ||
        connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (filler_ >= 0)
            ::close(filler_);
        ::close(listener_);
        throw std::runtime_error("SilentHost: cannot fill the listening queue");
    }
}

SilentHost::~SilentHost() {
    ::close(filler_);
    ::close(listener_);
}

} // namespace rail::test
