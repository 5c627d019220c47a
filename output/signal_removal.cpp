#include "output/signal_removal.h"

#include <pthread.h>
#include <unistd.h>

#include <array>

namespace velmo {

namespace {

// SIGXFSZ too: a write past the file size limit would otherwise end the
// process there and leave the temporary file
constexpr std::array<int, 5> removal_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// Only what is safe in a handler: unlink, sigaction, pthread_sigmask, raise.
// The handler is reset to the default on entry and the signal is not held
// off while it runs (SA_RESETHAND | SA_NODEFER), so the same signal again
// ends the process at once; another of them runs this again, which
// removes the same paths and ends the process by that one.
extern "C" void remove_and_reraise(int signal_number) {
    remove_registered([](const char* path) { unlink(path); });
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

HeldSignals hold_signals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : removal_signals)
        sigaddset(&held, signal_number);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    return previous;
}

void release_signals(const HeldSignals& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velmo
