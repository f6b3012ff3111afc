#pragma once

#include "connection.h"

#include <memory>
#include <string>

namespace rail::detail {

// Opens a device served over the network by ser2net or another RFC 2217 or raw TCP server
// (`address` as described at NetworkAddress). Over RFC 2217 the line is set to `baudrate`, 8
// data bits, no parity, 1 stop bit and no flow control, and every setting the server does not
// confirm fails the open; a raw port keeps the server's settings. Watches `cancel_fd` while
// connecting. Every failure is an OpenError.
std::unique_ptr<Connection> open_network_connection(const std::string& address, long baudrate,
                                                    double read_timeout, int cancel_fd);

} // namespace rail::detail
