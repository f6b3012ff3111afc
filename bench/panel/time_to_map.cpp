// Starts a program and measures the time until the X server maps the program's first window,
// from the server's own MapNotify event: the root window's substructure events are selected
// before the program starts, so the event wakes this process the moment the window is mapped.
//
//   time_to_map PROGRAM [ARGS...]
//
// Prints "<milliseconds> <pid> <window id>" on standard output once a window whose _NET_WM_PID
// is the program's own is mapped, then waits until the program ends. The program's standard
// output goes to standard error, so that standard output holds only that line. Exits 1 when the
// program ends, or 20 s pass, before it maps a window.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto limit = std::chrono::seconds(20);

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t intern(xcb_connection_t* x, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The pid the window's owner put into _NET_WM_PID, -1 when there is none.
long window_pid(xcb_connection_t* x, xcb_window_t window, xcb_atom_t net_wm_pid) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, window, net_wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return -1;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

pid_t start(char** argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "time_to_map: cannot start %s: %s\n", argv[0], std::strerror(error));
        return -1;
    }
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: time_to_map PROGRAM [ARGS...]\n");
        return 2;
    }
    int screen_number = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "time_to_map: cannot connect to the X server (DISPLAY=%s)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t net_wm_pid = intern(x, "_NET_WM_PID");

    // Selected and confirmed by the server before the program starts.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(
                x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask)),
            &std::free);
        error) {
        std::fprintf(stderr, "time_to_map: cannot watch the root window (X error %d)\n",
                     error->error_code);
        return 1;
    }

    const auto started = Clock::now();
    const pid_t pid = start(argv + 1);
    if (pid < 0)
        return 1;

    bool mapped = false;
    bool ended = false;
    while (!mapped) {
        const auto left = limit - (Clock::now() - started);
        ended = waitpid(pid, nullptr, WNOHANG) != 0;
        if (left <= Clock::duration::zero() || ended)
            break;
        pollfd ready{xcb_get_file_descriptor(x), POLLIN, 0};
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        poll(&ready, 1, static_cast<int>(std::min<long long>(wait_ms, 100)));
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const auto at = Clock::now();
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && !mapped) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!map->override_redirect && window_pid(x, map->window, net_wm_pid) == pid) {
                    const double ms =
                        std::chrono::duration<double, std::milli>(at - started).count();
                    std::printf("%.1f %d 0x%x\n", ms, static_cast<int>(pid), map->window);
                    std::fflush(stdout);
                    mapped = true;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(x))
            break;
    }
    xcb_disconnect(x);
    if (!mapped) {
        std::fprintf(stderr, "time_to_map: %s mapped no window\n", argv[1]);
        if (!ended) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return 1;
    }
    waitpid(pid, nullptr, 0);
    return 0;
}
