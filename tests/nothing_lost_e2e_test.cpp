// End-to-end: the output rules under attack. Whatever happens while velmo
// runs (a rename that fails in the middle of the commit, a path that changes
// under it, an input that shrinks, too little memory, signals at any moment,
// outputs that are not files, a full standard output), the exit status and
// the files must agree: a run that ends by a signal or with status 1 leaves
// every old file as it was and no file of its own; a run that ends with
// status 0 has replaced them all. The input is never changed.
//
// The races are made deterministic: the child is stopped at the point (by
// ptrace at a given system call, or by SIGSTOP once it is seen to be in the
// scan), the path is changed, and the child goes on.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/shell_command.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The messages this suite looks for, as the program prints them.
constexpr const char* same_file_message = "!! Input and output are the same file !!\n";
constexpr const char* memory_message = "!! Not enough memory !!\n";

std::string could_not_read(const std::string& path) {
    return "!! Could not read '" + path + "' !!\n";
}

// A refusal or failure says why: on standard error, or as one of the
// program's "!! ... !!" lines.
bool message_given(const Outcome& outcome) {
    return !outcome.err.empty() || outcome.out.find("!!") != std::string::npos;
}

bool says(const Outcome& outcome, const std::string& text) {
    return outcome.out.find(text) != std::string::npos ||
           outcome.err.find(text) != std::string::npos;
}

// Every path under dir, relative to it, symbolic links not followed.
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        names.insert(it->path().lexically_relative(dir).string());
    }
    return names;
}

// The regular files under dir by their paths relative to it, with their bytes.
using Files = std::map<std::string, Bytes>;

Files files_in(const fs::path& dir) {
    Files files;
    for (const std::string& name : tree(dir)) {
        if (fs::is_symlink(dir / name) || !fs::is_regular_file(dir / name)) {
            files[name] = {};  // seen, but not a file of bytes
        } else {
            files[name] = read_file(dir / name);
        }
    }
    return files;
}

// The committed sample over and over: 626-byte frames, 230 per copy.
Bytes repeated_sample(int repeats) {
    const Bytes one = sample.bytes();
    Bytes bytes;
    bytes.reserve(one.size() * static_cast<std::size_t>(repeats));
    for (int i = 0; i < repeats; ++i)
        bytes.insert(bytes.end(), one.begin(), one.end());
    return bytes;
}

constexpr std::size_t frame_bytes = 626;

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// An old file's bytes, different for every k.
Bytes old_content(int k) {
    return Bytes(static_cast<std::size_t>(100 + k), static_cast<std::uint8_t>(k));
}

