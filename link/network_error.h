#pragma once

#include <string>

namespace rail::detail {

// How the network library described a failure of a connection, reduced to what the messages
// tell apart, with its text (for a system error, the system's own text).
struct NetworkError {
    enum class Kind {
        None,
        ClosedByServer, // the server closed the connection
        Refused,        // nothing listens on the port
        Unreachable,    // the host is down, did not answer, or the system cannot reach it
        Other
    };
    Kind kind = Kind::None;
    std::string text;

    explicit operator bool() const noexcept { return kind != Kind::None; }
};

} // namespace rail::detail
