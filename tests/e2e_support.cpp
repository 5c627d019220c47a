/*
 * Runs the program in a child process for the end-to-end tests and builds the texts it is expected
 * to print. run_velmo creates the pipes, forks, lets the child apply the RunSetup and start the
 * binary, then collects both outputs and the exit status in an Outcome. EndToEndTest wraps this:
 * each test gets a new directory, and every run compares the input file before and after. The
 * fixtures pair a stream file with its expected specs line and the length of one frame.
 */
#include "tests/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cli/messages.h"

namespace velmo::test {

namespace fs = std::filesystem;

// A file that cannot be opened gives empty bytes, just like an empty file.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Cuts the result at 1023 characters. Variadic arguments are not converted to what the text asks
// for, which is why callers pass c_str() and cast their integers.
std::string format(const char* text, ...) {
    char line[1024];
    std::va_list args;
    va_start(args, text);
    std::vsnprintf(line, sizeof line, text, args);
    va_end(args);
    return line;
}
// ---------------------------------------------------------------------------
// Running the binary

namespace {

// In the child, before the program starts: standard input, output and error,
// the limits, the umask and the signals' actions as setup asks.
void prepare_child(const RunSetup& setup, int out_pipe, int err_pipe, int in_pipe) {
    // Comes first, so that relative names for standard input and output are looked up in
    // setup.dir. _exit leaves without running the parent's exit handlers or flushing its copied
    // buffers; 126 marks a failed set-up, 127 a failed start.
    if (chdir(setup.dir.c_str()) != 0) _exit(126);
    if (setup.stdin_file) {
        const int fd = open(setup.stdin_file->c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
        if (setup.stdin_offset != 0 && lseek(0, setup.stdin_offset, SEEK_SET) < 0) _exit(126);
    }
    if (in_pipe >= 0) dup2(in_pipe, 0);
    if (setup.file_size_limit) {
        if (setup.file_size_signal) {
            std::signal(SIGXFSZ, SIG_DFL);
            // The default action of SIGXFSZ dumps core; a limit of zero keeps such files out of
            // the test's directory.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
        } else {
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        }
        const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Set before the output file is created below, so it also shapes that file's mode.
    if (setup.umask) umask(*setup.umask);
    // Ignored signals stay ignored across exec, for instance SIGHUP under nohup, and so does the
    // signal mask cleared below. The program must not depend on how the tests were started.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.stdout_file) {
        const int flags = O_WRONLY | O_CREAT | (setup.stdout_append ? O_APPEND : O_TRUNC);
        const int fd = open(setup.stdout_file->c_str(), flags, 0666);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    } else {
        dup2(out_pipe, 1);
    }
    dup2(err_pipe, 2);
}

// In the child: waits until the parent closes its end of the gate.
void wait_at_gate(int gate) {
    char byte = 0;
    // read returns 0 once no write end is open any more, and that is the signal to go on. An
    // interrupted read is repeated.
    while (read(gate, &byte, 1) < 0 && errno == EINTR) {
    }
    close(gate);
}

// Reads both pipes to their ends, whichever has data, so that neither
// fills up while the other is waited on.
void read_both(int out_fd, int err_fd, Outcome& outcome) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // Tests for any event and not just POLLIN, because a closed pipe may report only
            // POLLHUP. poll skips entries with a negative descriptor.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
}

}  // namespace

// before_start runs while the child is held at the gate, so the program has not begun;
// while_running runs once it has been let go. If a pipe cannot be made, a default Outcome comes
// back.
Outcome run_velmo(const std::vector<std::string>& args, const RunSetup& setup) {
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    if (pipe(out_pipe) != 0) return {};
    if (pipe(err_pipe) != 0) return {};
    if (setup.stdin_pipe && pipe(in_pipe) != 0) return {};
    int gate[2] = {-1, -1};
    if (setup.before_start && pipe2(gate, O_CLOEXEC) != 0) return {};
    if (setup.stdin_pipe) {
        // written before the program starts, so that a program that ends
        // without reading it cannot make this write end the test by SIGPIPE;
        // small enough for the pipe's buffer
        const ssize_t written =
            write(in_pipe[1], setup.stdin_pipe->data(), setup.stdin_pipe->size());
        (void)written;
    }
    std::vector<char*> argv;
    std::string binary = VELMO_BINARY;
    argv.push_back(binary.data());
    // execv wants writable strings, so the arguments are copied. The copies must not change
    // afterwards, as argv points into them.
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prepare_child(setup, out_pipe[1], err_pipe[1], in_pipe[0]);
        for (const int fd :
             {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) {
            // Without this the child would hold the write end of its own input pipe and never see
            // the end of input. Descriptors 0 to 2 are spared, as they are the standard streams by
            // now.
            if (fd > 2) close(fd);
        }
        if (gate[1] >= 0) {
            // The child's own copy has to go first; while it is open, the read at the gate cannot
            // end.
            close(gate[1]);
            wait_at_gate(gate[0]);
        }
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The parent's write ends must be closed, or read_both would wait forever for the end of the
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (setup.stdin_pipe) {
        close(in_pipe[0]);
        close(in_pipe[1]);
    }
    if (setup.before_start) {
        close(gate[0]);
        setup.before_start(pid);
        close(gate[1]);
    }
    if (setup.while_running) setup.while_running(pid);
    Outcome outcome;
    // Done before waitpid: a child blocked on a full pipe would never exit.
    read_both(out_pipe[0], err_pipe[0], outcome);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as shells do it: SIGTERM, 15, gives 143.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}
// ---------------------------------------------------------------------------
// What the program writes

const std::string usage = usage_text;

std::string head(const std::string& in, const std::string& out) {
    return msg_banner + format(msg_file_names, in.c_str(), out.c_str());
}

std::string start_line(std::uint32_t frame, double seconds, std::uint32_t byte) {
    return format(msg_start_line, static_cast<unsigned long>(frame), seconds,
                  static_cast<unsigned long>(byte));
}

std::string length_line(std::uint32_t frames, double seconds, std::uint32_t bytes) {
    return format(msg_length_line, static_cast<unsigned long>(frames), seconds,
                  static_cast<unsigned long>(bytes));
}
// ---------------------------------------------------------------------------
// The committed streams

std::vector<std::uint32_t> Fixture::offsets() const {
    std::vector<std::uint32_t> list;
    std::ifstream in(test_data / (std::string(file) + ".offsets"));
    // Ends at the first thing that is not a number; a file that does not open gives an empty list.
    for (std::uint32_t offset; in >> offset;)
        list.push_back(offset);
    return list;
}

const Fixture sample{"sample.mp2", "  music specs: layerII, stereo, 192kbps, 44100Hz\n",
                     1152 / 44100.0};
const Fixture joint48{"l2_joint_48k_192.mp2",
                      "  music specs: layerII, joint-stereo, 192kbps, 48000Hz\n", 0.024};
const Fixture mono32{"l2_mono_32k_48.mp2",
                     "  music specs: layerII, single-channel, 48kbps, 32000Hz\n", 0.036};
const Fixture energy{"l2_stereo_44k_192_energy.mp2",
                     "  music specs: layerII, stereo, 192kbps, 44100Hz\n", 1152 / 44100.0};
const Fixture free_format{"l2_stereo_44k_free160_pad.mp2",
                          "  music specs: layerII, stereo, 0kbps, 44100Hz\n", 1152 / 44100.0};
const Fixture lame_stereo{"l3_stereo_44k_128.mp3",
                          "  music specs: layerIII, stereo, 128kbps, 44100Hz\n", 1152 / 44100.0};
const Fixture lame_info{"l3_joint_44k_128_info.mp3",
                        "  music specs: layerIII, joint-stereo, 128kbps, 44100Hz\n",
                        1152 / 44100.0};
const Fixture lame_id3{"l3_joint_44k_128_id3.mp3",
                       "  music specs: layerIII, joint-stereo, 128kbps, 44100Hz\n", 1152 / 44100.0};
const Fixture lame_mono48{"l3_mono_48k_64.mp3",
                          "  music specs: layerIII, single-channel, 64kbps, 48000Hz\n", 0.024};
// ---------------------------------------------------------------------------
// A fresh directory per test

Snapshot snapshot(const fs::path& path) {
    Snapshot s;
    std::error_code error;
    // The error_code forms do not throw, so a missing file gives a snapshot marked not regular,
    // and two of those compare equal.
    s.regular = fs::is_regular_file(path, error);
    if (!s.regular) return s;
    s.size = fs::file_size(path, error);
    s.modified = fs::last_write_time(path, error);
    try {
        // From 64 MiB on the content is not read, and only size and modification time can show a
        // change.
        if (s.size < (std::uintmax_t{64} << 20)) s.bytes = read_file(path);
    } catch (const std::ios_base::failure&) {
        // a file that cannot be read (such as /proc/self/mem) cannot change either
    }
    return s;
}
void EndToEndTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "velmo-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void EndToEndTest::TearDown() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

Outcome EndToEndTest::run(const std::vector<std::string>& args, const fs::path& input,
                          RunSetup setup) {
    // Replaces any directory the caller put into setup. A relative input is resolved against the
    // same directory below, just as the child sees it.
    setup.dir = dir_;
    const fs::path in = input.is_absolute() ? input : dir_ / input;
    const Snapshot before = snapshot(in);
    Outcome outcome = run_velmo(args, setup);
    // EXPECT lets the function go on, so the caller still gets the outcome to check.
    EXPECT_TRUE(snapshot(in) == before) << "the input changed: " << in;
    return outcome;
}

}  // namespace velmo::test
