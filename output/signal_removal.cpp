// The POSIX side of signal_removal.h: the handler for the signals, holding
// them off, and removing a name relative to a folder held open; the registry
// itself is removal_registry.cpp, shared with Windows.

#include "output/signal_removal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>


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

// Which signal's handler removes, 0 for none: the first to begin in any
// thread. Beside the registry (removal_registry.cpp), the POSIX side's only
// process-wide state.
std::atomic<int> removing{0};

// Only what is safe in a handler: unlinkat, sigaction, pthread_sigmask,
// raise, pause. Every signal of the set is held off while the handler runs,
// so that a second one in this thread waits; the first handler to begin in
// any thread removes, one that begins in another thread meanwhile waits for
// the process to end. Then the signal's default action, with only it let
// through, ends the process by it.
extern "C" void remove_and_reraise(int signal_number) {
    if (noted_after_completion(signal_number)) return;
    int none = 0;
    if (!removing.compare_exchange_strong(none, signal_number)) {
        for (;;)
            pause();
    }
    remove_all_registered();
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

void remove_registered_name(RemovalFolder folder, const char* name) {
    unlinkat(folder, name, 0);
}

RemovalFolder working_folder() {
    return AT_FDCWD;
}

HeldSignals hold_signals() {
    const sigset_t held = removal_set();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    return previous;
}

void release_signals(const HeldSignals& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velmo
