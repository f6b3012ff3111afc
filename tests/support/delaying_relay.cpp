/*
 * One thread runs a poll loop that takes connections on the listener, opens one to the server for
 * each, and moves bytes both ways through a queue per direction. Bytes are stamped on arrival with
 * the time they fall due and sent on once it has come; the poll timeout follows the earliest
 * stamp. The connections live on that thread's stack and need no lock. The destructor ends the
 * loop through a pipe.
 */
#include "delaying_relay.h"

#include "loopback.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace rail::test {

namespace {

using Clock = std::chrono::steady_clock;

// One direction of a relayed connection: what came from `from` and is due at `to` later.
struct Direction {
    int from = -1;
    int to = -1;
    struct Chunk {
        Clock::time_point due;
        std::string bytes; // empty: the end of the stream
    };
    // In order of arrival; as the delay is the same for every chunk, the front is also the one due
    // first.
    std::deque<Chunk> queue;
    // False once the end was read: poll must then stop asking for input, since an ended stream
    // counts as readable forever.
    bool reading = true;
    bool done = false;
};

struct Pair {
    int client = -1;
    int server = -1;
    Direction up;   // client to server
    Direction down; // server to client
    // Also runs for a pair whose server socket could not be made or connected, so a client that
    // cannot be served sees its connection close.
    ~Pair() {
        ::close(client);
        if (server >= 0)
            ::close(server);
    }
};

// Sends the chunks of `direction` that are due; the end of the stream shuts its side down.
void send_due(Direction& direction) {
    while (!direction.queue.empty() && direction.queue.front().due <= Clock::now()) {
        Direction::Chunk& chunk = direction.queue.front();
        // The end waits its turn in the queue, so the shutdown comes after the last byte. Only
        // this direction ends; the other may still carry data.
        if (chunk.bytes.empty()) {
            shutdown(direction.to, SHUT_WR);
            direction.done = true;
            direction.queue.pop_front();
            continue;
        }
        // Must not block, as one thread serves all connections, and a peer that has gone must give
        // an error here, not a SIGPIPE that ends the test program.
        const ssize_t sent =
            send(direction.to, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            return; // full (or gone): tried again on the next round
        // A partial send keeps the rest at the front: if 1000 of 4096 bytes go, the other 3096 are
        // next.
        chunk.bytes.erase(0, static_cast<std::size_t>(sent));
        if (!chunk.bytes.empty())
            return;
        direction.queue.pop_front();
    }
}

// A socket listening on 127.0.0.1 at `port` (a free one when 0).
int listen_at(unsigned port) {
    if (port == 0)
        return listen_on_loopback(8);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_address(port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("DelayingRelay: cannot listen on 127.0.0.1 port " +
                                 std::to_string(port));
    }
    return fd;
}

void receive(Direction& direction, std::chrono::milliseconds delay) {
    char buffer[4096];
    ssize_t got = recv(direction.from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    got = std::max<ssize_t>(got, 0); // a reset ends the stream as a close does
    direction.queue.push_back(
        {Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(got))});
    if (got == 0)
        direction.reading = false; // the end, queued as an empty chunk
}

} // namespace

DelayingRelay::DelayingRelay(unsigned server_port, std::chrono::milliseconds one_way,
                             unsigned listen_port)
    : listener_(listen_at(listen_port)), port_(bound_port(listener_)), server_port_(server_port),
      one_way_(one_way) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        ::close(listener_);
        throw std::runtime_error("DelayingRelay: no pipe");
    }
    // Started last, because run() uses the listener and the stop pipe at once.
    relay_ = std::thread([this] { run(); });
}

DelayingRelay::~DelayingRelay() {
    // Makes the pipe readable, which ends run() even when it polls without a timeout. The
    // descriptors are closed only after the join, when nothing polls them.
    [[maybe_unused]] const ssize_t written = write(stop_pipe_[1], "x", 1);
    relay_.join();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    ::close(listener_);
}

void DelayingRelay::run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    for (;;) {
        // Slots 0 and 1 are fixed; pair i follows with its up direction at 2 + 2i and down at 3 +
        // 2i. The loop that reads the results counts on this order.
        std::vector<pollfd> watched{{stop_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        auto next_due = Clock::time_point::max();
        for (auto& pair : pairs) {
            for (Direction* direction : {&pair->up, &pair->down}) {
                watched.push_back(
                    {direction->from, static_cast<short>(direction->reading ? POLLIN : 0), 0});
                if (!direction->queue.empty())
                    next_due = std::min(next_due, direction->queue.front().due);
            }
        }
        int timeout = -1;
        if (next_due != Clock::time_point::max()) {
            // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and spin
            // until the chunk is due. An overdue chunk gives a negative number, clamped to 0.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(next_due - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 1000));
        }
        poll(watched.data(), watched.size(), timeout);
        if (watched[0].revents != 0)
            return;
        const std::size_t watched_pairs = pairs.size(); // a pair accepted now was not watched
        if ((watched[1].revents & POLLIN) != 0) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto pair = std::make_unique<Pair>();
                pair->client = client;
                pair->server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in server = loopback_address(server_port_);
                if (pair->server >= 0 &&
                    connect(pair->server, reinterpret_cast<const sockaddr*>(&server),
                            sizeof server) == 0) {
                    pair->up.from = pair->down.to = client;
                    pair->up.to = pair->down.from = pair->server;
                    pairs.push_back(std::move(pair));
                }
            }
        }
        std::size_t at = 2;
        for (std::size_t i = 0; i < watched_pairs; ++i) {
            for (Direction* direction : {&pairs[i]->up, &pairs[i]->down}) {
                if ((watched[at++].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                    direction->reading)
                    receive(*direction, one_way_);
                // Called even when nothing came in, since the timeout may have ended the poll just
                // because a chunk fell due.
                send_due(*direction);
            }
        }
        // A pair goes only when both ends were passed on, so a client that has finished sending
        // still gets its answer.
        std::erase_if(pairs, [](const auto& pair) { return pair->up.done && pair->down.done; });
    }
}

} // namespace rail::test
