#include "output/signal_removal.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace velmo {

namespace {

// SIGXFSZ too: a write past the file size limit would otherwise end the
// process there and leave the temporary file
constexpr std::array<int, 5> removal_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// The one piece of process-wide state: a signal handler gets no argument, so
// what it removes must lie where it can find it. Each slot holds a path that
// was prepared before it was registered, or null. Lock-free atomics are safe
// both in a handler and between threads; the handler only reads them.
static_assert(std::atomic<const char*>::is_always_lock_free);
std::array<std::atomic<const char*>, removal_slots> removal_paths{};
// and the list: its entries, and how many of them the handler may read
static_assert(std::atomic<std::size_t>::is_always_lock_free);
std::atomic<const std::atomic<const char*>*> removal_list{nullptr};
std::atomic<std::size_t> removal_list_size{0};

// Only what is safe in a handler: unlink, sigaction, pthread_sigmask, raise.
// The handler is reset to the default on entry and the signal is not held
// off while it runs (SA_RESETHAND | SA_NODEFER), so the same signal again
// ends the process at once; another of them runs this again, which
// removes the same paths and ends the process by that one.
extern "C" void remove_and_reraise(int signal_number) {
    for (const std::atomic<const char*>& slot : removal_paths) {
        const char* path = slot.load(std::memory_order_acquire);
        if (path != nullptr) unlink(path);
    }
    const std::atomic<const char*>* list = removal_list.load(std::memory_order_acquire);
    const std::size_t size =
        list == nullptr ? 0 : removal_list_size.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < size; ++i) {
        const char* path = list[i].load(std::memory_order_acquire);
        if (path != nullptr) unlink(path);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}

}  // namespace

void install_removal_on_signal() {
    for (const int signal_number : removal_signals) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_reraise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(signal_number, &action, nullptr);
    }
}

int register_removal(const char* path) {
    for (std::size_t i = 0; i < removal_paths.size(); ++i) {
        const char* expected = nullptr;
        if (removal_paths[i].compare_exchange_strong(expected, path, std::memory_order_release)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregister_removal(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= removal_paths.size()) return;
    removal_paths[static_cast<std::size_t>(slot)].store(nullptr, std::memory_order_release);
}

void register_removal_list(const std::atomic<const char*>* entries, std::size_t count) {
    // the size last, so that the handler never reads past the entries it sees
    removal_list_size.store(0, std::memory_order_release);
    removal_list.store(entries, std::memory_order_release);
    removal_list_size.store(count, std::memory_order_release);
}

void unregister_removal_list() {
    removal_list_size.store(0, std::memory_order_release);
    removal_list.store(nullptr, std::memory_order_release);
}

sigset_t hold_signals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : removal_signals)
        sigaddset(&held, signal_number);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    return previous;
}

void release_signals(const sigset_t& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velmo
