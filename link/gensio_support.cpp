/*
 * Makes the process's gensio os funcs on first use and hooks two of their functions, so that facts
 * gensio keeps to itself land in thread-local variables. The connect hook notes the socket, and
 * the log hook picks the system error out of a message. Both variables belong to the thread that
 * ran the gensio call, so they must be read there, before another call overwrites them.
 */
#include "gensio_support.h"

#include <gensio/gensio_os_funcs.h>
#include <gensio/gensio_unix.h>

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace rail::detail {

thread_local std::string last_system_error;
thread_local int last_connecting_socket = -1;

namespace {

int (*gensio_connect)(gensio_iod* iod, const gensio_addr* address) = nullptr;

// gensio's own connect, noting the socket: gensio offers no other way to reach it.
extern "C" int connect_noting_socket(gensio_iod* iod, const gensio_addr* address) {
    // Noted before connecting, so the descriptor is recorded even when the connect fails.
    last_connecting_socket = iod->f->iod_get_fd(iod);
    return gensio_connect(iod, address);
}

extern "C" void keep_system_error(gensio_os_funcs*, gensio_log_levels, const char* format,
                                  va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    const std::string_view logged(text);
    if (logged.rfind("Unhandled OS error", 0) != 0)
        return;
    // "Unhandled OS error in x: Connection refused (111)" becomes "Connection refused": the text
    // after the last ": ", cut at the last " (".
    std::string_view cause = logged.substr(logged.rfind(": ") + 2);
    if (const std::size_t number = cause.rfind(" ("); number != std::string_view::npos)
        cause = cause.substr(0, number);
    last_system_error = cause;
}

} // namespace

gensio_os_funcs* shared_os_funcs() {
    // Initialised once, even with several threads calling; a failure is kept too, so later calls
    // also return null.
    static gensio_os_funcs* const os = [] {
        gensio_os_funcs* made = nullptr;
        if (gensio_unix_funcs_alloc(nullptr, 0, &made) != 0)
            return static_cast<gensio_os_funcs*>(nullptr);
        gensio_os_funcs_set_vlog(made, keep_system_error);
        // Saved before the hook replaces it, since the hook calls through this pointer.
        gensio_connect = made->connect;
        made->connect = connect_noting_socket;
        gensio_set_log_mask(gensio_get_log_mask() | 1U << GENSIO_LOG_INFO);
        return made;
    }();
    return os;
}

gensio_time to_gensio_time(Clock::duration left) {
    // A deadline already passed gives a zero wait, not a negative time.
    if (left < Clock::duration::zero())
        left = Clock::duration::zero();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs);
    return {secs.count(), static_cast<int32_t>(nsecs.count())};
}

std::string error_text(int error) {
    return gensio_err_to_str(error);
}

std::string quotable(const std::string& said) {
    std::string text;
    for (const char c : said) {
        if (text.size() == 200)
            break;
        // "in use\r\n" gains a single space for both control characters, which the loop at the end
        // removes.
        if (c >= 0x20 && c < 0x7F)
            text += c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace rail::detail
