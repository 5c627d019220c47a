/*
 * Checks how command-line arguments become a CutOptions, a verdict with its reason, and warnings,
 * and how frame numbers and times are read from text. Rows of case tables feed two parameterized
 * tests: one compares the options left by the parse with fresh ones changed by the row's edit, the
 * other compares verdict, reason and warnings. Further tests cover the comparison of start with
 * end, the two number readers and the usage text. The comparison of read_time with strtod holds
 * only while LC_NUMERIC is "C", so the test that switches the locale sets it back before it can
 * fail.
 */
#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "tests/command_line_support.h"
#include "tests/e2e_support.h"

namespace velmo {
namespace {

// 2^31 - 1, the cap on every frame count read from text. Larger input must stop here and not wrap:
// 4294967301 is 2^32 + 5 and would come out as 5 in 32 bits.
constexpr std::uint32_t max_frame_number = 2147483647;
// What a time too large for a double reads as, for instance "1e999".
constexpr double inf = std::numeric_limits<double>::infinity();

// Every field, doubles to the last bit, so a failure shows what differs.
std::string describe(const CutOptions& o) {
    // Holds only the numeric fields, whose printed width is bounded. The paths are joined on
    // afterwards as strings, because snprintf would cut the text at 511 characters and one case
    // uses paths of 300.
    char values[512];
    // %a writes a double in hexadecimal without rounding, so neighbouring values give different
    // texts, and so do 0.0 and -0.0, which == calls equal.
    std::snprintf(values, sizeof values,
                  "start_rule=%d start_frame_number=%u start_seconds=%a end_rule=%d "
                  "end_frame_number=%u end_seconds=%a length_in_frames=%u length_in_seconds=%a "
                  "end_given=%d stop_early=%d no_entire_copy=%d pure_slice=%d piece_frames=%u "
                  "piece_seconds=%a",
                  static_cast<int>(o.start_rule), o.start_frame_number, o.start_seconds,
                  static_cast<int>(o.end_rule), o.end_frame_number, o.end_seconds,
                  o.length_in_frames, o.length_in_seconds, o.end_given, o.stop_early,
                  o.no_entire_copy, o.pure_slice, o.piece_frames, o.piece_seconds);
    return "input_path='" + o.input_path + "' output_path='" + o.output_path + "' " + values;
}

// The options count even when accepted is false: the refused cases also check what had been stored
// before the parse stopped.
struct Parsed {
    bool accepted = false;
    CutOptions options;
};

// Parses the arguments behind the program's name into fresh options.
Parsed parse(const std::vector<std::string>& args) {
    // Stands in for argv[0], which the parser does not treat as an argument. The pointers borrow
    // from args, which outlives the call. No null pointer closes the list, so the count alone
    // marks its end.
    std::vector<const char*> argv{"velmo"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    Parsed parsed;
    parsed.accepted =
        test::parse_command_line(static_cast<int>(argv.size()), argv.data(), parsed.options);
    return parsed;
}

// What a case expects: fresh options with the paths "in" and "out", changed by
// the case's edit.
using Edit = void (*)(CutOptions&);

// One row of a table for the CommandLine test. The verdict and the edit are independent: a refused
// row still says which options must have been stored. The name becomes part of the test's name, so
// it must be unique within its table and made of letters and digits.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    // A plain function pointer, so a lambda in the tables converts to it only if it captures
    // nothing.
    Edit edit;
};

// googletest finds this overload by the argument's type and prints the row's name in its messages,
// instead of a dump of the struct's bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

// Runs once per row of each table instantiated below. The expected options are built up from a
// default CutOptions, so a row names only what differs and every other field is checked to have
// kept its default.
TEST_P(CommandLine, GivesOptions) {
    const CommandLineCase& c = GetParam();
    CutOptions expected;
    expected.input_path = "in";
    expected.output_path = "out";
    // Comes after the paths are set, so that an edit can replace or clear them, as no_paths does.
    c.edit(expected);
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.accepted, c.accepted);
    // Compared as one text, and also for refused rows: an option read before the error stays
    // stored, while one behind it must leave no trace.
    EXPECT_EQ(describe(parsed.options), describe(expected));
}

std::string name_of(const testing::TestParamInfo<CommandLineCase>& info) {
    return info.param.name;
}

// For rows whose arguments leave nothing but the two paths, such as "-f" given twice, or a refusal
// at an argument that stores nothing.
void unchanged(CutOptions&) {}

// Leaves start_seconds alone. A row with an earlier -ss has to set that field itself, since the
// parser keeps the value of a rule that was replaced.
void start_at_frame(CutOptions& o, std::uint32_t frame) {
    o.start_rule = StartRule::at_frame;
    o.start_frame_number = frame;
}

void start_at_time(CutOptions& o, double seconds) {
    o.start_rule = StartRule::at_time;
    o.start_seconds = seconds;
}

// Every form of -e and -l sets end_given, also one without a usable number, where the rule becomes
// malformed. The value that belongs to the rule is left to the caller.
void end_by(CutOptions& o, EndRule rule) {
    o.end_rule = rule;
    o.end_given = true;
}

// clang-format off
const CommandLineCase option_forms[] = {
    {"StartFrame", {"in", "out", "-s12"}, true, [](CutOptions& o) { start_at_frame(o, 12); }},
    {"StartFrameUpperCase", {"in", "out", "-S12"}, true,
     [](CutOptions& o) { start_at_frame(o, 12); }},
    {"StartFrameTrailingText", {"in", "out", "-s12abc"}, true,
     [](CutOptions& o) { start_at_frame(o, 12); }},
    {"StartAloneIsFrameZero", {"in", "out", "-s"}, true,
     [](CutOptions& o) { start_at_frame(o, 0); }},
    {"StartOtherCharacterIsFrameZero", {"in", "out", "-sx7"}, true,
     [](CutOptions& o) { start_at_frame(o, 0); }},
    {"StartAloneReplacesNumber", {"in", "out", "-s9", "-s"}, true,
     [](CutOptions& o) { start_at_frame(o, 0); }},
    {"StartNumberAsNextArgumentIsPath", {"in", "-s", "100"}, true,
     [](CutOptions& o) {
         // A number must be joined to its letter. "-s" on its own reads as frame 0, and the "100"
         // behind it fills the free output slot.
         start_at_frame(o, 0);
         o.output_path = "100";
     }},
    {"StartTimeLowerCase", {"in", "out", "-ss1.5"}, true,
     [](CutOptions& o) { start_at_time(o, 1.5); }},
    {"StartTimeUpperCase", {"in", "out", "-SS1.5"}, true,
     [](CutOptions& o) { start_at_time(o, 1.5); }},
    {"StartTimeMixedCase", {"in", "out", "-Ss1.5"}, true,
     [](CutOptions& o) { start_at_time(o, 1.5); }},
    {"StartTimeOtherMixedCase", {"in", "out", "-sS1.5"}, true,
     [](CutOptions& o) { start_at_time(o, 1.5); }},
    {"StartTimeExponent", {"in", "out", "-ss1e1"}, true,
     [](CutOptions& o) { start_at_time(o, 10.0); }},
    {"StartTimeAloneIsZero", {"in", "out", "-ss"}, true,
     [](CutOptions& o) { start_at_time(o, 0.0); }},
    {"StartTimeNegative", {"in", "out", "-ss-2"}, true,
     [](CutOptions& o) { start_at_time(o, -2.0); }},
    {"StartTimeTooLarge", {"in", "out", "-ss1e999"}, true,
     [](CutOptions& o) { start_at_time(o, inf); }},
    {"StartReplacedKeepsOtherValue", {"in", "out", "-ss2", "-s4"}, true,
     [](CutOptions& o) {
         // The last start option sets the rule, here frame 4, yet the 2.0 from the earlier -ss2 is
         // still in its field.
         start_at_frame(o, 4);
         o.start_seconds = 2.0;
     }},
    {"StartFrameCapped", {"in", "out", "-s99999999999"}, true,
     [](CutOptions& o) { start_at_frame(o, max_frame_number); }},
    {"EndFrame", {"in", "out", "-e7"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::end_frame);
         o.end_frame_number = 7;
     }},
    {"EndFrameUpperCase", {"in", "out", "-E7"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::end_frame);
         o.end_frame_number = 7;
     }},
    {"EndFrameCappedFortyNines", {"in", "out", "-e" + std::string(40, '9')}, true,
     [](CutOptions& o) {
         // Forty nines do not fit even a 64-bit integer, so the cap has to act while the digits
         // are being read and not on a finished number.
         end_by(o, EndRule::end_frame);
         o.end_frame_number = max_frame_number;
     }},
    {"EndTime", {"in", "out", "-es2.5"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::end_time);
         o.end_seconds = 2.5;
     }},
    {"EndTimeUpperCase", {"in", "out", "-ES2.5"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::end_time);
         o.end_seconds = 2.5;
     }},
    {"EndAloneMalformed", {"in", "out", "-e"}, true,
     [](CutOptions& o) { end_by(o, EndRule::malformed); }},
    {"EndOtherCharacterMalformed", {"in", "out", "-ex5"}, true,
     [](CutOptions& o) { end_by(o, EndRule::malformed); }},
    {"EndMalformedKeepsValues", {"in", "out", "-e5", "-es3", "-e+"}, true,
     [](CutOptions& o) {
         // "-e+" has no digit behind the letter and turns the rule malformed, but the 5 and the
         // 3.0 of the options before it stay in their fields.
         end_by(o, EndRule::malformed);
         o.end_frame_number = 5;
         o.end_seconds = 3.0;
     }},
    {"LengthFrames", {"in", "out", "-l3"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::length_frames);
         o.length_in_frames = 3;
     }},
    {"LengthFramesUpperCase", {"in", "out", "-L3"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::length_frames);
         o.length_in_frames = 3;
     }},
    {"LengthTime", {"in", "out", "-ls0.5"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::length_seconds);
         o.length_in_seconds = 0.5;
     }},
    {"LengthTimeUpperCase", {"in", "out", "-LS0.5"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::length_seconds);
         o.length_in_seconds = 0.5;
     }},
    {"LengthAloneMalformed", {"in", "out", "-l"}, true,
     [](CutOptions& o) { end_by(o, EndRule::malformed); }},
    {"LengthMalformedKeepsValues", {"in", "out", "-l4", "-ls2", "-lq"}, true,
     [](CutOptions& o) {
         // The same for -l: "-lq" changes the rule only, and the 4 frames and 2.0 seconds read
         // earlier remain.
         end_by(o, EndRule::malformed);
         o.length_in_frames = 4;
         o.length_in_seconds = 2.0;
     }},
    {"LengthAfterEndIsInForce", {"in", "out", "-e5", "-l3"}, true,
     [](CutOptions& o) {
         // -e and -l share one rule, and the last of them wins. The frame 5 of the replaced -e5
         // stays stored but is no longer in force.
         end_by(o, EndRule::length_frames);
         o.end_frame_number = 5;
         o.length_in_frames = 3;
     }},
    {"EndAfterLengthIsInForce", {"in", "out", "-l3", "-es4"}, true,
     [](CutOptions& o) {
         // The reverse order: the end time takes over, and the 3 frames of the earlier -l3 are
         // left in place.
         end_by(o, EndRule::end_time);
         o.end_seconds = 4.0;
         o.length_in_frames = 3;
     }},
    {"NoEntireCopy", {"in", "out", "-n"}, true, [](CutOptions& o) { o.no_entire_copy = true; }},
    {"NoEntireCopyUpperCase", {"in", "out", "-N"}, true,
     [](CutOptions& o) { o.no_entire_copy = true; }},
    {"NoEntireCopyIgnoresRest", {"in", "out", "-nfoo"}, true,
     [](CutOptions& o) { o.no_entire_copy = true; }},
    {"FullScanOnce", {"in", "out", "-f"}, true, [](CutOptions& o) { o.stop_early = false; }},
    {"FullScanUpperCaseIgnoresRest", {"in", "out", "-Fxyz"}, true,
     [](CutOptions& o) { o.stop_early = false; }},
    {"FullScanTwiceTogglesBack", {"in", "out", "-f", "-f"}, true, unchanged},
    {"FullScanThreeTimes", {"in", "out", "-f", "-F", "-f"}, true,
     [](CutOptions& o) { o.stop_early = false; }},
    {"PureSlice", {"in", "out", "-x"}, true, [](CutOptions& o) { o.pure_slice = true; }},
    {"PureSliceUpperCaseIgnoresRest", {"in", "out", "-Xyz"}, true,
     [](CutOptions& o) { o.pure_slice = true; }},
    {"PiecesOfFrames", {"in", "out", "-p100"}, true, [](CutOptions& o) { o.piece_frames = 100; }},
    {"PiecesOfFramesUpperCaseTrailingText", {"in", "out", "-P7abc"}, true,
     [](CutOptions& o) { o.piece_frames = 7; }},
    {"PiecesOfOneFrame", {"in", "out", "-p1"}, true, [](CutOptions& o) { o.piece_frames = 1; }},
    {"PiecesOfFramesCapped", {"in", "out", "-p99999999999"}, true,
     [](CutOptions& o) { o.piece_frames = max_frame_number; }},
    {"PiecesOfSeconds", {"in", "out", "-ps2.5"}, true, [](CutOptions& o) { o.piece_seconds = 2.5; }},
    {"PiecesOfSecondsUpperCase", {"in", "out", "-PS2.5"}, true,
     [](CutOptions& o) { o.piece_seconds = 2.5; }},
    {"PiecesOfAClockTime", {"in", "out", "-ps10:00"}, true,
     [](CutOptions& o) { o.piece_seconds = 600.0; }},
    {"PiecesOfTheSmallestTime", {"in", "out", "-ps4.9e-324"}, true,
     [](CutOptions& o) { o.piece_seconds = 4.9e-324; }},
    {"PiecesOfAnInfiniteTime", {"in", "out", "-ps1e999"}, true,
     [](CutOptions& o) { o.piece_seconds = inf; }},
    {"PiecesBySecondsReplaceFrames", {"in", "out", "-p10", "-ps5"}, true,
     [](CutOptions& o) { o.piece_seconds = 5.0; }},
    {"PiecesByFramesReplaceSeconds", {"in", "out", "-ps5", "-p10"}, true,
     [](CutOptions& o) { o.piece_frames = 10; }},
    {"PiecesLastOfOneKindInForce", {"in", "out", "-p10", "-p20"}, true,
     [](CutOptions& o) { o.piece_frames = 20; }},
    {"StartClockTime", {"in", "out", "-ss1:30"}, true,
     [](CutOptions& o) { start_at_time(o, 90.0); }},
    {"StartClockTimeWithHours", {"in", "out", "-ss00:00:05"}, true,
     [](CutOptions& o) { start_at_time(o, 5.0); }},
    {"LengthClockTimeWithFraction", {"in", "out", "-ls1:00:00.5"}, true,
     [](CutOptions& o) {
         // One hour, no minutes and 0.5 seconds: 3600 + 0 + 0.5.
         end_by(o, EndRule::length_seconds);
         o.length_in_seconds = 3600.5;
     }},
    {"EndClockTimeBehindBlanks", {"in", "out", "-es \t2:03.25"}, true,
     [](CutOptions& o) {
         // The blank and the tab before the number are skipped, then 2 minutes and 3.25 seconds
         // give 2 * 60 + 3.25 = 123.25.
         end_by(o, EndRule::end_time);
         o.end_seconds = 123.25;
     }},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(OptionForms, CommandLine, testing::ValuesIn(option_forms), name_of);

