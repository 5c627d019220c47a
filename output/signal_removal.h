#pragma once

// What a signal must not leave behind. While velmo runs, SIGINT, SIGTERM,
// SIGHUP, SIGPIPE and SIGXFSZ (the file size limit) remove every file
// registered here (the temporary output while it is written, the pieces of a
// split), then end the process by that same signal, so that the caller sees
// how it ended.

#include <atomic>
#include <csignal>
#include <cstddef>

namespace velmo {

// How many paths can be registered at once: the temporary output, or every
// piece of a long split (1024 pointers, 8 KB, untouched until used).
inline constexpr std::size_t removal_slots = 1024;

// Installs the handler for the five signals; one that the process was
// started with ignored (nohup, a background job) stays ignored.
void install_removal_on_signal();

// Registers path for removal on a signal. The text is the caller's: it must
// stay unchanged until unregister_removal. Returns the slot, or -1 when every
// slot is taken.
int register_removal(const char* path);

// The slot's path is no longer removed on a signal; -1 does nothing.
void unregister_removal(int slot);

// Besides the slots, one list of count entries, each a path or null, that a
// signal removes too: the outputs of a split, which can be more than the
// slots hold. The entries are the caller's and stay in place until
// unregister_removal_list; each may change at any time.
void register_removal_list(const std::atomic<const char*>* entries, std::size_t count);
void unregister_removal_list();

// Holds the five signals off in this thread until release_signals, so that
// a file is created (or renamed) and registered (or unregistered) in one
// step as far as the handler can tell; a signal that comes meanwhile is
// handled at release_signals. Returns the mask to give back.
sigset_t hold_signals();
void release_signals(const sigset_t& previous);

}  // namespace velmo
