#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace rail::sim {

// The real ser2net, started in front of a serial device (usually a PtySimulator's
// pseudo-terminal) so that clients reach that device over the network, as on a lab computer.
// It listens on two free ports, each on 127.0.0.1 and ::1: a raw TCP port and a telnet port
// with RFC 2217 serial-port control. Its configuration is given on its command line, its pid
// file and log lie in a temporary directory of its own, and it never reads /etc/ser2net. Used
// by tests and benchmarks.
class Ser2netServer {
  public:
    // The two ways in: the raw TCP port and the telnet port with RFC 2217 control.
    enum class Protocol { Raw, Rfc2217 };

    // Starts ser2net for `device`, whose line it sets to 115200 8N1 until an RFC 2217 client
    // sets another. `options` are extra ser2net connection options ("chardelay: false") for
    // both ports. Throws std::runtime_error when ser2net is missing or does not come up.
    explicit Ser2netServer(const std::string& device, std::vector<std::string> options = {});
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    unsigned port(Protocol protocol) const noexcept {
        return protocol == Protocol::Raw ? raw_port_ : rfc2217_port_;
    }
    unsigned raw_port() const noexcept { return raw_port_; }
    unsigned rfc2217_port() const noexcept { return rfc2217_port_; }
    // The addresses to open: tcp://127.0.0.1:PORT and rfc2217://127.0.0.1:PORT.
    std::string address(Protocol protocol) const;
    std::string raw_address() const { return address(Protocol::Raw); }
    std::string rfc2217_address() const { return address(Protocol::Rfc2217); }

    // Stops ser2net (SIGTERM, SIGKILL if it lingers): its clients lose their connections.
    void stop();
    bool running() const noexcept { return pid_ > 0; }
    // Its process, for a test that stops and continues it (SIGSTOP, SIGCONT).
    pid_t pid() const noexcept { return pid_; }

    // What ser2net printed, for the message of a failed test.
    std::string log() const;

  private:
    bool start(const std::string& device, const std::vector<std::string>& options);

    std::string directory_;
    pid_t pid_ = -1;
    unsigned raw_port_ = 0;
    unsigned rfc2217_port_ = 0;
};

} // namespace rail::sim