// 296 letters and a 4-character suffix make 300 characters; the output path in the case gets one
// more, so the two cannot be mixed up. Must stay above path_cases, which copies it during static
// initialization, and that runs in the order of definition.
const std::string long_path = std::string(296, 'p') + ".mp2";

// Shared by the three rows that put the same two options before, between and behind the paths,
// which shows that their position makes no difference.
void start_and_end_frames(CutOptions& o) {
    start_at_frame(o, 3);
    end_by(o, EndRule::end_frame);
    o.end_frame_number = 9;
}

// For refusals before any path was read. The expected options begin with "in" and "out", so both
// have to be emptied again.
void no_paths(CutOptions& o) {
    o.input_path.clear();
    o.output_path.clear();
}

// clang-format off
const CommandLineCase path_cases[] = {
    {"TwoPaths", {"in", "out"}, true, unchanged},
    {"PathWithHyphenInside", {"in", "a-b"}, true, [](CutOptions& o) { o.output_path = "a-b"; }},
    {"LoneHyphenIsTheInput", {"-", "out"}, true, [](CutOptions& o) { o.input_path = "-"; }},
    {"LoneHyphenIsTheOutput", {"in", "-"}, true, [](CutOptions& o) { o.output_path = "-"; }},
    {"LoneHyphenBehindOptions", {"-n", "-", "-e5", "-"}, true,
     [](CutOptions& o) {
         // A lone hyphen is taken as a path in either slot, while "-n" and "-e5" around it are
         // still read as options.
         o.input_path = "-";
         o.output_path = "-";
         o.no_entire_copy = true;
         end_by(o, EndRule::end_frame);
         o.end_frame_number = 5;
     }},
    {"EmptyFirstTakesNoSlot", {"", "in", "out"}, true, unchanged},
    {"EmptyBetweenTakesNoSlot", {"in", "", "out"}, true, unchanged},
    {"EmptyBehindBothIsThirdPath", {"in", "out", ""}, false, unchanged},
    {"OptionsBefore", {"-s3", "-e9", "in", "out"}, true, start_and_end_frames},
    {"OptionsBetween", {"in", "-s3", "out", "-e9"}, true, start_and_end_frames},
    {"OptionsAfter", {"in", "out", "-s3", "-e9"}, true, start_and_end_frames},
    {"LongPathHeldInFull", {long_path, long_path + "x"}, true,
     [](CutOptions& o) {
         o.input_path = long_path;
         o.output_path = long_path + "x";
     }},
    {"NoArguments", {}, false, no_paths},
    {"OnePath", {"in"}, false, [](CutOptions& o) { o.output_path.clear(); }},
    {"OnePathAndOptions", {"in", "-n", ""}, false,
     [](CutOptions& o) {
         // The empty argument takes no slot, so one path is missing and the line is refused,
         // although -n had already been stored.
         o.output_path.clear();
         o.no_entire_copy = true;
     }},
    {"ThirdPath", {"in", "out", "more"}, false, unchanged},
    {"StopsAtThirdPath", {"in", "out", "more", "-n"}, false, unchanged},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Paths, CommandLine, testing::ValuesIn(path_cases), name_of);