// An environment variable set for the runs within a scope; the child
// inherits it.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> before;
    ScopedEnv(const char* variable, const char* value) : name(variable) {
        if (const char* old = std::getenv(variable)) before = old;
        if (value != nullptr) {
            setenv(variable, value, 1);
        } else {
            unsetenv(variable);
        }
    }
    ~ScopedEnv() {
        if (before) {
            setenv(name.c_str(), before->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// ---------------------------------------------------------------------------
// Looking at the child from outside

// The state letter of /proc/PID/stat: R, S, D, T (stopped), Z (ended), ...
char process_state(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 'Z' : stat[paren + 2];
}

bool running(pid_t pid) {
    const char state = process_state(pid);
    return state != 'Z' && state != 'X';
}

// Bytes the process has read so far, all its threads together.
std::uint64_t bytes_read(pid_t pid) {
    const std::string io = read_text("/proc/" + std::to_string(pid) + "/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 7, nullptr, 10);
}

// Whether the process holds a file under dir open that is not the input:
// an output, named or not (an unnamed one shows as "dir/#inode (deleted)").
bool output_open(pid_t pid, const fs::path& dir, const fs::path& input) {
    std::error_code error;
    const std::string prefix = dir.string() + "/";
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error) continue;
        const std::string text = target.string();
        if (text.rfind(prefix, 0) != 0 || target == input) continue;
        if (fs::is_directory(target, error)) continue;  // a folder held open
        return true;
    }
    return false;
}

// Waits until the predicate holds, stops the child and tells whether it
// still holds now that the child stands still; then the action runs and the
// child goes on. false: the child ended first, or went past the point before
// it stopped (the action has not run).
bool stop_at(pid_t pid, const std::function<bool()>& at, const std::function<void()>& action) {
    while (running(pid) && !at()) {
    }
    if (!running(pid)) return false;
    kill(pid, SIGSTOP);
    while (running(pid) && process_state(pid) != 'T')
        std::this_thread::yield();
    const bool caught = running(pid) && at();
    if (caught) action();
    kill(pid, SIGCONT);
    return caught;
}

// ---------------------------------------------------------------------------
// Stopping the child at a system call (ptrace of its main thread)

struct SyscallEvent {
    enum Kind { entry, exit, signal } kind;
    long nr;                   // at entry and exit
    std::uint64_t args[6];     // at entry, and repeated at the exit
    int signal_number;         // a signal about to be delivered
};

enum class Next { go_on, detach };

bool is_velmo(pid_t pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && fs::equivalent(exe, VELMO_BINARY, error);
}

// Takes the main thread of a child that has not yet started velmo as the
// tracee, and stops it. Attached any later, the tracer could miss the calls
// it waits for, or the whole run, on a loaded machine.
bool attach_tracer(pid_t pid) {
    if (ptrace(PTRACE_SEIZE, pid, nullptr,
               reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0) {
        ADD_FAILURE() << "ptrace: " << std::strerror(errno);
        return false;
    }
    ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    return true;
}

// Traces the attached main thread's system calls once it runs velmo, hands
// every one (and every signal it gets) to on_event, until that says detach
// or the process ends. Signals are passed on. The process's status when it
// ended while traced (its parent then can no longer wait for it).
std::optional<int> trace_syscalls(pid_t pid,
                                  const std::function<Next(const SyscallEvent&)>& on_event) {
    bool in_velmo = false;
    SyscallEvent last{};
    while (true) {
        int status = 0;
        if (waitpid(pid, &status, __WALL) != pid) return std::nullopt;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        int inject = 0;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
            if (!in_velmo) in_velmo = is_velmo(pid);
            if (in_velmo && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                last.kind = SyscallEvent::entry;
                last.nr = static_cast<long>(info.entry.nr);
                std::copy(std::begin(info.entry.args), std::end(info.entry.args), last.args);
                if (on_event(last) == Next::detach) break;
            } else if (in_velmo && info.op == PTRACE_SYSCALL_INFO_EXIT) {
                last.kind = SyscallEvent::exit;
                if (on_event(last) == Next::detach) break;
            }
        } else if ((status >> 16) == 0) {
            // a signal about to be delivered
            inject = stop;
            if (in_velmo) {
                SyscallEvent event{};
                event.kind = SyscallEvent::signal;
                event.signal_number = stop;
                if (on_event(event) == Next::detach) {
                    ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(long{inject}));
                    return std::nullopt;
                }
            }
        }
        ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long{inject}));
    }
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    return std::nullopt;
}

bool one_of(long nr, std::initializer_list<long> numbers) {
    return std::find(numbers.begin(), numbers.end(), nr) != numbers.end();
}

// The calls that change a name: the steps of a commit.
bool renames_or_links(long nr) {
    return one_of(nr, {
#ifdef SYS_rename
                          SYS_rename, SYS_link,
#endif
                          SYS_renameat, SYS_renameat2, SYS_linkat});
}

bool unlinks(long nr) {
    return one_of(nr, {
#ifdef SYS_unlink
                          SYS_unlink,
#endif
                          SYS_unlinkat});
}

// An open that makes a file: a named one (O_CREAT) or an unnamed one (O_TMPFILE).
bool creates_file(const SyscallEvent& e) {
    const auto makes = [](std::uint64_t flags) {
        return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    };
#ifdef SYS_open
    if (e.nr == SYS_open) return makes(e.args[1]);
    if (e.nr == SYS_creat) return true;
#endif
    return e.nr == SYS_openat && makes(e.args[2]);
}

// ---------------------------------------------------------------------------

class NothingLostTest : public EndToEndTest {
   protected:
    void put(const std::string& name, const Bytes& bytes) { write_file(dir_ / name, bytes); }
    Bytes got(const std::string& name) { return read_file(dir_ / name); }
    // Everything in the test's directory goes.
    void clear() {
        for (const fs::path& entry : fs::directory_iterator(dir_))
            fs::remove_all(entry);
    }

