#pragma once

namespace rail::detail {

// Puts an open tty into raw 8N1 mode without hardware or software flow control, at any
// baud rate the driver takes (not only the classic Bxxx constants). Returns 0 or an errno.
int configure_line(int fd, long baudrate) noexcept;

} // namespace rail::detail
