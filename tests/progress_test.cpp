// The progress line of a long scan: when it is written, what it says, how it
// is erased; and, end to end, that it reaches a terminal on standard error and
// nothing else.

#include "cli/progress.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/shell_command.h"

extern char** environ;

namespace velmo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// What a Progress writes, caught in memory.
struct CapturedTerminal {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);

    ~CapturedTerminal() {
        std::fclose(file);
        std::free(text);
    }
    std::string written() {
        std::fflush(file);
        return std::string(text, size);
    }
};

const ProgressClock::time_point start{};

std::string erased(std::size_t width) {
    std::string blank(width + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    return blank;
}

struct LineCase {
    const char* name;
    std::uint64_t consumed;
    std::uint64_t size;
    const char* line;
};

constexpr LineCase line_cases[] = {
    {"ManPageExample", 15118212, 35995000, "\rvelmo: scanning  42%  15118212 of 35995000 bytes"},
    {"CountPaddedToTheSize", 5, 1000, "\rvelmo: scanning   0%     5 of 1000 bytes"},
    {"PercentRoundsDown", 999, 1000, "\rvelmo: scanning  99%   999 of 1000 bytes"},
    {"WholeInput", 1000, 1000, "\rvelmo: scanning 100%  1000 of 1000 bytes"},
    {"PastTheEndIsTheEnd", 1004, 1000, "\rvelmo: scanning 100%  1000 of 1000 bytes"},
    {"JustUnderFourGiB", 4294967295, 4294967295,
     "\rvelmo: scanning 100%  4294967295 of 4294967295 bytes"},
};

TEST(Progress, LineShowsPercentAndBytes) {
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(c.name);
        CapturedTerminal terminal;
        Progress progress = progress_begin(terminal.file, c.size, start);
        progress_check(progress, c.consumed, start + progress_delay);
        EXPECT_EQ(terminal.written(), c.line);
    }
}

TEST(Progress, FirstLineAfterOneSecondThenFourTimesASecond) {
    CapturedTerminal terminal;
    Progress progress = progress_begin(terminal.file, 1000, start);
    const std::string line_100 = "\rvelmo: scanning  10%   100 of 1000 bytes";
    const std::string line_200 = "\rvelmo: scanning  20%   200 of 1000 bytes";
    const std::string line_300 = "\rvelmo: scanning  30%   300 of 1000 bytes";

    progress_check(progress, 50, start + milliseconds(999));
    EXPECT_EQ(terminal.written(), "");
    progress_check(progress, 100, start + milliseconds(1000));
    EXPECT_EQ(terminal.written(), line_100);
    progress_check(progress, 150, start + milliseconds(1249));
    EXPECT_EQ(terminal.written(), line_100);
    progress_check(progress, 200, start + milliseconds(1250));
    EXPECT_EQ(terminal.written(), line_100 + line_200);
    progress_check(progress, 300, start + milliseconds(1900));
    EXPECT_EQ(terminal.written(), line_100 + line_200 + line_300);

    progress_finish(progress);
    const std::string erase = erased(line_300.size() - 1);
    EXPECT_EQ(terminal.written(), line_100 + line_200 + line_300 + erase);
    progress_check(progress, 400, start + milliseconds(5000));
    progress_finish(progress);
    EXPECT_EQ(terminal.written(), line_100 + line_200 + line_300 + erase);
}

TEST(Progress, ShortScanWritesNothing) {
    CapturedTerminal terminal;
    Progress progress = progress_begin(terminal.file, 1000, start);
    progress_check(progress, 900, start + milliseconds(900));
    progress_finish(progress);
    EXPECT_EQ(terminal.written(), "");
}

TEST(Progress, WithoutTerminalNothingIsWritten) {
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1000}}) {
        SCOPED_TRACE(size);
        Progress progress = progress_begin(nullptr, size, start);
        progress_check(progress, 500, start + milliseconds(3000));
        progress_finish(progress);
        EXPECT_EQ(progress.shown_width, 0U);
    }
    CapturedTerminal terminal;  // an empty input has no way to go
    Progress empty = progress_begin(terminal.file, 0, start);
    progress_check(empty, 0, start + milliseconds(3000));
    progress_finish(empty);
    EXPECT_EQ(terminal.written(), "");
}

TEST(Progress, UpdateLooksAtTheClockEvery256Frames) {
    CapturedTerminal terminal;
    // a scan that began long ago: the line is due at the first look
    Progress progress =
        progress_begin(terminal.file, 1000, ProgressClock::now() - std::chrono::hours(1));
    ScanProgress hook = progress_hook(progress);
    for (std::uint32_t frame = 1; frame < progress_check_frames; ++frame)
        progress_update(hook, 500);
    EXPECT_EQ(terminal.written(), "");
    progress_update(hook, 500);
    EXPECT_EQ(terminal.written(), "\rvelmo: scanning  50%   500 of 1000 bytes");
    EXPECT_EQ(hook.frames_to_look, progress_check_frames);
    // without a terminal the scan never looks
    Progress quiet = progress_begin(nullptr, 1000, start);
    EXPECT_EQ(progress_hook(quiet).frames_to_look, progress_never);
}

