#pragma once

namespace rail::detail {

// True when the open device `fd` is this program's own terminal: /dev/tty, the controlling
// terminal under its own name (/dev/pts/N, /dev/ttyN), or the terminal of a standard stream.
// A program that opened it as the device's port would write its commands onto the user's
// screen and read the user's keys as answers.
bool is_own_terminal(int fd);

} // namespace rail::detail