// clang-format off
const CommandLineCase refused_letters[] = {
    {"LoneHyphenIsAThirdPath", {"in", "out", "-"}, false, unchanged},
    {"DoubleHyphen", {"in", "out", "--"}, false, unchanged},
    {"DoubleHyphenLetter", {"in", "out", "--s5"}, false, unchanged},
    {"LetterK", {"in", "out", "-k"}, false, unchanged},
    {"LetterT", {"in", "out", "-t"}, false, unchanged},
    {"UpperCaseT", {"in", "out", "-T"}, false, unchanged},
    {"Digit", {"in", "out", "-5"}, false, unchanged},
    // the bytes of s and E with the top bit set
    {"ByteAboveAsciiS", {"in", "out", "-\xf3"}, false, unchanged},
    {"ByteAboveAsciiE", {"in", "out", "-\xc5" "5"}, false, unchanged},
    {"StopsAtFirstError", {"in", "out", "-k", "-n", "-f"}, false, unchanged},
    {"LongWordUnknown", {"in", "out", "--helpme"}, false, unchanged},
    {"PiecesOfNoFrames", {"in", "out", "-p0"}, false, unchanged},
    {"PiecesWithoutANumber", {"in", "out", "-px"}, false, unchanged},
    {"PiecesOfNoSeconds", {"in", "out", "-ps0"}, false, unchanged},
    {"PiecesOfNegativeSeconds", {"in", "out", "-ps-1"}, false, unchanged},
    {"PiecesOfSecondsThatUnderflow", {"in", "out", "-ps1e-400"}, false, unchanged},
    {"PiecesOfNoClockTime", {"in", "out", "-ps0:00:00"}, false, unchanged},
    {"PiecesKeepEarlierOnRefusal", {"in", "out", "-p5", "-ps0"}, false,
     [](CutOptions& o) { o.piece_frames = 5; }},
    {"ClockTimeOutOfForm", {"in", "out", "-ss1:2:3:4", "-n"}, false,
     [](CutOptions& o) { o.start_rule = StartRule::at_time; }},
    {"ErrorBeforePaths", {"-t", "in", "out"}, false, no_paths},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Refused, CommandLine, testing::ValuesIn(refused_letters), name_of);

