#pragma once

// What a signal must not leave behind. While velmo runs, every signal whose
// default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
// SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
// SIGPWR, SIGSYS and the real-time signals; not the faults of the program
// itself, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, which the sanitizers
// report) removes every file registered here, the one registry of the
// temporary files a run makes, then ends the process by that same signal, so
// that the caller sees how it ended. Further signals during the removal wait
// (they are held off in the handler, and a second thread's handler waits for
// the first): the removal finishes and the process ends by the first signal.
//
// Once a run's outputs are complete (outputs_complete), a signal removes
// nothing and ends nothing: it is only noted, for the run to report.

#include <atomic>
#include <csignal>
#include <cstddef>

namespace velmo {

// The registry's slots come in blocks of this many: the first is always
// there, untouched until used; more are added by reserve_removals (or, past
// what was reserved, on demand), and stay until the process ends.
inline constexpr std::size_t removal_slots = 1024;

// Installs the handler for the signals; one that the process was started
// with ignored (nohup, a background job) stays ignored.
void install_removal_on_signal();

// Adds the blocks for count slots in all, so that registering that many
// takes no memory later. False when the memory could not be had.
bool reserve_removals(std::size_t count);

// Registers name, relative to the folder descriptor (AT_FDCWD for the
// working folder, as register_removal does), for removal on a signal. The
// text is the caller's and must stay unchanged until unregister_removal (or
// the next change_removal), as must the descriptor stay open. Returns the
// slot, the lowest free one, or -1 when no memory could be had for another
// block.
int register_removal_at(int folder, const char* name);
int register_removal(const char* path);

// The slot now stands for path (the same rules); -1 does nothing.
void change_removal(int slot, const char* path);

// The slot's path is no longer removed on a signal; -1 does nothing.
void unregister_removal(int slot);

// What a handler does, without ending the process: removes every registered
// file. For a run that ends on its own with nothing to show (out of memory).
void remove_registered_files();

// From now on a signal only is noted (see above); the number of the first
// that came since, 0 for none.
void outputs_complete();
int signal_after_completion();

// Holds the signals off in this thread until release_signals, so that a
// file is created (or renamed) and registered (or unregistered) in one step
// as far as the handler can tell; a signal that comes meanwhile is handled at
// release_signals. Returns the mask to give back.
sigset_t hold_signals();
void release_signals(const sigset_t& previous);

}  // namespace velmo
