#pragma once

// Test-only: waiting until a process has created files in a directory, on
// the kernel's word (inotify), in place of looking again and again, which
// takes a processor from the process watched on a loaded machine.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace velmo::test {

// Whether the process is still running; it stays a zombie for waitpid.
inline bool still_running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

class CreationWatch {
   public:
    // Watches dir from now on: set it up before the process starts.
    explicit CreationWatch(const std::filesystem::path& dir)
        : descriptor_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (descriptor_ >= 0) inotify_add_watch(descriptor_, dir.c_str(), IN_CREATE);
    }
    ~CreationWatch() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    // Blocks until count files whose names are not in known have been
    // created since the watch began: true; false when the process pid ended
    // first.
    bool wait_for(std::size_t count, const std::set<std::string>& known, pid_t pid) {
        while (created_ < count) {
            pollfd ready{descriptor_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) {
                if (!still_running(pid)) return false;
                continue;
            }
            take_events(known);
        }
        return true;
    }

   private:
    void take_events(const std::set<std::string>& known) {
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = read(descriptor_, buffer.data(), buffer.size());
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len != 0 && known.count(event->name) == 0) ++created_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int descriptor_;
    std::size_t created_ = 0;
};

}  // namespace velmo::test
