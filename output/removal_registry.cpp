// The registry of signal_removal.h, the same on every system; what a
// handler does with it is each system's own.

#include "output/signal_removal.h"

#include <array>
#include <atomic>
#include <new>

namespace velmo {

namespace {

// The one piece of process-wide state: a signal handler gets no argument, so
// what it removes must lie where it can find it. Each slot holds a name that
// was prepared before it was registered, or null, and the folder it is
// relative to, which is set before the name. Blocks are linked in behind the
// first and never freed, so the handler can walk them at any time. Lock-free
// atomics are safe both in a handler and between threads; the handler only
// reads them.
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<RemovalFolder>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
struct RemovalBlock {
    std::array<std::atomic<const char*>, removal_slots> names{};
    std::array<std::atomic<RemovalFolder>, removal_slots> folders{};
    std::atomic<RemovalBlock*> next{nullptr};
};
struct Registry {
    RemovalBlock first;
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

}  // namespace

void remove_all_registered() {
    for (const RemovalBlock* block = &registry.first; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < removal_slots; ++i) {
            const char* name = block->names[i].load(std::memory_order_acquire);
            if (name != nullptr) {
                remove_registered_name(block->folders[i].load(std::memory_order_relaxed), name);
            }
        }
    }
}

bool noted_after_completion(int signal_number) {
    if (!registry.complete.load(std::memory_order_acquire)) return false;
    int none = 0;
    registry.noted.compare_exchange_strong(none, signal_number);
    return true;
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
    return register_removal_at(working_folder(), path);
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
    remove_all_registered();
    release_signals(previous);
}

void outputs_complete() {
    registry.complete.store(true, std::memory_order_release);
}

int signal_after_completion() {
    return registry.noted.load(std::memory_order_acquire);
}

}  // namespace velmo
