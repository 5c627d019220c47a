// What a signal leaves behind. The handler itself, in a child process of the
// test: it removes the registered paths and nothing else, and ends the
// process by the signal that came. Then end to end, on a cut of 100 MB: the
// output's path never shows a part of the cut while it runs, and SIGTERM
// and SIGINT at many points of the run (the scan, the copy) leave no
// temporary file, no new output, and an existing output as it was.

#include "output/signal_removal.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

class SignalRemovalTest : public EndToEndTest {};

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Runs body in a child process and gives how it ended: 128 + signal, or the
// exit status.
template <typename Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
            std::signal(signal_number, SIG_DFL);
        const rlimit no_core{0, 0};  // SIGXFSZ's default action dumps core
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST_F(SignalRemovalTest, HandlerRemovesTheRegisteredPathsAndEndsByTheSameSignal) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(signal_number);
        const std::vector<std::string> paths = {(dir_ / "a").string(), (dir_ / "b").string(),
                                                (dir_ / "c").string(), (dir_ / "kept").string()};
        for (const std::string& path : paths)
            touch(path);
        const int ended = in_child([&] {
            install_removal_on_signal();
            register_removal(paths[0].c_str());
            const int dropped = register_removal(paths[3].c_str());
            register_removal(paths[1].c_str());
            register_removal(paths[2].c_str());
            unregister_removal(dropped);
            raise(signal_number);
            _exit(3);  // the signal did not end the process
        });
        EXPECT_EQ(ended, 128 + signal_number);
        for (const char* removed : {"a", "b", "c"})
            EXPECT_FALSE(fs::exists(dir_ / removed)) << removed;
        EXPECT_TRUE(fs::exists(dir_ / "kept"));
        fs::remove(dir_ / "kept");
    }
}

TEST_F(SignalRemovalTest, HandlerRemovesPathsInEveryBlockOfSlots) {
    const std::vector<std::string> paths = {(dir_ / "first").string(), (dir_ / "p1").string(),
                                            (dir_ / "p2").string(), (dir_ / "p3").string(),
                                            (dir_ / "unlisted").string()};
    for (const std::string& path : paths)
        touch(path);
    // more paths than one block holds: a split of many pieces
    const std::size_t count = 2 * removal_slots + 10;
    const int ended = in_child([&] {
        install_removal_on_signal();
        static const char* const never_made = "never-made";
        std::vector<int> slots;
        for (std::size_t i = 0; i < count; ++i)
            slots.push_back(register_removal(never_made));
        change_removal(slots[0], paths[0].c_str());
        change_removal(slots[removal_slots + 3], paths[1].c_str());
        change_removal(slots[count - 1], paths[2].c_str());
        change_removal(slots[7], paths[3].c_str());
        unregister_removal(slots[7]);  // given up: nothing to remove there
        raise(SIGTERM);
        _exit(3);
    });
    EXPECT_EQ(ended, 128 + SIGTERM);
    for (const char* removed : {"first", "p1", "p2"})
        EXPECT_FALSE(fs::exists(dir_ / removed)) << removed;
    EXPECT_TRUE(fs::exists(dir_ / "p3"));
    EXPECT_TRUE(fs::exists(dir_ / "unlisted"));
}

TEST_F(SignalRemovalTest, SignalStartedIgnoredStaysIgnored) {
    const std::string path = (dir_ / "a").string();
    touch(path);
    const int ended = in_child([&] {
        std::signal(SIGHUP, SIG_IGN);
        install_removal_on_signal();
        register_removal(path.c_str());
        raise(SIGHUP);
        _exit(0);
    });
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(SignalRemovalTest, HeldSignalIsHandledWhenReleased) {
    const std::string path = (dir_ / "a").string();
    const std::string marker = (dir_ / "held").string();
    const int ended = in_child([&] {
        install_removal_on_signal();
        const sigset_t previous = hold_signals();
        raise(SIGTERM);
        // still here: the file is made and registered as one step
        touch(path);
        register_removal(path.c_str());
        touch(marker);
        release_signals(previous);
        _exit(3);
    });
    EXPECT_EQ(ended, 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SignalRemovalTest, SlotsAreTakenLowestFirstAndNeverRunOut) {
    const int ended = in_child([] {
        static const char* const name = "never-made";
        for (std::size_t i = 0; i < 3 * removal_slots; ++i) {
            if (register_removal(name) != static_cast<int>(i)) _exit(1);
        }
        unregister_removal(5);
        if (register_removal(name) != 5) _exit(2);
        unregister_removal(static_cast<int>(removal_slots + 1));
        if (register_removal(name) != static_cast<int>(removal_slots + 1)) _exit(3);
    });
    EXPECT_EQ(ended, 0);
}

// ---------------------------------------------------------------------------
// A long run, stopped

// The committed sample 700 times over: about 100 MB, made here.
constexpr int sample_repeats = 700;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

bool temporary_file_in(const fs::path& dir) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name != "big.mp2" && name != "out.mp2") return true;
    }
    return false;
}

