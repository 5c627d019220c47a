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

// The folder a registered name is relative to: its descriptor (AT_FDCWD for
// the working folder) on POSIX systems; on Windows, which holds no folder
// open, its path with its separator ("" for the working folder).
#if defined(_WIN32)
using RemovalFolder = const char*;
#else
using RemovalFolder = int;
#endif

// Registers name, relative to the folder (the working folder for
// register_removal), for removal on a signal. The text is the caller's and
// must stay unchanged until unregister_removal (or the next change_removal),
// as must the folder (its descriptor open, its path unchanged). Returns the
// slot, the lowest free one, or -1 when no memory could be had for another
// block.
int register_removal_at(RemovalFolder folder, const char* name);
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
// release_signals. Returns the mask to give back. (On Windows, where the
// console's Ctrl events come on a thread of their own, a lock that the
// handler takes too; holds nest.)
#if defined(_WIN32)
struct HeldSignals {};
#else
using HeldSignals = sigset_t;
#endif
HeldSignals hold_signals();
void release_signals(const HeldSignals& previous);

// ---------------------------------------------------------------------------
// Between the registry, which every system shares (removal_registry.cpp),
// and each system's handler (signal_removal.cpp, signal_removal_win32.cpp).
// All of it is safe in a handler and between threads.

// Removes every registered file, signals as they are.
void remove_all_registered();

// Whether outputs_complete was called; then the signal is noted, as the
// first since, unless one was already.
bool noted_after_completion(int signal_number);

// The system's side: removes name, relative to folder; nothing else.
void remove_registered_name(RemovalFolder folder, const char* name);

// The folder that register_removal's paths are relative to.
RemovalFolder working_folder();

}  // namespace velmo
