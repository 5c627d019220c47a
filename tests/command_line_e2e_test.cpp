// End-to-end: what the command line answers, run through the built velmo:
// help and the version on standard output with status 0, the warning lines
// of values read in part on standard error beside an unchanged cut, and
// clock times that cut exactly what their seconds cut. The reasons of
// refused command lines are in cli_test.cpp, beside the usage text.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "tests/e2e_support.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

class CommandLineEndToEnd : public EndToEndTest {
   protected:
    // Runs velmo on a copy of the sample in the test's directory.
    Outcome run_on_sample(std::vector<std::string> options) {
        if (!fs::exists(dir_ / "in.mp2")) fs::copy(sample.path(), dir_ / "in.mp2");
        std::vector<std::string> args{"in.mp2", "out.mp2"};
        args.insert(args.end(), options.begin(), options.end());
        return run(args, "in.mp2");
    }
};

TEST_F(CommandLineEndToEnd, HelpPrintsTheUsageAndEveryOption) {
    const std::vector<std::vector<std::string>> asks = {
        {"-h"}, {"--help"}, {"-H"}, {"in.mp2", "out.mp2", "-s5", "--help"}, {"-h", "-q"}};
    for (const auto& args : asks) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome outcome = run(args, "in.mp2");
        EXPECT_EQ(outcome.out, std::string(msg_banner) + usage_line + help_text);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
    }
}

TEST_F(CommandLineEndToEnd, HelpListsEveryOptionOnceAndHowValuesAreWritten) {
    const std::string help = std::string(usage_line) + help_text;
    for (const char* option : {"    -sN ", "    -ssT ", "    -eN ", "    -esT ", "    -lN ",
                               "    -lsT ", "    -n ", "    -f ", "    -x ", "    -pN ",
                               "    -psT ", "    -q ", "    -qT ", "    -qtL ", "    -pqT ",
                               "    -aT ", "    -h, --help ", "    --version "}) {
        const std::size_t at = help.find(option);
        EXPECT_NE(at, std::string::npos) << option;
        EXPECT_EQ(help.find(option, at + 1), std::string::npos) << option << " twice";
    }
    for (const char* text : {"M:S", "H:M:S", " - ", "no space", "-ss1.5", "-qt-60"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST_F(CommandLineEndToEnd, VersionIsOneLine) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"in.mp2", "--version", "out.mp2", "-s12abc"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome outcome = run(args, "in.mp2");
        EXPECT_EQ(outcome.out, msg_banner);
        EXPECT_NE(outcome.out.find(" ver0.3 "), std::string::npos);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    }
}

// A value read in part cuts what it cut before, with one line on standard
// error that says how it was read.
struct PartCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> as_read;  // the same cut, written as it was read
    std::string warnings;
};

void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

std::string read_as(const char* arg, const std::string& what, const char* rest) {
    return format(msg_read_as, arg, what.c_str(), format(msg_ignored, rest).c_str());
}

const std::vector<PartCase> part_cases = {
    {"FrameWithLetters",
     {"-s12abc", "-e20"},
     {"-s12", "-e20"},
     read_as("-s12abc", "start frame 12", "abc")},
    {"NegativeFrame", {"-s-5", "-e3"}, {"-s0", "-e3"}, read_as("-s-5", "start frame 0", "-5")},
    {"NegativeLength",
     {"-l-10", "-s220"},
     {"-lx", "-s220"},
     read_as("-l-10", read_as_open_end, "-10")},
    {"DecimalComma", {"-ss5,5"}, {"-ss5"}, read_as("-ss5,5", "start time 5 s", ",5")},
    {"OneLinePerArgument",
     {"-nfoo", "-e30x", "-ss0.5s"},
     {"-n", "-e30", "-ss0.5"},
     read_as("-nfoo", "-n", "foo") + read_as("-e30x", "end frame 30", "x") +
         read_as("-ss0.5s", "start time 0.5 s", "s")},
    {"CappedFrame",
     {"-s5", "-e99999999999"},
     {"-s5", "-e2147483647"},
     format(msg_read_as, "-e99999999999",
            (std::string("end frame 2147483647") + msg_capped).c_str(), "")},
};

