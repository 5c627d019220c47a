#pragma once

// What a signal must not leave behind. While velmo runs, SIGINT, SIGTERM,
// SIGHUP, SIGPIPE and SIGXFSZ (the file size limit) remove every file
// registered here, the one registry of every file a run makes (each
// temporary output from its creation; after its rename, the output that
// replaced a file, until every output of the run has its name), then end the
// process by that same signal, so that the caller sees how it ended.

#include <atomic>
#include <csignal>
#include <cstddef>

namespace velmo {

// The registry's slots come in blocks of this many (1024 pointers, 8 KB): the
// first is always there, untouched until used; a long split adds more, which
// stay until the process ends.
inline constexpr std::size_t removal_slots = 1024;

// Installs the handler for the five signals; one that the process was
// started with ignored (nohup, a background job) stays ignored.
void install_removal_on_signal();

// Registers path for removal on a signal. The text is the caller's: it must
// stay unchanged until unregister_removal (or the next change_removal).
// Returns the slot, the lowest free one, or -1 when no memory could be had
// for another block.
int register_removal(const char* path);

// The slot now stands for path (the same rules); -1 does nothing.
void change_removal(int slot, const char* path);

// The slot's path is no longer removed on a signal; -1 does nothing.
void unregister_removal(int slot);

// Holds the five signals off in this thread until release_signals, so that
// a file is created (or renamed) and registered (or unregistered) in one
// step as far as the handler can tell; a signal that comes meanwhile is
// handled at release_signals. Returns the mask to give back.
sigset_t hold_signals();
void release_signals(const sigset_t& previous);

}  // namespace velmo