// End to end. The scan must run for more than a second; the input is made of
// the smallest frames there are, 4-byte Layer III headers without a bitrate
// (free format: each is followed by a search right behind it), so that the
// file stays small, and it is grown until a scan takes long enough on this
// machine and in this build.

struct ScanRun {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

constexpr unsigned char tiny_frame[] = {0xFF, 0xFB, 0x00, 0x00};

void write_tiny_frames(const fs::path& path, std::uint64_t bytes) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(tiny_frame[i % 4]);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t left = bytes; left > 0;) {
        const std::uint64_t chunk = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(chunk));
        left -= chunk;
    }
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;  // end of file, or EIO once the terminal's other side is closed
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Runs velmo on input with -f -n (a whole scan, no copy). Standard output goes
// to a file; standard error to a new pseudo-terminal when on_terminal, else to
// a pipe.
ScanRun run_scan(const fs::path& dir, const fs::path& input, bool on_terminal) {
    ScanRun run;
    const fs::path out_path = dir / "stdout.txt";
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int reader = -1;
    int writer = -1;
    if (on_terminal) {
        if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0) return run;
        termios raw{};
        tcgetattr(writer, &raw);
        cfmakeraw(&raw);  // the bytes as written, no line break translation
        tcsetattr(writer, TCSANOW, &raw);
    } else {
        int ends[2];
        if (pipe(ends) != 0) return run;
        reader = ends[0];
        writer = ends[1];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, writer, 2);
    posix_spawn_file_actions_addclose(&actions, reader);
    const std::string binary = VELMO_BINARY;
    const std::string input_arg = input.string();
    const std::string output_arg = (dir / "out.mp3").string();
    std::vector<char*> argv{const_cast<char*>(binary.c_str()),
                            const_cast<char*>(input_arg.c_str()),
                            const_cast<char*>(output_arg.c_str()),
                            const_cast<char*>("-f"),
                            const_cast<char*>("-n"),
                            nullptr};
    const test::Snapshot before = test::snapshot(input);
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(writer);
    close(out_fd);
    if (spawned == 0) {
        run.err = read_all(reader);
        int status = 0;
        waitpid(pid, &status, 0);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    close(reader);
    run.out = test::read_text(out_path);
    EXPECT_TRUE(test::snapshot(input) == before) << "the input changed: " << input;
    return run;
}

constexpr double long_scan_seconds = 1.6;  // what the input is grown to on this machine
constexpr double enough_seconds = 1.2;     // a run this long must have shown the line
constexpr std::uint64_t largest_input = std::uint64_t{1} << 31;

TEST(ProgressCli, LineOnTerminalOnlyAndStandardOutputUnchanged) {
    test::ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path input = dir.path / "tiny.mp3";

    // two threads: the line of the scan on threads, on an input that need not
    // be as large as all the machine's threads would want
    setenv("VELMO_THREADS", "2", 1);
    // grow the input until a scan takes long enough; once more when the run on
    // the terminal comes out quicker than the one before it
    std::uint64_t size = std::uint64_t{1} << 20;
    ScanRun piped;
    ScanRun shown;
    for (int attempt = 0; attempt < 3 && shown.seconds < enough_seconds; ++attempt) {
        if (attempt > 0) size = std::min(largest_input, size * 2);
        for (;;) {
            write_tiny_frames(input, size);
            piped = run_scan(dir.path, input, false);
            ASSERT_EQ(piped.status, 0) << piped.out;
            if (piped.seconds >= enough_seconds || size >= largest_input) break;
            // a run of a few milliseconds is mostly the start of the process
            const double factor = piped.seconds < 0.05 ? 8.0 : long_scan_seconds / piped.seconds;
            size = std::min(largest_input,
                            static_cast<std::uint64_t>(static_cast<double>(size) * factor) / 4 * 4);
        }
        shown = run_scan(dir.path, input, true);
        ASSERT_EQ(shown.status, 0);
    }
    ASSERT_GE(shown.seconds, enough_seconds) << "the scan was too quick to show progress";

    EXPECT_EQ(piped.err, "") << "nothing on standard error when it is not a terminal";
    const std::string frames = " total frames: " + std::to_string(size / 4) + "\n";
    EXPECT_NE(piped.out.find(frames), std::string::npos) << piped.out;
    EXPECT_EQ(shown.out, piped.out);

    // one or more lines, each written over the one before, then erased
    const std::string pattern =
        "(\\rvelmo: scanning [ 1-9][ 0-9][0-9]%  +[0-9]+ of " + std::to_string(size) + " bytes)+";
    const std::size_t width = std::string("velmo: scanning 100%  ").size() +
                              2 * std::to_string(size).size() + std::string(" of  bytes").size();
    ASSERT_GT(shown.err.size(), width + 2) << shown.err;
    const std::size_t lines_end = shown.err.size() - width - 2;
    EXPECT_TRUE(std::regex_match(shown.err.substr(0, lines_end), std::regex(pattern))) << shown.err;
    EXPECT_EQ(shown.err.substr(lines_end), erased(width));
}

}  // namespace
}  // namespace velmo