class PartTest : public CommandLineEndToEnd, public ::testing::WithParamInterface<PartCase> {};

TEST_P(PartTest, CutsAsBeforeWithAWarning) {
    const PartCase& c = GetParam();
    const Outcome as_read = run_on_sample(c.as_read);
    ASSERT_EQ(as_read.status, 0);
    const Bytes cut = read_file(dir_ / "out.mp2");
    fs::remove(dir_ / "out.mp2");

    const Outcome outcome = run_on_sample(c.options);
    EXPECT_EQ(outcome.out, as_read.out);
    EXPECT_EQ(outcome.err, c.warnings);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == cut);
}

INSTANTIATE_TEST_SUITE_P(Values, PartTest, ::testing::ValuesIn(part_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Silent Layer II frames of 96 bytes (32 kbps, 48000 Hz, single channel):
// 24 ms each, so whole and half seconds fall on frame boundaries.
Bytes silent_stream(std::uint32_t frames) {
    Bytes bytes;
    bytes.reserve(frames * 96);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const Bytes header = {0xFF, 0xFD, 0x14, 0xC0};
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.resize(bytes.size() + 92, 0);
    }
    return bytes;
}

// A clock time cuts what its seconds written out cut.
struct ClockCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> in_seconds;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<ClockCase> clock_cases = {
    {"MinutesAndSeconds", {"-ss1:30"}, {"-ss90"}},
    {"WithHours", {"-ss00:01:30"}, {"-ss90"}},
    {"LeadingZeros", {"-ss0:05", "-ls00:00:05"}, {"-ss5", "-ls5"}},
    {"Fractions", {"-ss1:00.5", "-es0:01:40.012"}, {"-ss60.5", "-es100.012"}},
    {"LengthInClockTime", {"-s10", "-ls1:15.25"}, {"-s10", "-ls75.25"}},
    {"LongMinutes", {"-ss0:10", "-ls0090:00", "-f"}, {"-ss10", "-ls5400", "-f"}},
    {"EitherCaseOfLetters", {"-SS1:00", "-Ls0:30"}, {"-ss60", "-ls30"}},
};

class ClockTest : public CommandLineEndToEnd, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockTest, CutsWhatItsSecondsCut) {
    const ClockCase& c = GetParam();
    write_file(dir_ / "in.mp2", silent_stream(5000));  // 120 s
    auto cut = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args{"in.mp2", "out.mp2"};
        args.insert(args.end(), options.begin(), options.end());
        const Outcome outcome = run(args, "in.mp2");
        const Bytes bytes = read_file(dir_ / "out.mp2");
        fs::remove(dir_ / "out.mp2");
        return std::make_pair(outcome, bytes);
    };
    const auto [in_seconds, expected_bytes] = cut(c.in_seconds);
    const auto [outcome, bytes] = cut(c.options);
    EXPECT_EQ(outcome.out, in_seconds.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(bytes == expected_bytes);
}

INSTANTIATE_TEST_SUITE_P(Times, ClockTest, ::testing::ValuesIn(clock_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// 1:30 is 90 s, not 1 s: the range starts with the frame that begins at 90 s.
TEST_F(CommandLineEndToEnd, ClockTimeStartsAtItsFrame) {
    write_file(dir_ / "in.mp2", silent_stream(5000));
    const Outcome outcome = run({"in.mp2", "out.mp2", "-ss1:30", "-ls0:00:01"}, "in.mp2");
    EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") +
                               "  music specs: layerII, single-channel, 32kbps, 48000Hz\n" +
                               start_line(3750, 90.0, 3750 * 96) +
                               length_line(41, 41 * 0.024, 41 * 96));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(fs::file_size(dir_ / "out.mp2"), 41u * 96);
}

}  // namespace
}  // namespace velmo