    // Runs velmo with its main thread traced from before it starts; standard
    // output goes to a file outside the test's directory (a traced child must
    // not wait on a full pipe). The status is the one the tracer saw if the
    // process ended under it.
    Outcome run_traced(const std::vector<std::string>& args, const fs::path& input,
                       const std::function<Next(pid_t, const SyscallEvent&)>& on_event,
                       bool check_input = true) {
        const fs::path report = reports_.path / "stdout";
        RunSetup setup;
        setup.stdout_file = report;
        std::optional<int> ended;
        bool attached = false;
        setup.before_start = [&](pid_t pid) {
            const rlimit no_core{0, 0};  // SIGQUIT's default action dumps core
            prlimit(pid, RLIMIT_CORE, &no_core, nullptr);
            attached = attach_tracer(pid);
        };
        setup.while_running = [&](pid_t pid) {
            if (!attached) return;
            ended = trace_syscalls(pid, [&](const SyscallEvent& e) { return on_event(pid, e); });
        };
        Outcome outcome;
        if (check_input) {
            outcome = run(args, input, setup);
        } else {
            setup.dir = dir_;
            outcome = run_velmo(args, setup);
        }
        if (ended) outcome.status = *ended;
        outcome.out = read_text(report);
        fs::remove(report);
        return outcome;
    }

    ScratchDir reports_;
};

// Tells on_event's caller to stop at the n-th event that matches.
struct Counter {
    int n;
    int seen = 0;
    bool fired = false;
    bool hit(bool matches) {
        if (!matches || fired) return false;
        fired = ++seen == n;
        return fired;
    }
};

// ---------------------------------------------------------------------------
// 1. A failed commit of a split keeps every old piece

TEST_F(NothingLostTest, CommitThatFailsAtAPieceKeepsEveryOldPiece) {
    fs::copy(sample.path(), dir_ / "in.mp2");
    put("p-001.mp2", old_content(1));
    put("p-002.mp2", old_content(2));
    bool reached = false;
    // the third piece's name becomes a folder when the pieces begin to take their names
    const Outcome outcome =
        run_traced({"in.mp2", "p.mp2", "-p80"}, "in.mp2", [&](pid_t, const SyscallEvent& e) {
            if (e.kind != SyscallEvent::entry || !renames_or_links(e.nr)) return Next::go_on;
            reached = true;
            fs::create_directory(dir_ / "p-003.mp2");
            put("p-003.mp2/x", old_content(3));
            return Next::detach;
        });
    ASSERT_TRUE(reached);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_TRUE(message_given(outcome)) << outcome.out;
    EXPECT_TRUE(got("p-001.mp2") == old_content(1));
    EXPECT_TRUE(got("p-002.mp2") == old_content(2));
    EXPECT_TRUE(got("p-003.mp2/x") == old_content(3));
    EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2", "p-001.mp2", "p-002.mp2", "p-003.mp2",
                                                 "p-003.mp2/x"}));
}

TEST_F(NothingLostTest, PieceOnAMountPointKeepsEveryOldPiece) {
    fs::copy(sample.path(), dir_ / "in.mp2");
    for (int k = 1; k <= 3; ++k)
        put(format("p-%03d.mp2", k), old_content(k));
    const fs::path source = reports_.path / "mounted";
    write_file(source, old_content(9));
    const fs::path target = dir_ / "p-003.mp2";
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount a file here (needs root): " << std::strerror(errno);
    }
    const Outcome outcome = run({"in.mp2", "p.mp2", "-p80"}, "in.mp2");
    umount(target.c_str());
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_TRUE(message_given(outcome)) << outcome.out;
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(got(format("p-%03d.mp2", k)) == old_content(k)) << k;
    EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2", "p-001.mp2", "p-002.mp2", "p-003.mp2"}));
}

// ---------------------------------------------------------------------------
// 2. Pieces whose names lead to one file are refused before anything is written

TEST_F(NothingLostTest, PiecesThatNameOneFileAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string pattern;
        std::string split;
    };
    const Case cases[] = {
        {"a folder left by ..",
         [](const fs::path& d) {
             for (const char* sub : {"d1", "d2", "d3", "d4"})
                 fs::create_directory(d / sub);
         },
         "d%d/../x.mp2", "-p60"},
        {"symbolic links to one file",
         [](const fs::path& d) {
             write_file(d / "x.mp2", old_content(7));
             for (const char* link : {"p1.mp2", "p2.mp2", "p3.mp2"})
                 fs::create_symlink("x.mp2", d / link);
         },
         "p%d.mp2", "-p80"},
        {"a folder and a link to it",
         [](const fs::path& d) {
             fs::create_directory(d / "d1");
             fs::create_directory_symlink("d1", d / "d2");
         },
         "d%d/x.mp2", "-p115"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy(sample.path(), dir_ / "in.mp2");
        c.make(dir_);
        const std::set<std::string> before = tree(dir_);
        const Outcome outcome = run({"in.mp2", c.pattern, c.split}, "in.mp2");
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_TRUE(message_given(outcome)) << outcome.out;
        EXPECT_EQ(outcome.out.find("        piece: "), std::string::npos) << outcome.out;
        EXPECT_EQ(tree(dir_), before);
        if (fs::exists(dir_ / "x.mp2") && !fs::exists(dir_ / "d1")) {
            EXPECT_TRUE(got("x.mp2") == old_content(7));
        }
        clear();
    }
}