// Each row: the options behind "in out", and whether the range checks let them pass.
struct RangeCase {
    // Placed behind "in" and "out", so that the paths are complete and only the options can cause
    // a refusal.
    std::vector<std::string> options;
    bool accepted;
};

// The end must lie strictly behind the start, so -s10 -e10 is refused and -s10 -e11 passes. The
// comparison is made with the rules left in force after all arguments: -s10 -e5 -s2 passes because
// 2 is below 5, and -s10 -e5 -l3 because the end became a length. A frame is never compared with a
// time. Values count as read: 1e-999 and -1e-999 are both zero and so refused, while 1e-320 is
// still above zero.
TEST(CommandLineRange, ComparesOnlyStartAndEndOfOneKind) {
    const RangeCase cases[] = {
        {{"-s10", "-e10"}, false},
        {{"-s10", "-e11"}, true},
        {{"-s11", "-e10"}, false},
        {{"-e10", "-s10"}, false},
        {{"-s", "-e0"}, false},
        {{"-s10", "-l0"}, true},
        {{"-s10", "-e5", "-l3"}, true},
        {{"-s10", "-e5", "-e"}, true},
        {{"-s10", "-e5", "-s2"}, true},
        {{"-s10", "-e5", "-ss1"}, true},
        {{"-ss2.5", "-es2.5"}, false},
        {{"-ss2.5", "-es2.6"}, true},
        {{"-ss2.5", "-es25e-1"}, false},
        {{"-ss3", "-es2"}, false},
        {{"-ss3", "-e2"}, true},
        {{"-s3", "-es2"}, true},
        {{"-ss3", "-ls1"}, true},
        {{"-ss3", "-es2", "-ls1"}, true},
        {{"-ss-1", "-es-0.5"}, true},
        {{"-ss-0.5", "-es-1"}, false},
        {{"-ss0", "-es-0"}, false},
        {{"-ss1e999", "-es1e999"}, false},
        {{"-ss-1e999", "-es1e999"}, true},
        {{"-ss1e-999", "-es-1e-999"}, false},
        {{"-ss", "-es"}, false},
        {{"-ss", "-es1e-320"}, true},
    };
    for (const RangeCase& c : cases) {
        std::vector<std::string> args{"in", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The rows have no names, so a failure shows the options themselves.
        SCOPED_TRACE(testing::PrintToString(c.options));
        EXPECT_EQ(parse(args).accepted, c.accepted);
    }
}

// 1 lies before 2, so the range check has nothing against this line and the missing output path
// alone must refuse it.
TEST(CommandLineRange, NeedsOutputPathEvenWhenOrdered) {
    EXPECT_FALSE(parse({"in", "-s1", "-e2"}).accepted);
}

// The parser works on the options it is handed and does not reset them. stop_early starts as false
// here, and -f flips it to true instead of setting a fixed value; the 77 has no option of its own
// on the line and must survive.
TEST(CommandLine, KeepsValuesItWasGiven) {
    CutOptions options;
    options.stop_early = false;
    options.length_in_frames = 77;
    const char* const argv[] = {"velmo", "in", "out", "-f"};
    ASSERT_TRUE(test::parse_command_line(4, argv, options));
    EXPECT_TRUE(options.stop_early);
    EXPECT_EQ(options.length_in_frames, 77U);
}

// Only digits at the very start count. A sign or a blank in front gives 0, unlike in read_time,
// which accepts both. Leading zeros do not bring the cap nearer: the 26 characters ending in 42
// read as 42. The rows around 2^31 and 2^32 catch a wrap, since 4294967296 would become 0 in 32
// bits.
TEST(ReadFrameNumber, ReadsLeadingDigitsCapped) {
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
    // A named string, because the table keeps only a pointer to its characters and needs them
    // until the loop ends.
    const std::string forty_nines(40, '9');
    const Case cases[] = {
        {"0", 0},
        {"", 0},
        {"x5", 0},
        {"-5", 0},
        {"+5", 0},
        {" 5", 0},
        {"12abc", 12},
        {"12 3", 12},
        {"007", 7},
        {"2147483646", 2147483646},
        {"2147483647", max_frame_number},
        {"2147483648", max_frame_number},
        {"4294967296", max_frame_number},
        {"4294967301", max_frame_number},
        {"99999999999", max_frame_number},
        {forty_nines.c_str(), max_frame_number},
        {"00000000000000000000000042", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_frame_number(c.text), c.expected);
    }
}

// Lets the tests compare doubles by representation: == would accept -0.0 for 0.0.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Texts wholly in the accepted form read exactly as strtod reads them in the C
// locale, to the last bit and with the sign of a zero.
TEST(ReadTime, MatchesStrtodOnAcceptedForm) {
    // strtod follows LC_NUMERIC, so it is a valid yardstick only in the "C" locale. A null second
    // argument asks for the current locale without changing it.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // 1e400 written out, beyond the largest double of about 1.8e308, so the result is infinity
    // without any exponent in the text.
    const std::string ones_then_zeros = "1" + std::string(400, '0');
    // 1e-401, far below the smallest subnormal, so it reads as zero.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    // 5e-321, which lies between the smallest subnormal, about 4.9e-324, and the smallest normal
    // double, about 2.2e-308, and so has few significant bits left.
    const std::string subnormal = "0." + std::string(320, '0') + "5";
    // 9007199254740993 is 2^53 + 1, exactly halfway between two doubles. The 1 at the 801st
    // decimal place lifts it above the half, so it must round up to 9007199254740994; a reader
    // that drops late digits would round down.
    const std::string halfway_then_one = "9007199254740993." + std::string(800, '0') + "1";
    // The same number with 800 zeros added and taken away again by the exponent. It is an exact
    // tie, which goes to the even neighbour, 9007199254740992.
    const std::string halfway_then_zeros = "9007199254740993" + std::string(800, '0') + "e-800";
    const std::string long_fraction = "0." + std::string(5000, '3');
    // 1e-401 times 1e720 is 1e319, which is infinity. A reader that rounds the digits to zero
    // before it applies the exponent would give 0.
    const std::string small_times_huge = "0." + std::string(400, '0') + "1e720";
    // The opposite case: 1e400 times 1e-800 is 1e-400, so the result is zero although the digits
    // alone would overflow.
    const std::string large_times_tiny = ones_then_zeros + "e-800";
    // 1e400 times 1e-400 is exactly 1. Digits and exponent have to be combined before anything is
    // rounded to infinity.
    const std::string scaled_back = ones_then_zeros + "e-400";
    // Zero stays zero however large the exponent is, and the exponent itself has too many digits
    // for a 64-bit integer.
    const std::string zeros_huge_exponent = std::string(500, '0') + "e99999999999999999999";
    // clang-format off
    const char* const texts[] = {
        "0", "-0", "+0", "0.0", "-0.0e5", "1.5", "-1.5", "+2.5", "10", "1e1", "1E1", "25e-1",
        ".5", "5.", "-.5", "+.5", "1.e5", "1e+2", "1e-2", "0.1", "0.3", "123.456e-7",
        "123456789012345678901234567890", "9007199254740993", "9007199254740995",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
        "1e308", "1e309", "-1e309", "1e400", "1e99999999999999999999",
        "-1e99999999999999999999", "1e-99999999999999999999", "-1e-99999999999999999999",
        "0e99999999999999999999", "-0e-99999999999999999999", "2.2250738585072011e-308",
        "2.2250738585072014e-308", "1e-310", "4.9406564584124654e-324",
        "2.4703282292062328e-324", "2.4703282292062327e-324", "-2.4703282292062328e-324",
        "1e-324", "-1e-400", ones_then_zeros.c_str(), tiny.c_str(), subnormal.c_str(),
        halfway_then_one.c_str(), halfway_then_zeros.c_str(), long_fraction.c_str(),
        small_times_huge.c_str(), large_times_tiny.c_str(), scaled_back.c_str(),
        zeros_huge_exponent.c_str(),
    };  // clang-format on

    for (const char* text : texts) {
        // Some texts run to thousands of characters; the first 40 are enough to tell the row.
        SCOPED_TRACE(std::string(text).substr(0, 40));
        EXPECT_EQ(bits(read_time(text)), bits(std::strtod(text, nullptr)));
    }
}

// Only the accepted prefix counts: blanks and tabs but no other white space,
// no hex floats, no inf or nan, an exponent only with a digit.
TEST(ReadTime, StopsWhereTheFormEnds) {
    struct Case {
        const char* text;
        double expected;
    };
    // clang-format off
    const Case cases[] = {
        {"", 0.0}, {".", 0.0}, {"-", 0.0}, {"+", 0.0}, {"abc", 0.0},
        {"s", 0.0}, {"e5", 0.0}, {".e5", 0.0}, {"-.e5", 0.0}, {"--1", 0.0},
        {"+-1", 0.0}, {"- 1", 0.0}, {" \t 1.5", 1.5}, {"\t-2.5", -2.5}, {"\n1.5", 0.0},
        {"\v1", 0.0}, {"\f1", 0.0}, {"\r1", 0.0}, {"0x10", 0.0}, {"0x1p3", 0.0},
        {"inf", 0.0}, {"-inf", 0.0}, {"infinity", 0.0}, {"nan", 0.0}, {"-nan(1)", 0.0},
        {"1e", 1.0}, {"1e+", 1.0}, {"1e-", 1.0}, {"1E-x", 1.0}, {"1ex", 1.0},
        {"1e 5", 1.0}, {"1 e5", 1.0}, {"2E3", 2000.0}, {"1.5e1xyz", 15.0}, {"1..5", 1.0},
        {"1.5.5", 1.5}, {"1,5", 1.0}, {"12abc", 12.0}, {"1e1e1", 10.0}, {"1e+-1", 1.0},
        {"1.5e2.5", 150.0}, {"0x", 0.0}, {"\xb2", 0.0}, {"7\xb2", 7.0},
    };  // clang-format on

    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Compared by bits, so "-" and "-inf", which hold no number in the accepted form, must
        // give a positive zero.
        EXPECT_EQ(bits(read_time(c.text)), bits(c.expected));
    }
}

