#pragma once

#include "connection.h"
#include "gensio_stream.h"
#include "host_lookup.h"
#include "network_address.h"

#include <memory>
#include <string>
#include <vector>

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

// A connection to a network server port: the exchange's rules on top of a GensioStream.
class NetworkConnection final : public Connection {
  public:
    NetworkConnection(const std::string& name, long baudrate, double read_timeout)
        : Connection(name, baudrate, read_timeout) {}
    ~NetworkConnection() override;

    // Connects to `endpoints` (the server of `address`, each tried, see connect_first) and,
    // over RFC 2217, sets the line, all before `deadline`. Throws OpenError.
    void connect(const NetworkAddress& address, std::vector<Endpoint> endpoints, long baudrate,
                 int cancel_fd, Clock::time_point deadline);
    // When this connection goes to the server port at `endpoints` over the same protocol and
    // is still up: sets the line again for the new baud rate (RFC 2217), takes the new name and
    // read limit and returns true. Throws OpenError when the settings fail.
    bool reopen(const std::string& name, const NetworkAddress& address,
                const std::vector<Endpoint>& endpoints, long baudrate, double read_timeout,
                int cancel_fd, Clock::time_point deadline);
    // True when the failed connect ended because the server closed the connection at once, as
    // ser2net does to a client while the device is held.
    bool turned_away() const noexcept { return turned_away_; }

    void write(std::string_view bytes, std::chrono::duration<double> limit, int cancel_fd) override;
    bool read_byte(char& byte, int cancel_fd) override;
    bool device_gone() override;
    std::size_t bytes_waiting() override;
    std::size_t drop_unacknowledged() noexcept override;

  private:
    void set_line(long baudrate, int cancel_fd, Clock::time_point deadline);
    void await_refusal(Clock::duration connect_time, int cancel_fd);
    [[noreturn]] void fail(OpenError::Reason reason, const std::string& why) const;
    // The server closed the connection at once: says what it said.
    [[noreturn]] void turned_away_by_server();
    // True when the server took the connection but has not sent a single byte since.
    bool server_said_nothing() const;
    [[noreturn]] void lost(const char* what) const;

    EventLoop loop_; // outlives the stream, which closes through it
    std::unique_ptr<GensioStream> stream_;
    int socket_ = -1; // the TCP socket under stream_, when known
    NetworkAddress address_;
    std::vector<Endpoint> endpoints_; // the server's addresses, as looked up
    std::string opening_;             // the address being opened, for the failures of opening
    bool turned_away_ = false;
    bool established_ = false; // connected and set up: its close counts for a retry
};

} // namespace rail::detail
