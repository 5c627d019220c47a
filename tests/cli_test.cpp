// End-to-end: runs the built velmo on real files and compares its standard
// output, its exit status and the output file byte for byte.
// The harness is in e2e_support.h.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "tests/e2e_support.h"
#include "tests/layer1_generator.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

// Most of the tests here are rows in tables: a row holds a command line and what it should lead
// to, and a parameterized test body turns the row into arguments, runs the program, and compares
// the result with text built from the row. Separate tests cover what a row cannot express, such as
// several runs in one test or an input built byte by byte. The tests share dir_, against which
// relative names such as out.mp2 are resolved. Input files have to be in place before run is
// called, and the output is read back afterwards. The decoding tests also need ffmpeg and ffprobe.
class CliTest : public EndToEndTest {};

// ---------------------------------------------------------------------------
// Cuts

struct CutCase {
    // Becomes the last part of the test's name through the lambda in INSTANTIATE_TEST_SUITE_P, so
    // it has to be unique within the table and made of letters, digits and underscores only.
    const char* name;
    // Only the address is stored, so the fixture has to outlive the table. The test asks it for
    // its bytes, frame offsets, specs line and frame duration.
    const Fixture* fixture;
    // Passed behind the two paths in this order. Order and repetition can matter: -l3 after -e5
    // replaces the end, and a second -f cancels the first.
    std::vector<std::string> options;
    // the range the report shows
    std::uint32_t first;        // start frame; with no start option 0, at byte 0
    // This matters where bytes precede the first frame. For the tagged stream, -e5 alone starts at
    // byte 0 and keeps the tag, while -s0 -e5 starts at offsets[0] and drops it, although both
    // report frame 0.
    bool start_option;          // the range starts at frame first's syncword, not at byte 0
    // Inclusive, while the number given to -e is exclusive: -s5 -e10 gives 5 to 9. Times round
    // down to whole frames. At 1152 / 44100 s a frame, -ss1 is 38.28 and starts at 38; -ls3 is
    // 114.84 and adds 114 frames, so the last one is 151.
    std::uint32_t last;         // last frame in the range
    // Has to be true when last is the stream's final frame, because the end is otherwise taken
    // from the offset of the frame behind it.
    bool to_end_of_file;        // the copy runs to the end of the input
    // Holds the totals when -f is in force and is empty otherwise.
    std::string before_report;  // lines between the specs line and the start line
    std::string after_report;   // the entire-copy line, if any
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

// The totals lines of -f.
std::string frame_totals(unsigned long frames, unsigned long joint_frames = 0) {
    std::string text = format(msg_total_frames, frames);
    // The joint-stereo line appears only when there is something to count, so a row for a stream
    // without such frames passes one argument.
    if (joint_frames != 0) text += format(msg_joint_frames, joint_frames);
    return text;
}

// Besides being expected text, this value tells CutTest that no output file may exist, so it must
// stay different from every other after_report value.
const std::string no_entire_copy = msg_stop_entire_copy;
const std::string entire_copy = msg_warning_entire_copy;

// clang-format off
const std::vector<CutCase> cut_cases = {
    // name, stream, options, first, start option, last, to end of file, before and after the report
    {"NoOptionsCopiesEverything", &sample, {}, 0, false, 229, true, "", entire_copy},
    {"NoEntireCopyStopsWithoutOutput", &sample, {"-n"}, 0, false, 229, true, "", no_entire_copy},
    {"EndFrame", &sample, {"-e5"}, 0, false, 4, false, "", ""},
    {"EndFrameWithFullScanPrintsTotals", &sample, {"-e5", "-f"}, 0, false, 4, false, frame_totals(230), ""},
    {"FullScanTwiceIsNoFullScan", &sample, {"-f", "-e5", "-f"}, 0, false, 4, false, "", ""},
    {"StartAndEndFrame", &sample, {"-s5", "-e10"}, 5, true, 9, false, "", ""},
    {"StartAndLength", &sample, {"-s5", "-l3"}, 5, true, 7, false, "", ""},
    {"StartFrameToTheEnd", &sample, {"-s200"}, 200, true, 229, true, "", ""},
    {"StartFrameWithoutNumberIsFrameZero", &sample, {"-s", "-e3"}, 0, true, 2, false, "", ""},
    {"StartFrameZeroKeepsTheWholeInputAnEntireCopy", &sample, {"-s0", "-n"}, 0, true, 229, true, "", no_entire_copy},
    {"LastFrameAlone", &sample, {"-s229"}, 229, true, 229, true, "", ""},
    {"StartTime", &sample, {"-ss1"}, 38, true, 229, true, "", ""},
    {"StartTimeAndLengthInSeconds", &sample, {"-ss1", "-ls3"}, 38, true, 151, false, "", ""},
    {"EitherCaseOfEveryLetter", &sample, {"-SS1", "-Ls3"}, 38, true, 151, false, "", ""},
    {"EndTime", &sample, {"-es2"}, 0, false, 75, false, "", ""},
    {"StartAndEndTime", &sample, {"-ss2", "-es3"}, 76, true, 113, false, "", ""},
    {"ExponentInATime", &sample, {"-ss1e0", "-es0.3e1"}, 38, true, 113, false, "", ""},
    {"StartTimeWithEndFrame", &sample, {"-ss1", "-e50"}, 38, true, 49, false, "", ""},
    {"LengthReplacesEnd", &sample, {"-e5", "-l3"}, 0, false, 2, false, "", ""},
    {"EndBeyondTheLastFrameIsTheWholeInput", &sample, {"-e999", "-n"}, 0, false, 229, true, "", no_entire_copy},
    {"MalformedEndRunsToTheEnd", &sample, {"-ex", "-s10"}, 10, true, 229, true, "", ""},
    {"MalformedLengthWithFullScan", &sample, {"-l", "-f", "-s10"}, 10, true, 229, true, frame_totals(230), ""},
    {"NoEntireCopyLeavesAPartialCopyAlone", &sample, {"-n", "-e10"}, 0, false, 9, false, "", ""},
    {"NoEntireCopyWithJunkSuffix", &sample, {"-nfoo", "-s12abc", "-e20"}, 12, true, 19, false, "", ""},
    {"JointFramesCounted", &joint48, {"-f", "-s1", "-e3"}, 1, true, 2, false, frame_totals(42, 42), ""},
    {"Stream48kByTime", &joint48, {"-ss0.5", "-ls0.5"}, 20, true, 39, false, "", ""},
    {"Stream32kByTime", &mono32, {"-ss0.5", "-es0.8"}, 13, true, 21, false, "", ""},
    {"EnergyBytesAreNotSyncwords", &energy, {"-s10", "-e20", "-f"}, 10, true, 19, false, frame_totals(39), ""},
    {"FreeFormatSearchesBehindTheWalk", &free_format, {"-s3", "-l10", "-f"}, 3, true, 12, false, frame_totals(39), ""},
    // -x: Layer III frames byte for byte (without it a cut gets frames made in front for its decoder)
    {"LayerIIIByFrames", &lame_stereo, {"-s10", "-e25", "-f", "-x"}, 10, true, 24, false, frame_totals(40), ""},
    {"LayerIIIByTime", &lame_mono48, {"-ss0.3", "-ls0.5", "-x"}, 12, true, 31, false, "", ""},
    // -x: the pure slice, the tag only where the slice holds it (tags_e2e_test.cpp has the rest)
    {"TagBelongsToARangeFromByteZero", &lame_id3, {"-e5", "-x"}, 0, false, 4, false, "", ""},
    {"StartFrameZeroLeavesTheTagOut", &lame_id3, {"-s0", "-e5", "-x"}, 0, true, 4, false, "", ""},
    {"TagInAWholeCopy", &lame_id3, {"-f", "-x"}, 0, false, 39, true, frame_totals(40, 40), entire_copy},
};
// clang-format on

class CutTest : public CliTest, public ::testing::WithParamInterface<CutCase> {};

// Derives the byte range from the fixture's own frame offsets instead of from the program's
// report, so a report and a copy that are wrong in the same way still fail.
TEST_P(CutTest, ReportsAndCopiesTheRange) {
    const CutCase& c = GetParam();
    const Fixture& f = *c.fixture;
    const Bytes input = f.bytes();
    const std::vector<std::uint32_t> offsets = f.offsets();
    // An ASSERT rather than an EXPECT, because the lines below index offsets with values from the
    // row and must not run when the row does not fit the stream.
    ASSERT_LT(c.last, offsets.size());
    const auto size = static_cast<std::uint32_t>(input.size());
    // Without a start option the range begins at byte 0, which takes in whatever lies in front of
    // the first frame. With one, it begins exactly at that frame.
    const std::uint32_t start_byte = c.start_option ? offsets[c.first] : 0;
    // A range that reaches the last frame ends at the file size, so bytes behind that frame are
    // part of the copy. Otherwise it ends where frame last + 1 begins.
    const std::uint32_t end_byte = c.to_end_of_file ? size : offsets[c.last + 1];

    std::vector<std::string> args = {f.path().string(), "out.mp2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args, f.path());

    // The number of frames is last - first + 1 because both ends are inclusive: for 5 to 9 that is
    // 5 frames. The time is that same count times the frame duration, not the time asked for on
    // the command line.
    const std::string expected =
        head(f.path().string(), "out.mp2") + f.specs + c.before_report +
        start_line(c.first, c.first * f.frame_seconds, start_byte) +
        length_line(c.last - c.first + 1, (c.last + 1 - c.first) * f.frame_seconds,
                    end_byte - start_byte) +
        c.after_report;
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.status, 0);
    // The refusal to make an entire copy still exits with status 0, so the missing file is the
    // only sign besides the message. A range that merely starts at frame 0, as with -n -e10, has
    // an empty after_report and takes the other branch.
    if (c.after_report == no_entire_copy) {
        EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
    } else {
        const Bytes slice(input.begin() + start_byte, input.begin() + end_byte);
        EXPECT_TRUE(read_file(dir_ / "out.mp2") == slice);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutTest, ::testing::ValuesIn(cut_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// lame's Info frame is metadata: it has no number and no play time, the
// totals leave it out, and a cut without a start option holds it.
TEST_F(CliTest, LayerIIIInfoFrameIsMetadata) {
    const Bytes input = lame_info.bytes();
    // Here offsets[0] is the Info frame, so audio frame n sits at offsets[n + 1]. With -e20 the
    // audio frames are 0 to 19, and the copy ends where frame 20 begins, at offsets[21].
    const std::vector<std::uint32_t> offsets = lame_info.offsets();
    const std::string in = lame_info.path().string();
    const Outcome outcome = run({in, "out.mp2", "-e20", "-f", "-x"}, lame_info.path());
    // The report counts 20 frames and starts at byte 0, yet the byte length covers 21 frames,
    // since the Info frame adds bytes but neither a number nor time.
    EXPECT_EQ(outcome.out, head(in, "out.mp2") + lame_info.specs + frame_totals(40, 40) +
                               start_line(0, 0, 0) +
                               length_line(20, 20 * lame_info.frame_seconds, offsets[21]));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == Bytes(input.begin(), input.begin() + offsets[21]));
}

// Options may stand before, between or behind the paths. The first path that is not empty is the
// input and the second is the output.
TEST_F(CliTest, OptionsAndPathsInAnyOrder) {
    const std::string in = sample.path().string();
    const std::vector<std::vector<std::string>> orders = {
        {in, "out.mp2", "-s5", "-e10"},
        {"-s5", in, "-e10", "out.mp2"},
        {"-s5", "-e10", in, "out.mp2"},
        {"", in, "-s5", "", "out.mp2", "-e10"},  // empty arguments take no path slot
    };
    const Bytes input = sample.bytes();
    const std::vector<std::uint32_t> offsets = sample.offsets();
    for (const auto& args : orders) {
        // Adds the argument list to any failure message, as the loop runs the same checks for
        // every order.
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome outcome = run(args, sample.path());
        EXPECT_EQ(outcome.out,
                  head(in, "out.mp2") + sample.specs +
                      start_line(5, 5 * sample.frame_seconds, offsets[5]) +
                      length_line(5, 5 * sample.frame_seconds, offsets[10] - offsets[5]));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(read_file(dir_ / "out.mp2") ==
                    Bytes(input.begin() + offsets[5], input.begin() + offsets[10]));
        // Removed so that the next order has to create the file itself; a leftover from this pass
        // would otherwise satisfy its comparison.
        fs::remove(dir_ / "out.mp2");
    }
}

// The README's example, written out in full.
TEST_F(CliTest, ReadmeExample) {
    fs::copy(sample.path(), dir_ / "sample.mp2");
    const Outcome outcome = run({"sample.mp2", "cut.mp2", "-ss1", "-ls3"}, "sample.mp2");
    // Spelled out instead of built with head, start_line and length_line, so a change of wording
    // or column width that those helpers follow still fails here. The numbers come from frames of
    // 626 bytes: 38 x 626 = 23788 and 114 x 626 = 71364, with 38 x 1152 / 44100 = 0.993 s.
    EXPECT_EQ(outcome.out,
              "velmo ver0.3  frame-exact MPEG audio cutter\n"
              "  input file : sample.mp2\n"
              "  output file: cut.mp2\n"
              "  music specs: layerII, stereo, 192kbps, 44100Hz\n"
              "        start:      38frame ,     0.993sec,     23788byte\n"
              "       length:     114frames,     2.978sec,     71364bytes\n");
    EXPECT_EQ(outcome.status, 0);
    const Bytes input = sample.bytes();
    EXPECT_TRUE(read_file(dir_ / "cut.mp2") ==
                Bytes(input.begin() + 23788, input.begin() + 23788 + 71364));
}

// ---------------------------------------------------------------------------
// Command lines that are refused

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    // When a start and an end contradict each other, the line names both options in the order
    // given, and a repeated option counts with its last value: -s1 ... -e9 ... -s20 is reported as
    // "-e9 -s20".
    std::string reason;  // the line on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

// The first argument is the offending part of the command line as it is echoed. An empty argument
// is echoed as a pair of quotes, which is why the row for an empty third path passes escaped
// quotes.
std::string refused(const char* args, const char* why) {
    return format(msg_refused, args, why);
}

// clang-format off
const std::vector<RefusedCase> refused_cases = {
    {"NoArguments", {}, msg_refused_no_paths},
    {"OnlyOptions", {"-s5", "-n"}, msg_refused_no_paths},
    {"OnePath", {"in.mp2"}, refused("in.mp2", why_no_output)},
    {"ThreePaths", {"in.mp2", "out.mp2", "third.mp2"}, refused("third.mp2", why_third_path)},
    {"OnlyEmptyArguments", {"", "in.mp2", ""}, refused("in.mp2", why_no_output)},
    {"EmptyThirdPath", {"in.mp2", "out.mp2", ""}, refused("\"\"", why_third_path)},
    {"LoneHyphenIsAThirdPath", {"in.mp2", "out.mp2", "-"}, refused("-", why_third_path)},
    {"DoubleHyphen", {"in.mp2", "out.mp2", "--"}, refused("--", why_no_such_option)},
    {"DoubleHyphenOption", {"in.mp2", "out.mp2", "--ss5"}, refused("--ss5", why_no_such_option)},
    {"LongWordInAnotherCase", {"in.mp2", "out.mp2", "--HELP"}, refused("--HELP", why_no_such_option)},
    {"UnknownLetterK", {"in.mp2", "out.mp2", "-k"}, refused("-k", why_no_such_option)},
    {"UnknownLetterT", {"in.mp2", "out.mp2", "-t10"}, refused("-t10", why_no_such_option)},
    {"ByteAbove127", {"in.mp2", "out.mp2", "-\xe9"}, refused("-\xe9", why_no_such_option)},
    {"ErrorStopsBeforeTheOutputPath", {"in.mp2", "-k", "out.mp2"}, refused("-k", why_no_such_option)},
    {"StartFrameAtEndFrame", {"in.mp2", "out.mp2", "-s10", "-e10"},
     refused("-s10 -e10", why_end_frame)},
    {"StartFrameAfterEndFrame", {"in.mp2", "out.mp2", "-e3", "-s4"}, refused("-e3 -s4", why_end_frame)},
    {"RangeNamesTheOptionsInForce", {"-s1", "in.mp2", "-e9", "-s20", "out.mp2", "-n"},
     refused("-e9 -s20", why_end_frame)},
    {"StartTimeAtEndTime", {"in.mp2", "out.mp2", "-ss2.5", "-es2.5"},
     refused("-ss2.5 -es2.5", why_end_time)},
    {"ClockTimesCompared", {"in.mp2", "out.mp2", "-ss1:00", "-es0:59.999"},
     refused("-ss1:00 -es0:59.999", why_end_time)},
    {"SeparatedNumberIsAThirdPath", {"in.mp2", "out.mp2", "-s", "100"}, refused("100", why_third_path)},
    {"ClockSecondsOf60", {"in.mp2", "out.mp2", "-ss1:60"}, refused("-ss1:60", why_clock_seconds)},
    {"ClockMinutesOf60", {"in.mp2", "out.mp2", "-ls1:60:00"}, refused("-ls1:60:00", why_clock_minutes)},
    {"ClockWithTrailingText", {"in.mp2", "out.mp2", "-es1:30abc"}, refused("-es1:30abc", why_clock_form)},
    {"ClockOfFourFields", {"in.mp2", "out.mp2", "-ss1:2:3:4"}, refused("-ss1:2:3:4", why_clock_form)},
    {"ClockWithASign", {"in.mp2", "out.mp2", "-ss-1:30"}, refused("-ss-1:30", why_clock_form)},
    {"PiecesOfNoFrames", {"in.mp2", "out.mp2", "-p0"}, refused("-p0", why_piece_frames)},
    {"PiecesWithoutANumber", {"in.mp2", "out.mp2", "-p"}, refused("-p", why_piece_frames)},
    {"PiecesOfNoTime", {"in.mp2", "out.mp2", "-ps0:00"}, refused("-ps0:00", why_piece_seconds)},
    {"PiecesOfANegativeTime", {"in.mp2", "out.mp2", "-ps-1"}, refused("-ps-1", why_piece_seconds)},
};
// clang-format on

class RefusedTest : public CliTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, PrintsTheReasonAndTheUsageText) {
    // A valid input is put in place so that a refusal cannot be mistaken for a file that is
    // missing; the reason has to come from the command line alone.
    fs::copy(sample.path(), dir_ / "in.mp2");
    const Outcome outcome = run(GetParam().args, "in.mp2");
    // The banner and the usage text go to standard output and the reason to standard error, so the
    // two streams are checked separately.
    EXPECT_EQ(outcome.out, msg_banner + usage);
    EXPECT_EQ(outcome.err, GetParam().reason);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, RefusedTest, ::testing::ValuesIn(refused_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The command line check compares frames with frames and times with times. A mixed pair gets
// through it and is only found to be empty once the scan has turned the time into a frame number.
TEST_F(CliTest, KindsThatDifferAreNotCompared) {
    // a start time after an end frame passes the command line; the scan then
    // finds the end before the start
    const Outcome outcome = run({sample.path().string(), "out.mp2", "-ss3", "-e2"}, sample.path());
    const std::vector<std::uint32_t> offsets = sample.offsets();
    // At 3 s the start is frame 114 (114.84 rounded down), while -e2 makes frame 1 the last one.
    // The count 1 - 114 + 1 = -112 is expected as unsigned 32 bits, 4294967184, and the byte
    // length wraps in the same way. The time is a double and stays negative.
    EXPECT_EQ(outcome.out, head(sample.path().string(), "out.mp2") + sample.specs +
                               start_line(114, 114 * sample.frame_seconds, offsets[114]) +
                               length_line(static_cast<std::uint32_t>(1 - 114 + 1),
                                           2 * sample.frame_seconds - 114 * sample.frame_seconds,
                                           offsets[2] - offsets[114]) +
                               msg_invalid_file_size);
    EXPECT_EQ(outcome.status, 1);
}

// ---------------------------------------------------------------------------
// Errors: message, status 1, no output file, the input untouched

struct ErrorCase {
    const char* name;
    // makes what the case needs in the directory; returns the input path
    std::function<std::string(const fs::path& dir)> prepare;
    // Passed behind the input and output names.
    std::vector<std::string> options;
    // what follows the banner and the echo of the two names
    std::function<std::string(const std::string& input)> expected;
    // The fields from here on have defaults, but rows are filled by position, so a row that
    // expects a reason in err has to spell out output and setup first.
    std::string output = "out.mp2";
    // Carries special conditions for the run, such as bytes fed through a pipe as standard input
    // or a limit on the size of the file written.
    RunSetup setup = {};
    // Compared exactly, so a row that leaves it empty also demands that nothing is written to
    // standard error.
    std::string err = "";  // the reason on standard error
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// The lambda refers to the fixture instead of copying it and runs long after this function has
// returned, so pass only fixtures that live as long as the test program, never a temporary.
std::function<std::string(const fs::path&)> copy_of(const Fixture& f) {
    return [&f](const fs::path& dir) {
        fs::copy(f.path(), dir / "in.mp2");
        return std::string("in.mp2");
    };
}

// The bytes are captured by value, since the argument is usually a temporary in the table and the
// file is written only when the test runs.
std::function<std::string(const fs::path&)> file_of(Bytes bytes) {
    return [bytes](const fs::path& dir) {
        write_file(dir / "in.mp2", bytes);
        return std::string("in.mp2");
    };
}

// For messages that do not depend on the input name. It wraps a fixed text so that it fits the
// expected field.
std::function<std::string(const std::string&)> says(std::string text) {
    return [text](const std::string&) { return text; };
}

// Has the signature of the expected field itself, so rows put it in the table directly and the
// input name is filled in when the test runs.
std::string could_not_read(const std::string& input) {
    return format(msg_could_not_read, input.c_str());
}

const Bytes layer2_header = {0xFF, 0xFD, 0x14, 0xC0};  // 32 kbps, 48000 Hz, single channel

// Rows with an empty range expect the report's unsigned 32-bit wrap: -s10 -l0 leaves the end at
// frame 0, so the count is 0 - 10 + 1 = -9, shown as 4294967287, and the bytes are 0 - 6260, shown
// as 4294961036. The two size-limited rows copy 137720 bytes: a limit of 40000 stops the copy
// early, one of 137000 only in its last 720 bytes. The partial file has to be gone in both.
const std::vector<ErrorCase> error_cases = {
    {"InputMissing",
     [](const fs::path&) { return std::string("missing.mp2"); },
     {},
     says(format(msg_could_not_open, "missing.mp2")),
     "out.mp2",
     {},
     "velmo: cannot open 'missing.mp2': No such file or directory\n"},
    {"EmptyInput", file_of({}), {}, says(msg_no_sync)},
    {"NoSyncwordAnywhere", file_of(Bytes(5000, 0x0F)), {"-f"}, says(msg_no_sync)},
    {"SyncwordOnlyInsideATag",
     file_of({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 0xFF, 0xFE, 0xFF, 0xFE}),
     {},
     says(msg_no_sync)},
    {"InputEndsInsideTheFirstFrame",
     file_of({0xFF, 0xFD, 0x14, 0xC0, 0x00}),
     {},
     says(msg_no_sync)},  // a first frame cut short is no stream
    {"StartFrameNotFound",
     copy_of(sample),
     {"-s230"},
     says(sample.specs + std::string(msg_start_not_found)),
     "out.mp2",
     {},
     format(msg_start_beyond_end, "0:06.008", 230UL)},
    {"StartTimeNotFound",
     copy_of(sample),
     {"-ss-0.5", "-f"},
     says(sample.specs + format(msg_total_frames, 230UL) + msg_start_not_found),
     "out.mp2",
     {},
     format(msg_start_before_zero, "0:06.008", 230UL)},
    {"StartClockTimeBeyondTheEnd",
     copy_of(sample),
     {"-ss10:00"},
     says(sample.specs + std::string(msg_start_not_found)),
     "out.mp2",
     {},
     format(msg_start_beyond_end, "0:06.008", 230UL)},
    {"LengthOfZeroSeconds",
     copy_of(sample),
     {"-ss2", "-ls0"},
     says(sample.specs + start_line(76, 76 * sample.frame_seconds, 76 * 626) +
          length_line(4294967221u, -76 * sample.frame_seconds, 4294919720u) +
          msg_invalid_file_size),
     "out.mp2",
     {},
     "velmo: the range is empty: no frame ends within 0 s of the start\n"},
    {"EndFrameZero",
     copy_of(sample),
     {"-e0"},
     says(sample.specs + start_line(0, 0, 0) + length_line(1, 0, 0) + msg_invalid_file_size),
     "out.mp2",
     {},
     "velmo: the range is empty: the end frame 0 does not lie behind the start frame 0\n"},
    {"StartTenLengthZeroWraps",
     copy_of(sample),
     {"-s10", "-l0"},
     says(sample.specs + start_line(10, 10 * sample.frame_seconds, 6260) +
          length_line(4294967287u, -10 * sample.frame_seconds, 4294961036u) +
          msg_invalid_file_size),
     "out.mp2",
     {},
     "velmo: the range is empty: a length of 0 frames\n"},
    // an output that cannot be made is refused before the scan
    {"OutputInAMissingDirectory",
     copy_of(sample),
     {"-e5"},
     says(format(msg_could_not_create, "nowhere/out.mp2")),
     "nowhere/out.mp2",
     {},
     "velmo: cannot create 'nowhere/out.mp2': No such file or directory\n"},
    {"OutputIsADirectory",
     copy_of(sample),
     {"-e5"},
     says(format(msg_could_not_create, ".")),
     ".",
     {},
     "velmo: cannot create '.': Is a directory\n"},
    {"OutputIsAMissingDirectory",
     copy_of(sample),
     {"-e5"},
     says(format(msg_could_not_create, "v/")),
     "v/",
     {},
     "velmo: cannot create 'v/': Is a directory\n"},
    {"InputIsADirectory",
     [](const fs::path& dir) {
         // On Linux a directory can be opened for reading and only the read fails, which is why
         // the reason says it cannot be read rather than opened.
         fs::create_directory(dir / "in.mp2");
         return std::string("in.mp2");
     },
     {},
     could_not_read,
     "out.mp2",
     {},
     "velmo: cannot read 'in.mp2': Is a directory\n"},
    {"InputIsACharacterDevice",
     [](const fs::path&) { return std::string("/dev/zero"); },
     {},
     could_not_read,
     "out.mp2",
     {},
     format(msg_cannot, cannot_read, "/dev/zero", why_not_regular)},
    {"InputIsAPipe",
     [](const fs::path&) { return std::string("/dev/stdin"); },
     {},
     could_not_read,
     "out.mp2",
     RunSetup{{}, {}, Bytes{0xFF, 0xFD, 0x14, 0xC0, 0, 0, 0, 0}, {}},
     format(msg_cannot, cannot_read, "/dev/stdin", why_not_regular)},
    {"InputCannotBeRead",
     [](const fs::path&) { return std::string("/proc/self/mem"); },
     {},
     could_not_read,
     "out.mp2",
     {},
     "velmo: cannot read '/proc/self/mem': Input/output error\n"},
    {"OutputIsTheInput", copy_of(sample), {}, says(msg_same_file), "in.mp2"},
    {"OutputIsTheInputSpelledOtherwise",
     copy_of(sample),
     {},
     says(msg_same_file),
     "./sub/../in.mp2"},
    {"OutputIsAHardLinkToTheInput",
     [](const fs::path& dir) {
         fs::copy(sample.path(), dir / "in.mp2");
         // Two names for one file with nothing in the paths to show it, so comparing path text is
         // not enough. Opening the output for writing would empty the input.
         fs::create_hard_link(dir / "in.mp2", dir / "link.mp2");
         return std::string("in.mp2");
     },
     {},
     says(msg_same_file),
     "link.mp2"},
    {"OutputIsASymbolicLinkToTheInput",
     [](const fs::path& dir) {
         fs::copy(sample.path(), dir / "in.mp2");
         // The link's target is resolved from the directory that holds the link, so the bare name
         // points at the copy beside it.
         fs::create_symlink("in.mp2", dir / "link.mp2");
         return std::string("in.mp2");
     },
     {},
     says(msg_same_file),
     "link.mp2"},
    {"InputIsASymbolicLinkToTheOutput",
     [](const fs::path& dir) {
         fs::copy(sample.path(), dir / "out.mp2");
         // The reverse of the row above: the input is the link and the output is the real file.
         // Both sides have to be resolved for the match to be seen.
         fs::create_symlink("out.mp2", dir / "in.mp2");
         return std::string("in.mp2");
     },
     {"-e5"},
     says(msg_same_file)},
    {"InputOfFourGibibytes",
     [](const fs::path& dir) {
         fs::copy(sample.path(), dir / "in.mp2");
         // 2^32 is the first size that does not fit in 32 bits; cut down to 32 bits it would read
         // as 0.
         fs::resize_file(dir / "in.mp2", std::uintmax_t{1} << 32);  // sparse
         return std::string("in.mp2");
     },
     {},
     says(msg_input_too_large)},
    {"InputOfFiveGibibytes",
     [](const fs::path& dir) {
         // resize_file needs an existing file, so an empty one is made first.
         std::ofstream(dir / "in.mp2").close();
         // 5 x 2^30 cut down to 32 bits is 2^30, a size that looks valid. This row therefore fails
         // if the limit is checked after the size has been narrowed, even where the row of exactly
         // 2^32 would pass.
         fs::resize_file(dir / "in.mp2", std::uintmax_t{5} << 30);
         return std::string("in.mp2");
     },
     {},
     says(msg_input_too_large)},
    {"OutputDeviceFull",
     copy_of(sample),
     {"-e5"},
     says(sample.specs + start_line(0, 0, 0) + length_line(5, 5 * sample.frame_seconds, 3130) +
          format(msg_could_not_write, "/dev/full")),
     "/dev/full",
     {},
     "velmo: cannot write '/dev/full': No space left on device\n"},
    {"OutputDeviceFullAfterFullChunks",
     copy_of(sample),
     {"-s10"},
     says(sample.specs + start_line(10, 10 * sample.frame_seconds, 6260) +
          length_line(220, 220 * sample.frame_seconds, 143980 - 6260) +
          format(msg_could_not_write, "/dev/full")),
     "/dev/full",
     {},
     "velmo: cannot write '/dev/full': No space left on device\n"},
    {"OutputFileTooLargeIsRemoved",
     copy_of(sample),
     {"-s10"},
     says(sample.specs + start_line(10, 10 * sample.frame_seconds, 6260) +
          length_line(220, 220 * sample.frame_seconds, 143980 - 6260) +
          format(msg_could_not_write, "out.mp2")),
     "out.mp2",
     RunSetup{{}, {}, {}, 40000},
     "velmo: cannot write 'out.mp2': File too large\n"},
    {"OutputFileTooLargeInTheLastChunkIsRemoved",
     copy_of(sample),
     {"-s10"},
     says(sample.specs + start_line(10, 10 * sample.frame_seconds, 6260) +
          length_line(220, 220 * sample.frame_seconds, 143980 - 6260) +
          format(msg_could_not_write, "out.mp2")),
     "out.mp2",
     RunSetup{{}, {}, {}, 137000},
     "velmo: cannot write 'out.mp2': File too large\n"},
};

class ErrorTest : public CliTest, public ::testing::WithParamInterface<ErrorCase> {};

// Checks that a failing run leaves things as they were: an output that did not exist must not
// appear, and one that did must still be the same kind of file.
TEST_P(ErrorTest, EndsWithItsMessage) {
    const ErrorCase& c = GetParam();
    // Needed by the output spelled ./sub/../in.mp2, since the system can only walk through sub if
    // it exists.
    fs::create_directory(dir_ / "sub");
    // Has to come before the output is examined below, because some rows create the output here,
    // for example as a link to the input.
    const std::string input = c.prepare(dir_);
    std::vector<std::string> args = {input, c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const fs::path output_path =
        fs::path(c.output).is_absolute() ? fs::path(c.output) : dir_ / c.output;
    const bool output_existed = fs::exists(output_path);
    // symlink_status looks at the link itself and does not follow it, so a symbolic link replaced
    // by a regular file is noticed.
    const auto output_type = fs::symlink_status(output_path).type();

    const Outcome outcome = run(args, input, c.setup);
    EXPECT_EQ(outcome.out, head(input, c.output) + c.expected(input));
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, 1);
    // Covers outputs that must survive a failed write, such as /dev/full: the clean-up that
    // removes a partial out.mp2 may not remove a device, a directory or a link that was there
    // before.
    if (output_existed) {
        EXPECT_EQ(fs::symlink_status(output_path).type(), output_type);
    } else {
        EXPECT_FALSE(fs::exists(output_path)) << "left behind: " << output_path;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ErrorTest, ::testing::ValuesIn(error_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The counterpart to the pipe row in error_cases: /dev/stdin is refused when a pipe is behind it
// but accepted when a regular file is, so the decision rests on the kind of file and not on the
// name.
TEST_F(CliTest, RegularFileThroughStandardInputIsCut) {
    RunSetup setup;
    setup.stdin_file = sample.path();
    const Outcome outcome = run({"/dev/stdin", "out.mp2", "-s1", "-e3"}, sample.path(), setup);
    const std::vector<std::uint32_t> offsets = sample.offsets();
    EXPECT_EQ(outcome.out, head("/dev/stdin", "out.mp2") + sample.specs +
                               start_line(1, sample.frame_seconds, offsets[1]) +
                               length_line(2, 2 * sample.frame_seconds, offsets[3] - offsets[1]));
    EXPECT_EQ(outcome.status, 0);
    const Bytes input = sample.bytes();
    EXPECT_TRUE(read_file(dir_ / "out.mp2") ==
                Bytes(input.begin() + offsets[1], input.begin() + offsets[3]));
}

TEST_F(CliTest, PathsLongerThan255CharactersAreHeldInFull) {
    // Two nested directories of 200 characters give paths of more than 400, while each single name
    // stays below the 255 that Linux file systems commonly allow.
    const std::string name(200, 'n');
    fs::create_directories(dir_ / name / name);
    const std::string in = name + "/" + name + "/in.mp2";
    const std::string out = name + "/" + name + "/out.mp2";
    fs::copy(sample.path(), dir_ / in);
    const Outcome outcome = run({in, out, "-e1"}, in);
    EXPECT_EQ(outcome.out, head(in, out) + sample.specs + start_line(0, 0, 0) +
                               length_line(1, sample.frame_seconds, 626));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(fs::file_size(dir_ / out), 626u);
}

TEST_F(CliTest, ExistingOutputIsReplaced) {
    // Longer than the cut of 2 x 626 = 1252 bytes and filled with another value, so old content
    // left behind the new end would make the comparison fail.
    write_file(dir_ / "out.mp2", Bytes(200000, 0xAA));
    const Outcome outcome = run({sample.path().string(), "out.mp2", "-e2"}, sample.path());
    EXPECT_EQ(outcome.status, 0);
    const Bytes input = sample.bytes();
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == Bytes(input.begin(), input.begin() + 1252));
}

// ---------------------------------------------------------------------------
// The copy's chunks

// Silent Layer II frames of 96 bytes (32 kbps, 48000 Hz, single channel),
// then zero bytes up to size, which belong to the last frame.
Bytes silent_stream(std::size_t frames, std::size_t size) {
    Bytes bytes;
    for (std::size_t i = 0; i < frames; ++i) {
        bytes.insert(bytes.end(), layer2_header.begin(), layer2_header.end());
        // 92 zero bytes behind the 4 header bytes complete the 96 of a frame: 144 x 32000 / 48000
        // = 96.
        bytes.resize(bytes.size() + 92, 0);
    }
    // This shortens as well as pads: a size below frames x 96 cuts off frames, so five frames with
    // a size of 192 leave two.
    bytes.resize(size, 0);
    return bytes;
}

// The sizes lie at, just below and just above multiples of 32768, with others in between. The fill
// pattern repeats every 251 bytes, which does not divide 32768, so a chunk copied twice or left
// out shifts it visibly. Its values stay below 0x80, so no byte of it can begin a syncword.
TEST_F(CliTest, CopiesRangesAroundTheChunkSize) {
    for (const std::size_t range :
         {std::size_t{1} * 96, std::size_t{32767}, std::size_t{32768}, std::size_t{32769},
          std::size_t{65536}, std::size_t{65537}, std::size_t{100000}, std::size_t{131071},
          std::size_t{131072}, std::size_t{131073}, std::size_t{262145}}) {
        SCOPED_TRACE(range);
        // five frames: a first frame is taken where four more follow it
        Bytes input = silent_stream(5, 96 + range);
        // a pattern that a skipped or repeated chunk would show
        for (std::size_t i = 5 * 96; i < input.size(); ++i)
            input[i] = static_cast<std::uint8_t>((i * 7 % 251) & 0x7F);
        write_file(dir_ / "in.mp2", input);
        const Outcome outcome = run({"in.mp2", "out.mp2", "-s1"}, "in.mp2");
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        // -s1 leaves out only the first 96 bytes. The filler belongs to the last frame, so the
        // copy has to run to the very end of the input.
        EXPECT_TRUE(read_file(dir_ / "out.mp2") == Bytes(input.begin() + 96, input.end()));
    }
}

// ---------------------------------------------------------------------------
// Layer I, from frames written here (no encoder at hand)

TEST_F(CliTest, LayerIStreamByFramesAndTime) {
    // 32 kbps at 48000 Hz, single channel: 32 bytes and 384 samples (8 ms)
    Bytes input;
    for (int i = 0; i < 250; ++i) {
        const Bytes frame = {0xFF, 0xFF, 0x14, 0xC0};
        input.insert(input.end(), frame.begin(), frame.end());
        // 28 zero bytes behind the 4 header bytes complete the 32 of a frame.
        input.resize(input.size() + 28, 0);
    }
    write_file(dir_ / "in.mp2", input);
    const Outcome outcome = run({"in.mp2", "out.mp2", "-ss1", "-ls0.5", "-f"}, "in.mp2");
    // At 8 ms a frame, 1 s is exactly frame 125. Half a second is 62.5 frames and rounds down to
    // 62, which play for 0.496 s, so the copy ends in front of frame 187.
    EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") +
                               "  music specs: layerI, single-channel, 32kbps, 48000Hz\n" +
                               frame_totals(250) + start_line(125, 1.0, 125 * 32) +
                               length_line(62, 0.496, 62 * 32));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") ==
                Bytes(input.begin() + 125 * 32, input.begin() + 187 * 32));
}

// ---------------------------------------------------------------------------
// Cuts that a decoder plays: no errors, exactly the frames the report counts

std::string command_output(const std::string& command, int& status) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, n);
    status = pclose(pipe);
    return text;
}

// The shell returns a nonzero status when a program is not found, and && requires both. The
// redirections keep the version text out of the test log.
bool have_ffmpeg() {
    int status = -1;
    command_output("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1", status);
    return status == 0;
}

// No expected range is given, because the test takes the frame count from the program's own report
// and has ffprobe confirm it. The rows run without -x, so a Layer III cut may hold frames that are
// not in the input and a byte comparison would not fit.
struct DecodeCase {
    const char* name;
    const Fixture* fixture;
    std::vector<std::string> options;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<DecodeCase> decode_cases = {
    {"TwolameByTime", &sample, {"-ss1", "-ls3"}},
    {"TwolameFromByteZero", &sample, {"-e100"}},
    {"TwolameJointStereo", &joint48, {"-s7", "-l20"}},
    {"LameByFrames", &lame_stereo, {"-s10", "-e25"}},
    {"LameFromByteZeroWithInfoFrame", &lame_info, {"-e20"}},
    {"LameBehindTheInfoFrame", &lame_info, {"-s5", "-ls0.3"}},
    {"LameWithTag", &lame_id3, {"-es0.5"}},
};

class DecodeTest : public CliTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, CutDecodesWithTheReportedFrames) {
    // Missing tools make the test fail rather than skip, so a machine without them cannot pass
    // unnoticed.
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg and ffprobe are needed: apt-get install ffmpeg";
    const DecodeCase& c = GetParam();
    std::vector<std::string> args = {c.fixture->path().string(), "cut.mp3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args, c.fixture->path());
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    unsigned long frames = 0;
    const std::size_t at = outcome.out.find("length:");
    ASSERT_NE(at, std::string::npos);
    // %lu skips the padding in front of the number and stops at the letters behind it, so "length:
    // 114frames" yields 114.
    ASSERT_EQ(std::sscanf(outcome.out.c_str() + at, "length:%lu", &frames), 1);

    const std::string cut = (dir_ / "cut.mp3").string();
    int status = -1;
    const std::string errors =
        command_output("ffmpeg -nostdin -v error -i '" + cut + "' -f null - 2>&1", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    const std::string counted = command_output(
        "ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames "
        "-of default=nw=1:nk=1 '" +
            cut + "'",
        status);
    EXPECT_EQ(status, 0);
    // ffprobe is told to print the bare value, without section or key names, so the text converts
    // directly to a number.
    EXPECT_EQ(std::stoul(counted), frames);
}

INSTANTIATE_TEST_SUITE_P(Encoders, DecodeTest, ::testing::ValuesIn(decode_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CliTest, LayerIFramesWithAudioDataCutAndDecode) {
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg and ffprobe are needed: apt-get install ffmpeg";
    // joint stereo, 384 kbps at 44100 Hz, padded as an encoder pads: frame n
    // plays from n x 384 / 44100 seconds
    test::Layer1FrameSpec spec;
    spec.bitrate_index = 12;
    spec.mode = 1;
    spec.mode_extension = 2;
    spec.crc = true;
    test::fill_layer1_allocation(spec, 7);
    const test::Layer1Stream stream =
        test::make_layer1_stream(spec, 200, test::Layer1Padding::as_encoder);
    write_file(dir_ / "in.mp1", stream.bytes);

    const Outcome outcome = run({"in.mp1", "cut.mp1", "-ss0.5", "-ls1"}, "in.mp1");
    const double frame_seconds = 384 / 44100.0;
    // The offsets come from the generator because padding makes the frames differ in length: 12 x
    // 384000 / 44100 is 104.49 slots of 4 bytes, so frames take 416 or 420 bytes. 0.5 s is 57.42
    // frames and starts at 57; 1 s is 114.84 and adds 114, which ends the cut in front of frame
    // 171.
    const std::uint32_t start = stream.frames[57].offset;
    const std::uint32_t end = stream.frames[171].offset;
    EXPECT_EQ(outcome.out, head("in.mp1", "cut.mp1") +
                               "  music specs: layerI, joint-stereo, 384kbps, 44100Hz\n" +
                               start_line(57, 57 * frame_seconds, start) +
                               length_line(114, 114 * frame_seconds, end - start));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "cut.mp1") ==
                Bytes(stream.bytes.begin() + start, stream.bytes.begin() + end));

    const std::string cut = (dir_ / "cut.mp1").string();
    int status = -1;
    EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + cut + "' -f null - 2>&1", status),
              "");
    EXPECT_EQ(status, 0);
    const std::string counted = command_output(
        "ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames "
        "-of default=nw=1:nk=1 '" +
            cut + "'",
        status);
    // The same 114 frames the report is expected to show, now counted by an independent decoder.
    EXPECT_EQ(std::stoul(counted), 114u);
}

}  // namespace
}  // namespace velmo