// The sign belongs to a number that was read, even if it underflows to zero. A lone "-" has no
// digits, so there is no number whose sign could be kept.
TEST(ReadTime, KeepsSignOfZero) {
    EXPECT_TRUE(std::signbit(read_time("-0")));
    EXPECT_TRUE(std::signbit(read_time("-1e-99999999999999999999")));
    EXPECT_FALSE(std::signbit(read_time("-")));
    EXPECT_FALSE(std::signbit(read_time("1e-99999999999999999999")));
}

// A locale whose decimal point is a comma: an installed one, or else one
// built from the system's locale sources into the temporary LOCPATH dir.
bool switch_to_decimal_comma(const std::string& dir) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        // A failed setlocale returns null and leaves the locale as it was, so the next name can
        // simply be tried.
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return true;
    }
    const std::string build = "localedef -i de_DE -f ISO-8859-1 " + dir + "/de_DE >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return false;
    // glibc looks for locales in LOCPATH, so this has to come before the setlocale call that asks
    // for the freshly built de_DE.
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
}

// A locale with a decimal comma must not change what is read. Where no such
// locale is installed, one is built with localedef; the test fails when
// neither is possible, as it then proves nothing.
TEST(ReadTime, IgnoresLocale) {
    // mkdtemp replaces the six X in place, which is why the string is not const and is passed
    // through data().
    std::string dir = ::testing::TempDir() + "velmo-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const bool switched = switch_to_decimal_comma(dir);
    // Shows whether the switch really took effect: with a decimal comma strtod gives 1.5, with a
    // point it stops at the comma and gives 1.
    const double in_locale = std::strtod("1,5", nullptr);
    const double point = read_time("1.5");
    const double comma = read_time("1,5");
    // All readings are taken before this line and judged after it. A failed ASSERT returns at
    // once, and the other tests need the "C" locale back by then.
    std::setlocale(LC_NUMERIC, "C");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(switched) << "no locale with a decimal comma, and localedef failed";
    ASSERT_EQ(in_locale, 1.5);  // the locale was in force
    EXPECT_EQ(point, 1.5);
    // The comma is not part of the accepted form, so reading stops behind the 1 even where the
    // locale would take it as a decimal point.
    EXPECT_EQ(comma, 1.0);
}

