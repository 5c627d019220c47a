// The registry of signal_removal.h, the same on every system; what removes
// its files on a signal is the system's (signal_removal.cpp, or
// signal_removal_win32.cpp).

#include <array>
#include <atomic>
#include <new>

#include "output/signal_removal.h"

namespace velmo {

namespace {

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

}  // namespace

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

void remove_registered(void (*remove)(const char* path)) {
    for (const RemovalBlock* block = &first_block; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
        for (const std::atomic<const char*>& slot : block->paths) {
            const char* path = slot.load(std::memory_order_acquire);
            if (path != nullptr) remove(path);
        }
    }
}

}  // namespace velmo