// ---------------------------------------------------------------------------
// 3. An output path that comes to name the input never replaces it: not when
// it changes during the scan, nor while the pieces are written, nor at the
// commit

// The sample 300 times: 43 MB, a scan long enough to be caught in.
constexpr int scan_repeats = 300;
constexpr std::uint64_t well_into_the_scan = 8u << 20;
constexpr int attempts = 5;

TEST_F(NothingLostTest, OutputLinkedToTheInputDuringTheScanLeavesTheInput) {
    const fs::path input = dir_ / "in.mp2";
    for (const char* threads : {"1", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(threads == nullptr ? "threads as many as the processors" : "one thread");
        const ScopedEnv env("VELMO_THREADS", threads);
        put("in.mp2", repeated_sample(scan_repeats));
        bool caught = false;
        Outcome outcome;
        for (int attempt = 0; attempt < attempts && !caught; ++attempt) {
            fs::remove(dir_ / "out.mp2");
            RunSetup setup;
            setup.while_running = [&](pid_t pid) {
                caught = stop_at(
                    pid,
                    [&] { return bytes_read(pid) >= well_into_the_scan &&
                                 !output_open(pid, dir_, input); },
                    [&] { fs::create_symlink("in.mp2", dir_ / "out.mp2"); });
            };
            outcome = run({"in.mp2", "out.mp2", "-s1"}, "in.mp2", setup);
        }
        ASSERT_TRUE(caught) << "the scan was never caught";
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_TRUE(says(outcome, same_file_message)) << outcome.out;
        EXPECT_TRUE(fs::is_symlink(dir_ / "out.mp2"));
        EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2", "out.mp2"}));
        fs::remove(dir_ / "out.mp2");
    }
}

TEST_F(NothingLostTest, OutputsFolderSwappedDuringTheScanLeavesTheInput) {
    const Bytes input = repeated_sample(scan_repeats);
    put("in.mp2", input);
    bool caught = false;
    Outcome outcome;
    for (int attempt = 0; attempt < attempts && !caught; ++attempt) {
        fs::remove_all(dir_ / "sub");
        fs::remove_all(dir_ / "sub.old");
        fs::create_directory(dir_ / "sub");
        RunSetup setup;
        setup.while_running = [&](pid_t pid) {
            caught = stop_at(
                pid,
                [&] { return bytes_read(pid) >= well_into_the_scan &&
                             !output_open(pid, dir_, dir_ / "in.mp2"); },
                [&] {
                    // sub/in.mp2 now names the input
                    fs::rename(dir_ / "sub", dir_ / "sub.old");
                    fs::create_directory_symlink(".", dir_ / "sub");
                });
        };
        outcome = run({"in.mp2", "sub/in.mp2", "-s1"}, "in.mp2", setup);
    }
    ASSERT_TRUE(caught) << "the scan was never caught";
    // the folder was resolved before the scan: the cut lands in it
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_TRUE(got("sub.old/in.mp2") == slice(input, frame_bytes, input.size()));
    EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2", "sub", "sub.old", "sub.old/in.mp2"}));
}

TEST_F(NothingLostTest, TargetThatBecomesTheInputAtTheCommitIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* linked;  // made a link to the input
        std::set<std::string> after;
        bool at_commit;  // or when the first output has been made
    };
    const Case cases[] = {
        {"a cut", {"in.mp2", "out.mp2", "-s1"}, "out.mp2", {"in.mp2", "out.mp2"}, true},
        {"a split", {"in.mp2", "p.mp2", "-p80"}, "p-002.mp2", {"in.mp2", "p-001.mp2", "p-002.mp2"},
         true},
        {"a split, while its first piece is written",
         {"in.mp2", "p.mp2", "-p80"},
         "p-003.mp2",
         {"in.mp2", "p-001.mp2", "p-003.mp2"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy(sample.path(), dir_ / "in.mp2");
        put("p-001.mp2", old_content(1));
        bool reached = false;
        const Outcome outcome = run_traced(c.args, "in.mp2", [&](pid_t, const SyscallEvent& e) {
            const bool at = c.at_commit ? e.kind == SyscallEvent::entry && renames_or_links(e.nr)
                                        : e.kind == SyscallEvent::exit && creates_file(e);
            if (!at) return Next::go_on;
            reached = true;
            fs::create_symlink("in.mp2", dir_ / c.linked);
            return Next::detach;
        });
        ASSERT_TRUE(reached);
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_TRUE(says(outcome, same_file_message)) << outcome.out;
        EXPECT_TRUE(fs::is_symlink(dir_ / c.linked));
        EXPECT_TRUE(got("p-001.mp2") == old_content(1));
        std::set<std::string> after = c.after;
        after.insert("p-001.mp2");
        EXPECT_EQ(tree(dir_), after);
        clear();
    }
}

// ---------------------------------------------------------------------------
// 4. A signal at any step of the commit: the status says which files are there

TEST_F(NothingLostTest, SignalAtAnyStepOfTheCommitLeavesWhatTheStatusSays) {
    const Bytes input = sample.bytes();
    const std::vector<std::uint32_t> offsets = sample.offsets();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Files old_files;
        Files new_files;
    };
    const Case cases[] = {
        {"a cut over an old output",
         {"in.mp2", "out.mp2", "-s1"},
         {{"out.mp2", old_content(1)}},
         {{"out.mp2", slice(input, frame_bytes, input.size())}}},
        {"a split over two old pieces",
         {"in.mp2", "p.mp2", "-p80"},
         {{"p-001.mp2", old_content(1)}, {"p-003.mp2", old_content(3)}},
         {{"p-001.mp2", slice(input, 0, offsets[80])},
          {"p-002.mp2", slice(input, offsets[80], offsets[160])},
          {"p-003.mp2", slice(input, offsets[160], input.size())}}},
    };
    for (const Case& c : cases) {
        Files before = c.old_files;
        Files after = c.new_files;
        before["in.mp2"] = after["in.mp2"] = input;
        for (const SyscallEvent::Kind when : {SyscallEvent::entry, SyscallEvent::exit}) {
            for (int step = 1; step <= 16; ++step) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << ": SIGTERM at the "
                             << (when == SyscallEvent::entry ? "start" : "end") << " of name change "
                             << step);
                clear();
                for (const auto& [name, bytes] : before)
                    put(name, bytes);
                Counter counter{step};
                bool changes_a_name = false;
                const Outcome outcome =
                    run_traced(c.args, "in.mp2", [&](pid_t pid, const SyscallEvent& e) {
                        if (e.kind == SyscallEvent::entry)
                            changes_a_name = renames_or_links(e.nr) || unlinks(e.nr);
                        if (e.kind != when || !counter.hit(changes_a_name)) return Next::go_on;
                        kill(pid, SIGTERM);
                        return Next::detach;
                    });
                if (!counter.fired) break;  // the run had no more steps
                const bool complete = outcome.status == 0;
                EXPECT_TRUE(complete || outcome.status == 128 + SIGTERM)
                    << outcome.status << "\n" << outcome.out << outcome.err;
                EXPECT_TRUE(files_in(dir_) == (complete ? after : before))
                    << "status " << outcome.status << " but not the "
                    << (complete ? "new" : "old") << " files: "
                    << ::testing::PrintToString(tree(dir_));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// 5. An input that shrinks under the run fails with "Could not read"

TEST_F(NothingLostTest, InputThatShrinksDuringTheScanFailsAndLeavesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* threads;
    };
    const Case cases[] = {
        {"a whole copy with the totals, one thread", {"in.mp2", "out.mp2", "-f"}, "1"},
        {"a whole copy with the totals", {"in.mp2", "out.mp2", "-f"}, nullptr},
        {"a split, one thread", {"in.mp2", "p.mp2", "-p20000"}, "1"},
        {"a split", {"in.mp2", "p.mp2", "-p20000"}, nullptr},
    };
    constexpr std::uintmax_t shrunk = 4u << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv env("VELMO_THREADS", c.threads);
        bool caught = false;
        Outcome outcome;
        for (int attempt = 0; attempt < attempts && !caught; ++attempt) {
            clear();
            put("in.mp2", repeated_sample(scan_repeats));
            RunSetup setup;
            setup.dir = dir_;
            setup.while_running = [&](pid_t pid) {
                caught = stop_at(
                    pid,
                    [&] { return bytes_read(pid) >= 2 * well_into_the_scan &&
                                 !output_open(pid, dir_, dir_ / "in.mp2"); },
                    [&] { fs::resize_file(dir_ / "in.mp2", shrunk); });
            };
            outcome = run_velmo(c.args, setup);
        }
        ASSERT_TRUE(caught) << "the scan was never caught";
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_TRUE(says(outcome, could_not_read("in.mp2"))) << outcome.out;
        EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2"}));
    }
}

TEST_F(NothingLostTest, InputThatShrinksWhenTheCopyBeginsFailsAndLeavesNothing) {
    const std::vector<std::vector<std::string>> cases = {{"in.mp2", "out.mp2", "-f"},
                                                         {"in.mp2", "p.mp2", "-p20000"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[2]);
        clear();
        put("in.mp2", repeated_sample(scan_repeats));
        bool reached = false;
        const Outcome outcome = run_traced(
            args, "in.mp2",
            [&](pid_t, const SyscallEvent& e) {
                if (e.kind != SyscallEvent::exit || !creates_file(e)) return Next::go_on;
                reached = true;
                fs::resize_file(dir_ / "in.mp2", 4u << 20);
                return Next::detach;
            },
            false);
        ASSERT_TRUE(reached);
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_TRUE(says(outcome, could_not_read("in.mp2"))) << outcome.out;
        EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2"}));
    }
}

// ---------------------------------------------------------------------------
// 6. Memory: a piece's cost does not grow with its path, and running out
// of memory ends with status 1 and leaves nothing

// 4600 pieces of one frame each, in a folder of 3015 characters.
constexpr int memory_repeats = 20;

std::string long_folder(const fs::path& dir) {
    std::string folder;
    for (int i = 0; i < 15; ++i)
        folder += (i == 0 ? "" : "/") + std::string(200, static_cast<char>('a' + i));
    fs::create_directories(dir / folder);
    return folder;
}

// A sanitizer's shadow memory takes terabytes of address space: a limit on
// it says nothing about the program's own memory there.
constexpr bool sanitized = VELMO_SANITIZED;
constexpr const char* why_no_limit = "an address space limit means nothing under a sanitizer";

// Runs with the address space limited to limit bytes.
RunSetup limited(rlim_t limit) {
    RunSetup setup;
    setup.while_running = [limit](pid_t pid) {
        const rlimit space{limit, limit};
        prlimit(pid, RLIMIT_AS, &space, nullptr);
    };
    return setup;
}

TEST_F(NothingLostTest, MemoryOfAPieceDoesNotGrowWithItsPath) {
    if (sanitized) GTEST_SKIP() << why_no_limit;
    put("in.mp2", repeated_sample(memory_repeats));
    const std::string folder = long_folder(dir_);
    fs::create_directory(dir_ / "s");
    const ScopedEnv env("VELMO_THREADS", "1");
    constexpr rlim_t limit = rlim_t{32} << 20;  // the short folder's split needs under 3 MB
    for (const std::string& in : {std::string("s"), folder}) {
        SCOPED_TRACE(in.size());
        const Outcome outcome = run({"in.mp2", in + "/o.mp2", "-p1"}, "in.mp2", limited(limit));
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::size_t pieces = 0;
        std::size_t others = 0;
        for (const auto& entry : fs::directory_iterator(dir_ / in))
            ++(entry.path().filename().string().rfind("o-", 0) == 0 ? pieces : others);
        EXPECT_EQ(pieces, 230u * memory_repeats);
        EXPECT_EQ(others, 0u) << "files left behind";
    }
}

TEST_F(NothingLostTest, OutOfMemoryEndsWithStatus1AndLeavesNothing) {
    if (sanitized) GTEST_SKIP() << why_no_limit;
    put("in.mp2", repeated_sample(memory_repeats));
    const std::string folder = long_folder(dir_);
    const ScopedEnv env("VELMO_THREADS", "1");
    // below about 2 MB the program cannot even start
    for (const rlim_t kilobytes : {2500u, 4000u, 8000u, 20000u, 40000u, 60000u}) {
        SCOPED_TRACE(::testing::Message() << kilobytes << " kB");
        for (const auto& entry : fs::directory_iterator(dir_ / folder))
            fs::remove(entry.path());
        const Outcome outcome =
            run({"in.mp2", folder + "/o.mp2", "-p1"}, "in.mp2", limited(kilobytes << 10));
        const std::size_t left = static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_ / folder), fs::directory_iterator()));
        if (outcome.status == 0) {
            EXPECT_EQ(left, 230u * memory_repeats);
            continue;
        }
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_TRUE(says(outcome, memory_message)) << outcome.err;
        EXPECT_EQ(left, 0u) << "files left behind";
    }
}

