#pragma once

// Test-only: what the end-to-end tests share. They run the built velmo on real
// files, each test in a fresh directory of its own, and compare its standard
// output, its exit status and the output file byte for byte; after every run
// the input must be as it was.

#include <sys/resource.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmo::test {

using Bytes = std::vector<std::uint8_t>;

// tests/data; inline, so that it is there for the test tables of every file
inline const std::filesystem::path test_data = VELMO_TEST_DATA;

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// printf into a string, up to 1023 characters.
std::string format(const char* text, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Running the binary

struct RunSetup {
    std::filesystem::path dir;  // working directory
    std::optional<std::filesystem::path> stdin_file;
    std::optional<Bytes> stdin_pipe;  // fed through a pipe, then closed
    std::optional<rlim_t> file_size_limit;
    // a write past the limit fails; with this the limit's signal ends the
    // process instead (no core is dumped)
    bool file_size_signal = false;
    // standard output into this file (relative to dir) in place of the pipe,
    // as the shell's ">" (or ">>" with stdout_append) opens it
    std::optional<std::filesystem::path> stdout_file = {};
    bool stdout_append = false;
    std::optional<mode_t> umask = {};
    // called with the process id before the program starts: the child waits
    // until this returns (a tracer attaches here, so that it sees the
    // program's every system call however the machine schedules the two)
    std::function<void(pid_t)> before_start = {};
    // called with the process id while the program runs, before anything
    // of its output is read (which therefore must fit a pipe's buffer)
    std::function<void(pid_t)> while_running = {};
    off_t stdin_offset = 0;  // where standard input stands in stdin_file
};

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

// Runs velmo with args (the binary's path goes in front as argument 0) and collects what it
// writes to standard output and standard error. The signals that end velmo
// with clean-up (SIGINT, SIGTERM, SIGHUP, SIGPIPE) have their default action,
// as under an interactive shell, whatever this process has.
Outcome run_velmo(const std::vector<std::string>& args, const RunSetup& setup);

// ---------------------------------------------------------------------------
// What the program writes

extern const std::string usage;  // the usage text, as the program has it

// The banner and the echo of the two names.
std::string head(const std::string& in, const std::string& out);
std::string start_line(std::uint32_t frame, double seconds, std::uint32_t byte);
std::string length_line(std::uint32_t frames, double seconds, std::uint32_t bytes);

// ---------------------------------------------------------------------------
// The committed streams

// A committed stream and what its making recorded about it.
struct Fixture {
    const char* file;
    const char* specs;  // the stream description line
    double frame_seconds;

    std::filesystem::path path() const { return test_data / file; }
    Bytes bytes() const { return read_file(path()); }
    std::vector<std::uint32_t> offsets() const;  // of every frame, from its .offsets file
};

extern const Fixture sample;       // twolame, Layer II stereo, 230 frames
extern const Fixture joint48;      // twolame, joint stereo at 48 kHz
extern const Fixture mono32;       // twolame, single channel at 32 kHz
extern const Fixture energy;       // twolame --energy: sync patterns behind the walks
extern const Fixture free_format;  // twolame --freeformat
extern const Fixture lame_stereo;  // lame, Layer III stereo
extern const Fixture lame_info;    // lame with an Info frame
extern const Fixture lame_id3;     // lame behind an ID3v2 tag
extern const Fixture lame_mono48;  // lame, single channel at 48 kHz

// ---------------------------------------------------------------------------
// A fresh directory per test

// What a test can tell of an input afterwards: the bytes of a small file,
// the size and modification time of a huge (sparse) one.
struct Snapshot {
    bool regular = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    Bytes bytes;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::filesystem::path& path);

class EndToEndTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Runs in the test's directory; an input that existed before must be
    // byte-identical afterwards.
    Outcome run(const std::vector<std::string>& args, const std::filesystem::path& input,
                RunSetup setup = {});

    std::filesystem::path dir_;
};

}  // namespace velmo::test
