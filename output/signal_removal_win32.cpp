// The Windows side of signal_removal.h: Ctrl+C, Ctrl+Break, the console's
// closing, the user's logging off and the system's shutting down come to a
// handler on a thread of their own, which takes the lock that hold_signals
// holds (so a file made or renamed is registered in the same step as far as
// it can tell), removes every registered file and ends the process as a
// console program ends on Ctrl+C, with STATUS_CONTROL_C_EXIT. The lock is
// never given back: a second event's handler waits on it until the process
// ends. After outputs_complete an event is only noted.

#include <windows.h>

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <new>

#include "output/signal_removal.h"

namespace velmo {

namespace {

// The one piece of process-wide state: the handler gets no argument, so
// what it removes must lie where it can find it. Each slot holds a name that
// was prepared before it was registered, or null, and the path of the folder
// it is in, which is set before the name. Blocks are linked in behind the
// first and never freed, so the handler can walk them at any time.
static_assert(std::atomic<const char*>::is_always_lock_free);
struct RemovalBlock {
    std::array<std::atomic<const char*>, removal_slots> names{};
    std::array<std::atomic<const char*>, removal_slots> folders{};
    std::atomic<RemovalBlock*> next{nullptr};
};
struct Registry {
    RemovalBlock first;
    std::atomic<bool> complete{false};  // the outputs are complete: note, do not remove
    std::atomic<int> noted{0};          // the first event that came after, as a signal
    std::recursive_mutex hold;          // hold_signals' lock; holds nest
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

// The folder's path and the name, in UTF-16, made on the stack: the main
// thread may hold the heap's lock when an event comes.
void remove_one(const char* folder, const char* name) {
    std::array<char, 32768> path{};
    std::size_t length = 0;
    for (const char* part : {folder, name}) {
        for (; part != nullptr && *part != '\0' && length + 1 < path.size(); ++part)
            path[length++] = *part;
    }
    std::array<wchar_t, 32768> wide{};
    if (MultiByteToWideChar(CP_UTF8, 0, path.data(), -1, wide.data(),
                            static_cast<int>(wide.size())) > 0) {
        DeleteFileW(wide.data());
    }
}

void remove_all() {
    for (const RemovalBlock* block = &registry.first; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < removal_slots; ++i) {
            const char* name = block->names[i].load(std::memory_order_acquire);
            if (name != nullptr) remove_one(block->folders[i].load(std::memory_order_relaxed), name);
        }
    }
}

int signal_of(DWORD event) {
    return event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
}

BOOL WINAPI remove_and_end(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    if (registry.complete.load(std::memory_order_acquire)) {
        int none = 0;
        registry.noted.compare_exchange_strong(none, signal_of(event));
        return TRUE;
    }
    registry.hold.lock();
    remove_all();
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void install_removal_on_signal() {
    SetConsoleCtrlHandler(remove_and_end, TRUE);
}

bool reserve_removals(std::size_t count) {
    RemovalBlock* block = &registry.first;
    for (std::size_t covered = removal_slots; covered < count; covered += removal_slots) {
        block = next_block(block);
        if (block == nullptr) return false;
    }
    return true;
}

int register_removal_at(RemovalFolder folder, const char* name) {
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
    return register_removal_at("", path);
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
    const HeldSignals previous = hold_signals();
    remove_all();
    release_signals(previous);
}

void outputs_complete() {
    registry.complete.store(true, std::memory_order_release);
}

int signal_after_completion() {
    return registry.noted.load(std::memory_order_acquire);
}

HeldSignals hold_signals() {
    registry.hold.lock();
    return HeldSignals{};
}

void release_signals(const HeldSignals&) {
    registry.hold.unlock();
}

}  // namespace velmo