// ---------------------------------------------------------------------------
// 7. A second signal during the removal does not cut it short

TEST_F(NothingLostTest, SecondSignalDuringTheRemovalDoesNotCutItShort) {
    // 460 pieces of one frame; the first signal comes as the 300th is made
    put("in.mp2", repeated_sample(2));
    for (const int second : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(second);
        Counter creations{300};
        bool delivered = false;
        bool sent = false;
        const Outcome outcome =
            run_traced({"in.mp2", "p.mp2", "-p1"}, "in.mp2", [&](pid_t pid, const SyscallEvent& e) {
                if (e.kind == SyscallEvent::entry && creations.hit(creates_file(e))) {
                    syscall(SYS_tgkill, pid, pid, SIGTERM);
                } else if (e.kind == SyscallEvent::signal && creations.fired) {
                    delivered = true;
                } else if (e.kind == SyscallEvent::entry && delivered && unlinks(e.nr)) {
                    // the removal has begun
                    sent = true;
                    syscall(SYS_tgkill, pid, pid, second);
                    return Next::detach;
                }
                return Next::go_on;
            });
        ASSERT_TRUE(sent) << "the removal was never seen";
        EXPECT_EQ(outcome.status, 128 + SIGTERM);
        const std::set<std::string> left = tree(dir_);
        EXPECT_EQ(left.size(), 1u) << left.size() - 1 << " files left behind";
        for (const fs::path& entry : fs::directory_iterator(dir_))
            if (entry.filename() != "in.mp2") fs::remove(entry);
    }
}