// Whether the process is still running; it stays a zombie for waitpid.
bool running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Whether the process holds an output open in dir: a temporary file, named
// or unnamed (O_TMPFILE, which shows as "dir/#inode (deleted)"), not the
// input nor the folder.
bool output_open(pid_t pid, const fs::path& dir) {
    std::error_code error;
    const std::string prefix = dir.string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || target.rfind(prefix, 0) != 0 || target == prefix + "big.mp2") continue;
        if (!fs::is_directory(target, error)) return true;
    }
    return false;
}

// Waits until the process holds an output open; false when it ended first.
bool wait_for_output(pid_t pid, const fs::path& dir) {
    while (running(pid)) {
        if (output_open(pid, dir)) return true;
    }
    return false;
}

// When a signal is sent: a delay after the start, or a delay after the
// temporary output has been opened (the copy has begun).
struct SignalPoint {
    std::chrono::microseconds delay;
    bool after_copy_began;
};

void make_big_input(const fs::path& path) {
    const Bytes one = sample.bytes();
    std::ofstream big(path, std::ios::binary);
    for (int i = 0; i < sample_repeats; ++i)
        big.write(reinterpret_cast<const char*>(one.data()),
                  static_cast<std::streamsize>(one.size()));
}

TEST_F(SignalRemovalTest, OutputPathNeverShowsAPartOfTheCut) {
    make_big_input(dir_ / "big.mp2");
    const std::uintmax_t cut_size = fs::file_size(dir_ / "big.mp2") - sample.offsets()[1];
    const Bytes old(5000, 0xA5);
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing output" : "new output");
        if (existing) write_file(dir_ / "out.mp2", old);
        std::set<std::uintmax_t> sizes_seen;
        int looks = 0;
        RunSetup setup;
        setup.while_running = [&](pid_t pid) {
            while (running(pid)) {
                std::error_code error;
                const std::uintmax_t size = fs::file_size(dir_ / "out.mp2", error);
                sizes_seen.insert(error ? 0 : size);
                ++looks;
            }
        };
        const Outcome outcome = run({"big.mp2", "out.mp2", "-s1"}, "big.mp2", setup);
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        EXPECT_EQ(fs::file_size(dir_ / "out.mp2"), cut_size);
        // nothing (0) or the old file, then the whole cut
        const std::set<std::uintmax_t> allowed = {existing ? old.size() : 0, cut_size};
        for (const std::uintmax_t size : sizes_seen)
            EXPECT_TRUE(allowed.count(size) == 1) << "the output showed " << size << " bytes";
        EXPECT_GT(looks, 10);
        fs::remove(dir_ / "out.mp2");
    }
}

TEST_F(SignalRemovalTest, SignalDuringALongRunLeavesNothingBehind) {
    make_big_input(dir_ / "big.mp2");
    const Bytes one = sample.bytes();
    const std::uintmax_t size = fs::file_size(dir_ / "big.mp2");
    const std::uintmax_t cut_size = size - sample.offsets()[1];
    using std::chrono::microseconds;
    const std::vector<SignalPoint> points = {
        {microseconds(0), false},     {microseconds(2000), false},  {microseconds(10000), false},
        {microseconds(30000), false}, {microseconds(60000), false}, {microseconds(0), true},
        {microseconds(500), true},    {microseconds(2000), true},   {microseconds(8000), true},
        {microseconds(20000), true},
    };
    int stopped_while_copying = 0;
    for (const int signal_number : {SIGTERM, SIGINT}) {
        for (const bool existing : {false, true}) {
            for (const SignalPoint& point : points) {
                SCOPED_TRACE(::testing::Message()
                             << "signal " << signal_number << (existing ? ", existing output" : "")
                             << ", " << point.delay.count() << " us after "
                             << (point.after_copy_began ? "the copy began" : "the start"));
                if (existing) write_file(dir_ / "out.mp2", one);
                bool copying = false;
                RunSetup setup;
                setup.while_running = [&](pid_t pid) {
                    if (point.after_copy_began && !wait_for_output(pid, dir_)) return;
                    std::this_thread::sleep_for(point.delay);
                    copying = output_open(pid, dir_);
                    kill(pid, signal_number);
                };
                const Outcome outcome = run({"big.mp2", "out.mp2", "-s1"}, "big.mp2", setup);
                EXPECT_FALSE(temporary_file_in(dir_)) << "left behind";
                if (outcome.status == 0) {
                    // the run was over before the signal came
                    EXPECT_EQ(fs::file_size(dir_ / "out.mp2"), cut_size);
                } else {
                    EXPECT_EQ(outcome.status, 128 + signal_number) << outcome.out;
                    if (existing) {
                        EXPECT_TRUE(read_file(dir_ / "out.mp2") == one);
                    } else {
                        EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
                    }
                    if (copying) ++stopped_while_copying;
                }
                fs::remove(dir_ / "out.mp2");
                EXPECT_EQ(names_in(dir_), std::set<std::string>{"big.mp2"});
            }
        }
    }
    // the copy takes a few tens of milliseconds; some signals must have hit it
    EXPECT_GT(stopped_while_copying, 0);
}

}  // namespace
}  // namespace velmo
