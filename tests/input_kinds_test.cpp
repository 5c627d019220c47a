// End-to-end: inputs that are not MPEG audio streams, failures with their
// reasons on standard error, and the pitfalls of the command line. Each runs
// the built velmo and compares standard output, standard error and the exit
// status exactly.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "tests/e2e_support.h"
#include "tests/shell_command.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

class InputKindsTest : public EndToEndTest {
   protected:
    // Runs command (sh) in the test's directory; false when it failed.
    bool make(const std::string& command) {
        return run_shell("cd " + shell_quote(dir_.string()) + " && " + command +
                         " >/dev/null 2>&1")
                   .status == 0;
    }
};

Bytes seeded_bytes(unsigned seed, std::size_t size) {
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(engine() >> 24);
    return bytes;
}

// ---------------------------------------------------------------------------
// Inputs that are not MPEG audio

struct ForeignCase {
    const char* name;
    const char* file;     // the input's name in the test's directory
    const char* tool;     // what makes it, when a command does
    std::string command;  // makes the file, run in the test's directory
    std::function<Bytes()> bytes;  // or its bytes
    std::string err;      // the lines on standard error
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

std::string wave_line(const char* file, unsigned tag) {
    return format(msg_wave_file, file, tag);
}

// Free-format Layer I headers (FF FF 00 00: stereo, 44.1 kHz) at offsets,
// zeros around them, as quiet noise holds them now and then.
Bytes free_format_lookalikes(const std::vector<std::size_t>& offsets) {
    Bytes bytes(20000, 0);
    for (const std::size_t at : offsets)
        bytes[at] = bytes[at + 1] = 0xFF;
    return bytes;
}

// clang-format off
const std::vector<ForeignCase> foreign_cases = {
    // quiet noise: its small samples hold many 0xFF bytes and header-like patterns
    {"WaveOfQuietNoise", "in.wav", "sox",
     "sox -n -r 16000 -c 2 -b 16 in.wav synth 240 pinknoise vol 0.01", {},
     wave_line("in.wav", 1)},
    {"WaveOfQuietBrownNoise", "in.wav", "sox",
     "sox -n -r 44100 -c 1 -b 16 in.wav synth 120 brownnoise vol 0.001", {},
     wave_line("in.wav", 1)},
    {"WaveOfLoudNoise", "in.wav", "sox",
     "sox -n -r 44100 -c 2 -b 16 in.wav synth 30 pinknoise vol 0.5", {},
     wave_line("in.wav", 1)},
    {"WaveOfASweep", "in.wav", "sox",
     "sox -n -r 44100 -c 2 -b 16 in.wav synth 60 sine 100-8000 vol 0.3", {},
     wave_line("in.wav", 1)},
    {"Aiff", "in.aiff", "sox", "sox -n -r 44100 -c 2 -b 16 in.aiff synth 30 pinknoise", {}, ""},
    {"Flac", "in.flac", "sox", "sox -n -r 44100 -c 2 -b 16 in.flac synth 30 pinknoise", {}, ""},
    {"OggVorbis", "in.ogg", "sox", "sox -n -r 44100 -c 2 in.ogg synth 30 pinknoise", {}, ""},
    {"Mp4OfAac", "in.mp4", "ffmpeg",
     "ffmpeg -loglevel error -y -f lavfi -i anoisesrc=d=30:c=pink -c:a aac in.mp4", {}, ""},
    {"Jpeg", "in.jpg", "ffmpeg",
     "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480 -frames:v 1 in.jpg", {}, ""},
    {"RandomKilobyte", "in.bin", nullptr, "", [] { return seeded_bytes(1, 1000); }, ""},
    {"Random100Kilobytes", "in.bin", nullptr, "", [] { return seeded_bytes(2, 100000); }, ""},
    {"RandomMegabyte", "in.bin", nullptr, "", [] { return seeded_bytes(3, 1000000); }, ""},
    {"Random10Megabytes", "in.bin", nullptr, "", [] { return seeded_bytes(4, 10000000); }, ""},
    {"OnesMegabyte", "in.bin", nullptr, "", [] { return Bytes(1000000, 0xFF); }, ""},
    {"ZerosMegabyte", "in.bin", nullptr, "", [] { return Bytes(1000000, 0); }, ""},
    // farther apart than a frame at 448 kbps, the highest of Layer I
    {"FreeFormatLookalikesFarApart", "in.bin", nullptr, "",
     [] { return free_format_lookalikes({0, 2124, 4248}); }, ""},
    // evenly spaced twice, then none where the next would begin
    {"FreeFormatLookalikesUnevenlySpaced", "in.bin", nullptr, "",
     [] { return free_format_lookalikes({0, 462, 924, 5688}); }, ""},
    {"Text", "in.txt", nullptr, "",
     [] { return read_file(fs::path(VELMO_SOURCE_DIR) / "README.md"); }, ""},
};
// clang-format on

class ForeignInputTest : public InputKindsTest,
                         public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignInputTest, HoldsNoStream) {
    const ForeignCase& c = GetParam();
    if (c.tool != nullptr) {
        if (!have_command(c.tool)) GTEST_SKIP() << c.tool << " is needed";
        ASSERT_TRUE(make(c.command)) << c.command;
    } else {
        write_file(dir_ / c.file, c.bytes());
    }
    const Outcome outcome = run({c.file, "out.mp2", "-ss1"}, c.file);
    EXPECT_EQ(outcome.out, head(c.file, "out.mp2") + msg_no_sync);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
    // the scan that lists silences seeks the first frame alike
    const Outcome listing = run({c.file, "-q"}, c.file);
    EXPECT_EQ(listing.out, std::string(msg_banner) + format(msg_input_name, c.file) + msg_no_sync);
    EXPECT_EQ(listing.err, c.err);
    EXPECT_EQ(listing.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ForeignInputTest, ::testing::ValuesIn(foreign_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A real stream inside another file is cut, and the line on standard error
// says how much of the file lies outside its frames.
TEST_F(InputKindsTest, StreamBehindJunkIsCutWithAWarning) {
    Bytes input = seeded_bytes(5, 100000);
    const Bytes stream = sample.bytes();
    input.insert(input.end(), stream.begin(), stream.end());
    write_file(dir_ / "in.mp2", input);
    const Outcome outcome = run({"in.mp2", "out.mp2", "-ss1", "-ls1"}, "in.mp2");
    const std::uint32_t start = 100000 + 38 * 626;
    EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") + sample.specs +
                               start_line(38, 38 * sample.frame_seconds, start) +
                               length_line(38, 38 * sample.frame_seconds, 38 * 626));
    // the scan stopped behind the range: what it read is the measure
    EXPECT_EQ(outcome.err, format(msg_outside_frames, "100.0 kB", "148.2 kB", "100.0 kB",
                                  "0 bytes"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") ==
                Bytes(input.begin() + start, input.begin() + start + 38 * 626));
}

// The bytes in front of the first frame and between frames are counted
// alike by the scan of a cut, the scan of a split and the scan that lists
// silences.
TEST_F(InputKindsTest, BytesOutsideFramesAreCountedByEveryScan) {
    const Bytes stream = sample.bytes();
    const auto middle = stream.begin() + 100 * 626;
    Bytes input = seeded_bytes(6, 50000);
    input.insert(input.end(), stream.begin(), middle);
    input.insert(input.end(), 30000, 0);
    input.insert(input.end(), middle, stream.end());
    write_file(dir_ / "in.mp2", input);
    const std::string line =
        format(msg_outside_frames, "80.0 kB", "224.0 kB", "50.0 kB", "30.0 kB");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"in.mp2", "out.mp2", "-s1"},
                                               {"in.mp2", "out-%d.mp2", "-p100"},
                                               {"in.mp2", "-q"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome outcome = run(args, "in.mp2");
        EXPECT_EQ(outcome.err, line);
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST_F(InputKindsTest, StreamInsideABroadcastWaveIsCutFromItsDataChunk) {
    if (!have_command("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    ASSERT_TRUE(make("ffmpeg -loglevel error -y -i " + shell_quote(sample.path().string()) +
                     " -c copy -f wav in.wav"));
    const Bytes wave = read_file(dir_ / "in.wav");
    const Bytes stream = sample.bytes();
    ASSERT_GT(wave.size(), stream.size());
    // where the frames are: the data chunk's bytes
    const auto at = static_cast<std::uint32_t>(
        std::search(wave.begin(), wave.end(), stream.begin(), stream.begin() + 626) -
        wave.begin());
    ASSERT_LT(at, wave.size());

    const Outcome outcome = run({"in.wav", "out.mp2", "-l10"}, "in.wav");
    EXPECT_EQ(outcome.out, head("in.wav", "out.mp2") + sample.specs + start_line(0, 0, at) +
                               length_line(10, 10 * sample.frame_seconds, 6260));
    EXPECT_EQ(outcome.err, format(msg_wave_mpeg, "in.wav", 0x50u));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == Bytes(stream.begin(), stream.begin() + 6260));
}

// ---------------------------------------------------------------------------
// Failures as a user without privileges meets them

// Runs velmo as the user nobody in dir, with standard error to a file.
Outcome run_as_nobody(const fs::path& dir, const std::vector<std::string>& args) {
    std::string command = "cd ";
    command += shell_quote(dir.string());
    command += " && setpriv --reuid=65534 --regid=65534 --clear-groups ";
    command += shell_quote(VELMO_BINARY);
    for (const std::string& arg : args) {
        command += ' ';
        command += shell_quote(arg);
    }
    command += " 2>err.txt";
    const ShellResult result = run_shell(command);
    return Outcome{result.output, read_text(dir / "err.txt"), result.status};
}

struct UnprivilegedCase {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // as root, in the directory
    std::vector<std::string> args;
    std::function<std::string()> out;  // what follows the names
    std::string err;
};

void PrintTo(const UnprivilegedCase& c, std::ostream* os) {
    *os << c.name;
}

void copy_sample(const fs::path& dir) {
    fs::copy(sample.path(), dir / "in.mp2");
}

std::string full_report() {
    return sample.specs + start_line(0, 0, 0) + length_line(5, 5 * sample.frame_seconds, 3130);
}

const std::vector<UnprivilegedCase> unprivileged_cases = {
    {"UnreadableInput",
     [](const fs::path& dir) {
         copy_sample(dir);
         fs::permissions(dir / "in.mp2", fs::perms::none);
     },
     {"in.mp2", "out.mp2", "-e5"},
     [] { return format(msg_could_not_open, "in.mp2"); },
     "velmo: cannot open 'in.mp2': Permission denied\n"},
    {"ReadOnlyFolder",
     [](const fs::path& dir) {
         copy_sample(dir);
         fs::create_directory(dir / "ro");
         fs::permissions(dir / "ro", static_cast<fs::perms>(0555));
     },
     {"in.mp2", "ro/out.mp2", "-e5"},
     [] { return format(msg_could_not_create, "ro/out.mp2"); },
     "velmo: cannot create 'ro/out.mp2': Permission denied\n"},
    // another user's file in a sticky folder may be written but not replaced
    {"FailedRename",
     [](const fs::path& dir) {
         copy_sample(dir);
         fs::create_directory(dir / "sticky");
         fs::permissions(dir / "sticky", static_cast<fs::perms>(01777));
         write_file(dir / "sticky" / "out.mp2", Bytes{1, 2, 3});
         fs::permissions(dir / "sticky" / "out.mp2", static_cast<fs::perms>(0666));
     },
     {"in.mp2", "sticky/out.mp2", "-e5"},
     [] { return full_report() + format(msg_could_not_write, "sticky/out.mp2"); },
     "velmo: cannot rename the new file to 'sticky/out.mp2': Operation not permitted\n"},
};

class UnprivilegedFailureTest : public ::testing::TestWithParam<UnprivilegedCase> {};

TEST_P(UnprivilegedFailureTest, SaysWhyOnStandardError) {
    if (geteuid() != 0 || !have_command("setpriv")) {
        GTEST_SKIP() << "needs root to run velmo as another user, and setpriv";
    }
    const UnprivilegedCase& c = GetParam();
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    fs::permissions(scratch.path, static_cast<fs::perms>(0777));
    c.prepare(scratch.path);
    const Outcome outcome = run_as_nobody(scratch.path, c.args);
    EXPECT_EQ(outcome.out, head(c.args[0], c.args[1]) + c.out());
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, 1);
    // nothing left behind beside what was there
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".velmo-", 0), std::string::npos)
            << entry.path();
    }
    if (fs::exists(scratch.path / "sticky" / "out.mp2")) {
        EXPECT_TRUE(read_file(scratch.path / "sticky" / "out.mp2") == (Bytes{1, 2, 3}));
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, UnprivilegedFailureTest,
                         ::testing::ValuesIn(unprivileged_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Pitfalls: a warning on standard error, and standard output, the status and
// the output as for the same command line written out

struct PitfallCase {
    const char* name;
    std::vector<std::string> args;     // behind the input
    std::vector<std::string> same;     // the same cut, written out
    std::string output;                // the output path both write
    std::string err;
};

void PrintTo(const PitfallCase& c, std::ostream* os) {
    *os << c.name;
}

std::string no_value(const char* option, const std::string& read_as) {
    return format(msg_no_value, option, read_as.c_str());
}

std::string value_as_output(const char* option, const char* path) {
    return format(msg_output_looks_like_value, path, option, path);
}

// clang-format off
const std::vector<PitfallCase> pitfall_cases = {
    {"StartTimeThenASpace", {"-ss", "3"}, {"-ss0", "3"}, "3", value_as_output("-ss", "3")},
    {"StartFrameThenASpace", {"-s", "100"}, {"-s0", "100"}, "100", value_as_output("-s", "100")},
    {"LengthThenAClockTime", {"-ls", "0:02"}, {"0:02"}, "0:02", value_as_output("-ls", "0:02")},
    {"LengthThenAFraction", {"-l", "1.5"}, {"1.5"}, "1.5", value_as_output("-l", "1.5")},
    {"StartFrameAlone", {"out.mp2", "-s"}, {"out.mp2", "-s0"}, "out.mp2",
     no_value("-s", "start frame 0")},
    {"StartTimeAlone", {"out.mp2", "-ss"}, {"out.mp2", "-ss0"}, "out.mp2",
     no_value("-ss", "start time 0 s")},
    {"EndFrameAlone", {"out.mp2", "-s5", "-e"}, {"out.mp2", "-s5"}, "out.mp2",
     no_value("-e", read_as_open_end)},
    {"LengthAlone", {"out.mp2", "-s5", "-l"}, {"out.mp2", "-s5"}, "out.mp2",
     no_value("-l", read_as_open_end)},
    {"EndTimeAlone", {"out.mp2", "-s5", "-es"}, {"out.mp2", "-s5", "-es0"}, "out.mp2",
     no_value("-es", "end time 0 s")},
    // an open length behind a start runs to the end
    {"LengthTimeAloneBehindAStart", {"out.mp2", "-ss1", "-ls"}, {"out.mp2", "-ss1"}, "out.mp2",
     no_value("-ls", read_as_open_end)},
    {"ValueAfterASpaceIsNotAnOutputOfDigits", {"-s", "x.mp2"}, {"-s0", "x.mp2"}, "x.mp2",
     no_value("-s", "start frame 0")},
};
// clang-format on

class PitfallTest : public InputKindsTest, public ::testing::WithParamInterface<PitfallCase> {};

TEST_P(PitfallTest, WarnsAndCutsAsWrittenOut) {
    const PitfallCase& c = GetParam();
    fs::copy(sample.path(), dir_ / "in.mp2");
    std::vector<std::string> same = {"in.mp2"};
    same.insert(same.end(), c.same.begin(), c.same.end());
    const Outcome written_out = run(same, "in.mp2");
    const Bytes cut = fs::exists(dir_ / c.output) ? read_file(dir_ / c.output) : Bytes{};
    fs::remove(dir_ / c.output);

    std::vector<std::string> args = {"in.mp2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(args, "in.mp2");
    EXPECT_EQ(outcome.out, written_out.out);
    EXPECT_EQ(outcome.status, written_out.status);
    // the warning, then what the written-out command line says too (an empty range)
    EXPECT_EQ(outcome.err, c.err + written_out.err);
    EXPECT_TRUE((fs::exists(dir_ / c.output) ? read_file(dir_ / c.output) : Bytes{}) == cut);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, PitfallTest, ::testing::ValuesIn(pitfall_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// -ss1 -ls once printed a length of 4294967104 frames and failed: an open
// length now runs to the end of the stream.
TEST_F(InputKindsTest, OpenLengthBehindAStartRunsToTheEnd) {
    fs::copy(sample.path(), dir_ / "in.mp2");
    const Outcome outcome = run({"in.mp2", "out.mp2", "-ss1", "-ls"}, "in.mp2");
    EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") + sample.specs +
                               start_line(38, 38 * sample.frame_seconds, 38 * 626) +
                               length_line(192, 192 * sample.frame_seconds, 143980 - 38 * 626));
    EXPECT_EQ(outcome.status, 0);
}

}  // namespace
}  // namespace velmo
