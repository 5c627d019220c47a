#include "output/signal_removal.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <new>

namespace velmo {

namespace {

// SIGXFSZ too: a write past the file size limit would otherwise end the
// process there and leave the temporary file
constexpr std::array<int, 5> removal_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// The one piece of process-wide state: a signal handler gets no argument, so
// what it removes must lie where it can find it. Each slot holds a path that
// was prepared before it was registered, or null. Blocks are linked in
// behind the first and never freed, so the handler can walk them at any
// time. Lock-free atomics are safe both in a handler and between threads;
// the handler only reads them.
static_assert(std::atomic<const char*>::is_always_lock_free);
struct RemovalBlock {
    std::array<std::atomic<const char*>, removal_slots> paths{};
    std::atomic<RemovalBlock*> next{nullptr};
};
RemovalBlock first_block;

std::atomic<const char*>* slot_at(int slot) {
    if (slot < 0) return nullptr;
    auto index = static_cast<std::size_t>(slot);
    RemovalBlock* block = &first_block;
    while (index >= removal_slots) {
        block = block->next.load(std::memory_order_acquire);
        if (block == nullptr) return nullptr;
        index -= removal_slots;
    }
    return &block->paths[index];
}

// Only what is safe in a handler: unlink, sigaction, pthread_sigmask, raise.
// The handler is reset to the default on entry and the signal is not held
// off while it runs (SA_RESETHAND | SA_NODEFER), so the same signal again
// ends the process at once; another of them runs this again, which
// removes the same paths and ends the process by that one.
extern "C" void remove_and_reraise(int signal_number) {
    for (const RemovalBlock* block = &first_block; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
        for (const std::atomic<const char*>& slot : block->paths) {
            const char* path = slot.load(std::memory_order_acquire);
            if (path != nullptr) unlink(path);
        }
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
    RemovalBlock* block = &first_block;
    for (std::size_t base = 0;; base += removal_slots) {
        for (std::size_t i = 0; i < removal_slots; ++i) {
            const char* expected = nullptr;
            if (block->paths[i].compare_exchange_strong(expected, path,
                                                        std::memory_order_release)) {
                return static_cast<int>(base + i);
            }
        }
        RemovalBlock* next = block->next.load(std::memory_order_acquire);
        if (next == nullptr) {
            auto* added = new (std::nothrow) RemovalBlock;
            if (added == nullptr) return -1;
            // another thread may have linked one in meanwhile: then that one
            if (block->next.compare_exchange_strong(next, added, std::memory_order_acq_rel)) {
                next = added;
            } else {
                delete added;
            }
        }
        block = next;
    }
}

void change_removal(int slot, const char* path) {
    if (std::atomic<const char*>* at = slot_at(slot)) at->store(path, std::memory_order_release);
}

void unregister_removal(int slot) {
    change_removal(slot, nullptr);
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
