#pragma once

#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace rail::detail {

// Starts `work` on a thread of its own with every signal blocked. A signal sent to the process
// goes to any thread that does not block it: so Ctrl+C, Ctrl+Z, `fg` and a resized terminal
// reach the thread whose handlers and waits expect them, never a helper that happens to run.
// Throws std::system_error, as std::thread does, when no thread can be made.
template <class Work> std::thread start_helper_thread(Work&& work) {
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &all, &before); // the new thread starts with the caller's mask
    try {
        std::thread thread(std::forward<Work>(work));
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

} // namespace rail::detail
