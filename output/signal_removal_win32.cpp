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
#include <csignal>
#include <mutex>

#include "output/signal_removal.h"

namespace velmo {

namespace {

// hold_signals' lock, which the handler takes for good: beside the registry
// (removal_registry.cpp), the Windows side's only process-wide state. Holds
// nest.
std::recursive_mutex hold;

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
    if (noted_after_completion(signal_of(event))) return TRUE;
    hold.lock();
    remove_all_registered();
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void install_removal_on_signal() {
    SetConsoleCtrlHandler(remove_and_end, TRUE);
}

// The folder's path and the name, in UTF-16, made on the stack: the main
// thread may hold the heap's lock when an event comes.
void remove_registered_name(RemovalFolder folder, const char* name) {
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

RemovalFolder working_folder() {
    return "";
}

HeldSignals hold_signals() {
    hold.lock();
    return HeldSignals{};
}

void release_signals(const HeldSignals&) {
    hold.unlock();
}

}  // namespace velmo
