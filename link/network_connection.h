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

// Opening the network address that `held` is connected to, and the connection is still up:
// the new settings are applied to it and true is returned (a server that serves one client
// per port would turn a second connection away). False when `held` is no such connection;
// an OpenError when the settings fail, `held` then keeps its earlier ones.
bool reopen_network_connection(Connection& held, const std::string& address, long baudrate,
                               double read_timeout, int cancel_fd);

} // namespace rail::detail