// ---------------------------------------------------------------------------
// 8. Standard output that is the input is refused before it is written to

TEST_F(NothingLostTest, StandardOutputOntoTheInputIsRefusedBeforeAnythingIsWritten) {
    const std::vector<std::vector<std::string>> cases = {
        {"in.mp2", "out.mp2", "-s10"}, {"in.mp2", "p.mp2", "-p100"}, {"in.mp2", "out.mp2", "-f", "-n"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        clear();
        fs::copy(sample.path(), dir_ / "in.mp2");
        RunSetup setup;
        setup.stdout_file = "in.mp2";
        setup.stdout_append = true;
        const Outcome outcome = run(args, "in.mp2", setup);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_FALSE(outcome.err.empty());
        EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2"}));
    }
}

// ---------------------------------------------------------------------------
// Every signal whose default ends the process removes the temporary files

TEST_F(NothingLostTest, EverySignalThatEndsTheProcessRemovesItsFiles) {
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGXFSZ, SIGQUIT,
                           SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* old_name;
        int creation;  // the signal comes when this output has been made
    };
    const Case cases[] = {{"a cut", {"in.mp2", "out.mp2", "-s1"}, "out.mp2", 1},
                          {"a split", {"in.mp2", "p.mp2", "-p80"}, "p-002.mp2", 2}};
    fs::copy(sample.path(), dir_ / "in.mp2");
    for (const Case& c : cases) {
        for (const int signal_number : signals) {
            SCOPED_TRACE(::testing::Message() << c.name << ", signal " << signal_number);
            put(c.old_name, old_content(4));
            Counter creations{c.creation};
            const Outcome outcome = run_traced(c.args, "in.mp2", [&](pid_t pid, const SyscallEvent& e) {
                if (e.kind != SyscallEvent::exit || !creations.hit(creates_file(e)))
                    return Next::go_on;
                kill(pid, signal_number);
                return Next::detach;
            });
            ASSERT_TRUE(creations.fired);
            EXPECT_EQ(outcome.status, 128 + signal_number);
            EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2", c.old_name}));
            EXPECT_TRUE(got(c.old_name) == old_content(4));
            for (const fs::path& entry : fs::directory_iterator(dir_))
                if (entry.filename() != "in.mp2") fs::remove(entry);
        }
    }
}