// What the parse answers besides the options: the verdict, the one line of
// a refusal, and one warning line per argument read in part (only when the
// command line is accepted).
struct AnswerCase {
    const char* name;
    std::vector<std::string> args;
    Verdict verdict;
    std::string reason;
    // In the order of the arguments. Warnings gathered before a help request or a refusal are
    // dropped, so those rows expect none.
    std::vector<std::string> warnings;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds the line from the program's own message texts, so a change of wording does not break the
// rows, but a wrong reason or a wrong argument does. A conflict names both options in the order
// given, as in "-es1 -ss2".
std::string refusal(const char* args, const char* why) {
    return test::format(msg_refused, args, why);
}

// The warning for an argument that was not taken as written. For "-s12abc" the value is "start
// frame 12" and the rest "abc". Without a rest the part about ignored text stays empty, as for a
// number that was only capped.
std::string read_as(const char* arg, const std::string& what, const char* rest = nullptr) {
    const std::string ignored = rest == nullptr ? "" : test::format(msg_ignored, rest);
    return test::format(msg_read_as, arg, what.c_str(), ignored.c_str());
}

// A std::string, so that the rows can join it to a literal with +. It has to be defined above
// answer_cases, which uses it during static initialization.
const std::string capped = msg_capped;

// clang-format off
const AnswerCase answer_cases[] = {
    {"Plain", {"in", "out", "-s5", "-ls2"}, Verdict::accepted, "", {}},
    {"HelpShort", {"-h"}, Verdict::help, "", {}},
    {"HelpUpperCase", {"-H"}, Verdict::help, "", {}},
    {"HelpLong", {"--help"}, Verdict::help, "", {}},
    {"HelpBehindACutDropsItsWarnings", {"in", "out", "-s12abc", "--help"}, Verdict::help, "", {}},
    {"HelpStopsBeforeAnError", {"-h", "-q", "in", "out", "more"}, Verdict::help, "", {}},
    {"Version", {"--version"}, Verdict::version, "", {}},
    {"VersionAmongPaths", {"in", "--version", "out"}, Verdict::version, "", {}},
    {"ErrorBeforeHelp", {"-k", "--help"}, Verdict::refused, refusal("-k", why_no_such_option), {}},
    {"RefusalDropsWarnings", {"in", "out", "-s12abc", "-s5", "-e5"}, Verdict::refused,
     refusal("-s5 -e5", why_end_frame), {}},
    {"TimesInEitherOrder", {"in", "out", "-es1", "-ss2"}, Verdict::refused,
     refusal("-es1 -ss2", why_end_time), {}},
    {"NoPaths", {"-n"}, Verdict::refused, msg_refused_no_paths, {}},
    {"NoOutput", {"in", "-n"}, Verdict::refused, refusal("in", why_no_output), {}},
    {"WrongClockForm", {"in", "out", "-ss1::2"}, Verdict::refused, refusal("-ss1::2", why_clock_form), {}},
    {"StartFrameTrailingText", {"in", "out", "-s12abc"}, Verdict::accepted, "",
     {read_as("-s12abc", "start frame 12", "abc")}},
    {"StartFrameNegative", {"in", "out", "-s-5"}, Verdict::accepted, "",
     {read_as("-s-5", "start frame 0", "-5")}},
    {"StartFrameCapped", {"in", "out", "-s99999999999"}, Verdict::accepted, "",
     {read_as("-s99999999999", "start frame 2147483647" + capped)}},
    {"StartFrameLargestIsNotCapped", {"in", "out", "-s0002147483647"}, Verdict::accepted, "", {}},
    {"StartFrameCappedAndTrailingText", {"in", "out", "-S4294967296x"}, Verdict::accepted, "",
     {read_as("-S4294967296x", "start frame 2147483647" + capped, "x")}},
    {"StartAloneIsRead", {"in", "out", "-s"}, Verdict::accepted, "",
     {test::format(msg_no_value, "-s", "start frame 0")}},
    {"EndFrameTrailingText", {"in", "out", "-e9.5"}, Verdict::accepted, "",
     {read_as("-e9.5", "end frame 9", ".5")}},
    {"LengthNegativeIsAnOpenEnd", {"in", "out", "-l-10"}, Verdict::accepted, "",
     {read_as("-l-10", read_as_open_end, "-10")}},
    {"EndLetterIsAnOpenEnd", {"in", "out", "-ex"}, Verdict::accepted, "",
     {read_as("-ex", read_as_open_end, "x")}},
    {"OpenEndAloneIsRead", {"in", "out", "-e", "-l"}, Verdict::accepted, "",
     {test::format(msg_no_value, "-e", read_as_open_end), test::format(msg_no_value, "-l", read_as_open_end)}},
    {"LengthFramesTrailingText", {"in", "out", "-l3k"}, Verdict::accepted, "",
     {read_as("-l3k", "a length of 3 frames", "k")}},
    {"StartTimeDecimalComma", {"in", "out", "-ss5,5"}, Verdict::accepted, "",
     {read_as("-ss5,5", "start time 5 s", ",5")}},
    {"StartTimeAloneIsRead", {"in", "out", "-ss"}, Verdict::accepted, "",
     {test::format(msg_no_value, "-ss", "start time 0 s")}},
    {"StartTimeWithoutDigits", {"in", "out", "-ssx"}, Verdict::accepted, "",
     {read_as("-ssx", "start time 0 s", "x")}},
    {"EndTimeShortestDigits", {"in", "out", "-es0.1000s"}, Verdict::accepted, "",
     {read_as("-es0.1000s", "end time 0.1 s", "s")}},
    {"LengthTimeHalfExponent", {"in", "out", "-LS2e"}, Verdict::accepted, "",
     {read_as("-LS2e", "a length of 2 s", "e")}},
    {"BlanksAndExponentAreRead", {"in", "out", "-ss  1e1"}, Verdict::accepted, "", {}},
    {"LettersWithTrailingText", {"in", "out", "-nfoo", "-Fx", "-x1"}, Verdict::accepted, "",
     {read_as("-nfoo", "-n", "foo"), read_as("-Fx", "-F", "x"), read_as("-x1", "-x", "1")}},
    {"PiecesTrailingText", {"in", "out", "-p12abc", "-ps1.5s"}, Verdict::accepted, "",
     {read_as("-p12abc", "pieces of 12 frames", "abc"), read_as("-ps1.5s", "pieces of 1.5 s", "s")}},
    {"PiecesRefusedWithoutAWarning", {"in", "out", "-p0abc"}, Verdict::refused,
     refusal("-p0abc", why_piece_frames), {}},
    {"PiecesOfTimeRefused", {"in", "out", "-psabc"}, Verdict::refused,
     refusal("-psabc", why_piece_seconds_number), {}},
    {"PiecesOfClockTimeRefused", {"in", "out", "-ps1:99"}, Verdict::refused,
     refusal("-ps1:99", why_clock_seconds), {}},
};
// clang-format on

class CommandLineAnswers : public testing::TestWithParam<AnswerCase> {};

// Calls read_command_line itself, since the parse helper above hands back only acceptance and
// options.
TEST_P(CommandLineAnswers, GivesVerdictReasonAndWarnings) {
    const AnswerCase& c = GetParam();
    std::vector<const char*> argv{"velmo"};
    for (const std::string& arg : c.args)
        argv.push_back(arg.c_str());
    CutOptions options;
    const CommandLineAnswer answer =
        read_command_line(static_cast<int>(argv.size()), argv.data(), options);
    // Cast to int so that a failure prints the two verdicts as numbers.
    EXPECT_EQ(static_cast<int>(answer.verdict), static_cast<int>(c.verdict));
    EXPECT_EQ(answer.reason, c.reason);
    EXPECT_EQ(answer.warnings, c.warnings);
}

// name_of takes rows of the other type, so a generic lambda supplies the test names here.
INSTANTIATE_TEST_SUITE_P(Answers, CommandLineAnswers, testing::ValuesIn(answer_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// print_usage ends the process, so it has to run in the child that a death test starts. googletest
// runs suites whose names end in DeathTest before the others.
TEST(PrintUsageDeathTest, WritesUsageAndExitsWithOne) {
    // the one copy of the usage text outside the program: its exact words
    const std::string usage =
        "  usage:  velmo <in.file> <out.file> [<-option>]\n"
        "  <option> -s[#]    start frame\n"
        "           -e[#]    end frame\n"
        "           -l[#]    length(frames)\n"
        "           -ss[#.#] start time(sec)\n"
        "           -es[#.#] end time(sec)\n"
        "           -ls[#.#] length(sec)\n"
        "           -n       no entire copy\n";
    // the death test sees standard error only: send standard output there
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            print_usage();
        },
        testing::ExitedWithCode(1), testing::Eq(usage));
}

}  // namespace
}  // namespace velmo
