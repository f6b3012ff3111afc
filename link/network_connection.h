#pragma once

#include "connection.h"

#include <memory>
#include <string>

namespace rail::detail {

// Opens a device served over the network by ser2net or another RFC 2217 or raw TCP server
// (`address` as described at NetworkAddress). The host is looked up first; when `held` is a
// network connection to the same server port (by address, however it is spelled) and still up,
// it is kept: the new settings are applied to it and nullptr is returned (a server that serves
// one client per port would turn a second connection away). Otherwise a new connection is made:
// over RFC 2217 the line is set to `baudrate`, 8 data bits, no parity, 1 stop bit and no flow
// control, and every setting the server does not confirm fails the open; a raw port keeps the
// server's settings. The whole open ends within 5 s and when `cancel_fd` becomes readable.
// Every failure is an OpenError; `held` then keeps its earlier settings.
std::unique_ptr<Connection> open_network_connection(const std::string& address, long baudrate,
                                                    double read_timeout, int cancel_fd,
                                                    Connection* held);

} // namespace rail::detail
