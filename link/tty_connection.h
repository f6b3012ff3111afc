#pragma once

#include "connection.h"

#include <memory>
#include <string>

namespace rail::detail {

// Opens the local serial device at `path` raw 8N1 at `baudrate`, without flow control, and
// locks it against other programs. When `held` is a connection to the same device, the new
// one shares its descriptor's lock, so that no other program can take the port in between.
// Every failure is an OpenError.
std::unique_ptr<Connection> open_tty_connection(const std::string& path, long baudrate,
                                                double read_timeout, const Connection* held);

} // namespace rail::detail
