// The Windows side of signal_removal.h: Ctrl+C, Ctrl+Break, the console's
// closing, the user's logging off and the system's shutting down come to a
// handler on a thread of their own, which takes the lock that
// hold_signals holds (so a file made or renamed is registered in the same
// step as far as it can tell), removes every registered file and ends the
// process as a console program ends on Ctrl+C, with STATUS_CONTROL_C_EXIT.

#include <windows.h>

#include <mutex>
#include <string>

#include "output/signal_removal.h"
#include "stream/platform.h"

namespace velmo {

namespace {

// The lock of hold_signals, which the handler takes and never gives back;
// holds nest, as blocked signals do.
std::recursive_mutex& hold_lock() {
    static std::recursive_mutex lock;
    return lock;
}

void remove_file(const char* path) {
    DeleteFileW(wide_text(path).c_str());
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
    hold_lock().lock();
    remove_registered(remove_file);
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void install_removal_on_signal() {
    hold_lock();
    SetConsoleCtrlHandler(remove_and_end, TRUE);
}

HeldSignals hold_signals() {
    hold_lock().lock();
    return HeldSignals{};
}

void release_signals(const HeldSignals&) {
    hold_lock().unlock();
}

}  // namespace velmo