TEST_F(NothingLostTest, SigkillOfACutLeavesNoTemporaryFile) {
    fs::copy(sample.path(), dir_ / "in.mp2");
    put("out.mp2", old_content(5));
    bool reached = false;
    const Outcome outcome =
        run_traced({"in.mp2", "out.mp2", "-s1"}, "in.mp2", [&](pid_t pid, const SyscallEvent& e) {
            if (e.kind != SyscallEvent::exit || !creates_file(e)) return Next::go_on;
            reached = true;
            kill(pid, SIGKILL);
            return Next::detach;
        });
    ASSERT_TRUE(reached);
    EXPECT_EQ(outcome.status, 128 + SIGKILL);
    EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2", "out.mp2"}));
    EXPECT_TRUE(got("out.mp2") == old_content(5));
}

// ---------------------------------------------------------------------------
// Outputs that are not files

TEST_F(NothingLostTest, SplitIntoDevNullIsRefusedBeforeTheScan) {
    const std::set<std::string> before = tree("/dev");
    const Outcome outcome = run({sample.path().string(), "/dev/null", "-p100"}, sample.path());
    std::set<std::string> made;
    for (const std::string& name : tree("/dev")) {
        if (before.count(name) == 0 && name.rfind("null-", 0) == 0 &&
            fs::is_regular_file("/dev/" + name)) {
            made.insert(name);
            fs::remove("/dev/" + name);
        }
    }
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_TRUE(message_given(outcome)) << outcome.out;
    EXPECT_TRUE(made.empty()) << made.size() << " files made in /dev";
    EXPECT_EQ(outcome.out.find("        piece: "), std::string::npos) << outcome.out;
}

