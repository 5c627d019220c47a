#include "output/signal_removal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <new>

namespace velmo {

namespace {

// Every signal whose default action ends the process and that comes from
// outside; SIGXFSZ too: a write past the file size limit would otherwise end
// the process there and leave the temporary file. The real-time signals are
// added where they are known (their numbers are not constants).
constexpr std::array<int, 15> ending_signals = {
    SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGXFSZ, SIGXCPU, SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

sigset_t removal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : ending_signals)
        sigaddset(&set, signal_number);
#if defined(SIGRTMIN)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&set, signal_number);
#endif
    return set;
}

// The one piece of process-wide state: a signal handler gets no argument, so
// what it removes must lie where it can find it. Each slot holds a name that
// was prepared before it was registered, or null, and the folder it is
// relative to, which is set before the name. Blocks are linked in behind the
// first and never freed, so the handler can walk them at any time. Lock-free
// atomics are safe both in a handler and between threads; the handler only
// reads them.
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
struct RemovalBlock {
    std::array<std::atomic<const char*>, removal_slots> names{};
    std::array<std::atomic<int>, removal_slots> folders{};
    std::atomic<RemovalBlock*> next{nullptr};
};
struct Registry {
    RemovalBlock first;
    std::atomic<int> removing{0};      // the signal whose handler removes, 0 for none
    std::atomic<bool> complete{false};  // the outputs are complete: note, do not remove
    std::atomic<int> noted{0};          // the first signal that came after
};
Registry registry;

RemovalBlock* block_of(int slot, std::size_t& index) {
    if (slot < 0) return nullptr;
    index = static_cast<std::size_t>(slot);
    RemovalBlock* block = &registry.first;
    while (index >= removal_slots) {
        block = block->next.load(std::memory_order_acquire);
        if (block == nullptr) return nullptr;
        index -= removal_slots;
    }
    return block;
}

// The block behind this one, linked in when there is none yet; null when no
// memory could be had.
RemovalBlock* next_block(RemovalBlock* block) {
    RemovalBlock* next = block->next.load(std::memory_order_acquire);
    if (next != nullptr) return next;
    auto* added = new (std::nothrow) RemovalBlock;
    if (added == nullptr) return nullptr;
    // another thread may have linked one in meanwhile: then that one
    if (block->next.compare_exchange_strong(next, added, std::memory_order_acq_rel)) return added;
    delete added;
    return next;
}

void remove_all() {
    for (const RemovalBlock* block = &registry.first; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < removal_slots; ++i) {
            const char* name = block->names[i].load(std::memory_order_acquire);
            if (name != nullptr) unlinkat(block->folders[i].load(std::memory_order_relaxed), name, 0);
        }
    }
}

// Only what is safe in a handler: unlinkat, sigaction, pthread_sigmask,
// raise, pause. Every signal of the set is held off while the handler runs,
// so that a second one in this thread waits; the first handler to begin in
// any thread removes, one that begins in another thread meanwhile waits for
// the process to end. Then the signal's default action, with only it let
// through, ends the process by it.
extern "C" void remove_and_reraise(int signal_number) {
    if (registry.complete.load(std::memory_order_acquire)) {
        int none = 0;
        registry.noted.compare_exchange_strong(none, signal_number);
        return;
    }
    int none = 0;
    if (!registry.removing.compare_exchange_strong(none, signal_number)) {
        for (;;)
            pause();
    }
    remove_all();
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

void install_on(int signal_number, const sigset_t& held) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) return;
    if (previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    action.sa_mask = held;
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_removal_on_signal() {
    const sigset_t held = removal_set();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&held, signal_number) == 1) install_on(signal_number, held);
    }
}

bool reserve_removals(std::size_t count) {
    RemovalBlock* block = &registry.first;
    for (std::size_t covered = removal_slots; covered < count; covered += removal_slots) {
        block = next_block(block);
        if (block == nullptr) return false;
    }
    return true;
}

int register_removal_at(int folder, const char* name) {
    RemovalBlock* block = &registry.first;
    for (std::size_t base = 0;; base += removal_slots) {
        for (std::size_t i = 0; i < removal_slots; ++i) {
            const char* expected = nullptr;
            // the folder is set before the name is published; a slot in use keeps its folder
            if (block->names[i].load(std::memory_order_relaxed) != nullptr) continue;
            block->folders[i].store(folder, std::memory_order_relaxed);
            if (block->names[i].compare_exchange_strong(expected, name,
                                                        std::memory_order_release)) {
                return static_cast<int>(base + i);
            }
        }
        block = next_block(block);
        if (block == nullptr) return -1;
    }
}

int register_removal(const char* path) {
    return register_removal_at(AT_FDCWD, path);
}

void change_removal(int slot, const char* path) {
    std::size_t index = 0;
    if (RemovalBlock* block = block_of(slot, index)) {
        block->names[index].store(path, std::memory_order_release);
    }
}

void unregister_removal(int slot) {
    change_removal(slot, nullptr);
}

void remove_registered_files() {
    const sigset_t previous = hold_signals();
    remove_all();
    release_signals(previous);
}

void outputs_complete() {
    registry.complete.store(true, std::memory_order_release);
}

int signal_after_completion() {
    return registry.noted.load(std::memory_order_acquire);
}

sigset_t hold_signals() {
    const sigset_t held = removal_set();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    return previous;
}

void release_signals(const sigset_t& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velmo