TEST_F(NothingLostTest, PieceThatIsAFifoOrADeviceIsRefusedWithoutBlocking) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"the first piece a FIFO", [](const fs::path& d) { mkfifo((d / "p-001.mp2").c_str(), 0644); }},
        {"a later piece a FIFO", [](const fs::path& d) { mkfifo((d / "p-003.mp2").c_str(), 0644); }},
        {"a later piece /dev/null", [](const fs::path& d) { fs::create_symlink("/dev/null", d / "p-002.mp2"); }},
    };
    fs::copy(sample.path(), dir_ / "in.mp2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(dir_);
        const std::set<std::string> before = tree(dir_);
        bool hung = false;
        RunSetup setup;
        setup.while_running = [&](pid_t pid) {
            const auto deadline = steady_clock::now() + std::chrono::seconds(5);
            while (running(pid) && steady_clock::now() < deadline)
                std::this_thread::sleep_for(milliseconds(5));
            if (running(pid)) {
                hung = true;
                kill(pid, SIGKILL);
            }
        };
        const Outcome outcome = run({"in.mp2", "p.mp2", "-p80"}, "in.mp2", setup);
        EXPECT_FALSE(hung) << "the run blocked";
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_TRUE(message_given(outcome)) << outcome.out;
        EXPECT_EQ(tree(dir_), before);
        for (const fs::path& entry : fs::directory_iterator(dir_))
            if (entry.filename() != "in.mp2") fs::remove(entry);
    }
}

// ---------------------------------------------------------------------------
// Standard output: a report that cannot be written fails the run

TEST_F(NothingLostTest, ReportLostOnAFullStandardOutputEndsWithStatus1) {
    const std::vector<std::vector<std::string>> cases = {
        {"in.mp2", "out.mp2", "-s1"}, {"in.mp2", "p.mp2", "-p100"}, {"in.mp2", "out.mp2", "-f", "-n"}};
    fs::copy(sample.path(), dir_ / "in.mp2");
    put("out.mp2", old_content(6));
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        RunSetup setup;
        setup.stdout_file = "/dev/full";
        const Outcome outcome = run(args, "in.mp2", setup);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_FALSE(outcome.err.empty());
        // status 1: nothing replaced, nothing made
        EXPECT_EQ(tree(dir_), (std::set<std::string>{"in.mp2", "out.mp2"}));
        EXPECT_TRUE(got("out.mp2") == old_content(6));
        for (const fs::path& entry : fs::directory_iterator(dir_))
            if (entry.filename() != "in.mp2" && entry.filename() != "out.mp2") fs::remove(entry);
    }
}

// ---------------------------------------------------------------------------
// Piece times and names

// A time too large for a double (-ps1e999) is an infinite piece, one piece
// for the whole range, as the command line's own tests pin it; "inf" is no
// number at all.
TEST_F(NothingLostTest, InfinitePieceTimeIsRefusedForWhatItIs) {
    for (const std::string option : {"-psinf", "-psinfinity"}) {
        SCOPED_TRACE(option);
        const Outcome outcome = run({sample.path().string(), "p.mp2", option}, sample.path());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err.rfind("velmo: " + option + ": ", 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.err.find("longer than 0 seconds"), std::string::npos) << outcome.err;
        EXPECT_TRUE(tree(dir_).empty());
    }
}

TEST_F(NothingLostTest, DefaultPieceNamesSortInTheirOrderPast999Pieces) {
    const Bytes input = repeated_sample(5);  // 1150 frames
    put("in.mp2", input);
    const Outcome outcome = run({"in.mp2", "p.mp2", "-p1"}, "in.mp2");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        if (name != "in.mp2") names.push_back(name);
    }
    ASSERT_EQ(names.size(), 1150u);
    std::sort(names.begin(), names.end());  // as the shell's p-* lists them
    EXPECT_EQ(names.front().size(), names.back().size()) << names.front() << ", " << names.back();
    Bytes joined;
    for (const std::string& name : names) {
        const Bytes piece = got(name);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(joined == input) << "cat p-* is not the input";
}

}  // namespace
}  // namespace velmo
