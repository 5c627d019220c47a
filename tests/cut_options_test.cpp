#include "driver/cut_options.h"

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

namespace velmo {
namespace {

constexpr std::uint32_t max_frame_number = 2147483647;
constexpr double inf = std::numeric_limits<double>::infinity();

// Every field, doubles to the last bit, so a failure shows what differs.
std::string describe(const CutOptions& o) {
    char values[512];
    std::snprintf(values, sizeof values,
                  "start_rule=%d start_frame_number=%u start_seconds=%a end_rule=%d "
                  "end_frame_number=%u end_seconds=%a length_in_frames=%u length_in_seconds=%a "
                  "end_given=%d stop_early=%d no_entire_copy=%d",
                  static_cast<int>(o.start_rule), o.start_frame_number, o.start_seconds,
                  static_cast<int>(o.end_rule), o.end_frame_number, o.end_seconds,
                  o.length_in_frames, o.length_in_seconds, o.end_given, o.stop_early,
                  o.no_entire_copy);
    return "input_path='" + o.input_path + "' output_path='" + o.output_path + "' " + values;
}

struct Parsed {
    bool accepted = false;
    CutOptions options;
};

// Parses the arguments behind the program's name into fresh options.
Parsed parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"velmo"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    Parsed parsed;
    parsed.accepted =
        parse_command_line(static_cast<int>(argv.size()), argv.data(), parsed.options);
    return parsed;
}

// What a case expects: fresh options with the paths "in" and "out", changed by
// the case's edit.
using Edit = void (*)(CutOptions&);

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    Edit edit;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, GivesOptions) {
    const CommandLineCase& c = GetParam();
    CutOptions expected;
    expected.input_path = "in";
    expected.output_path = "out";
    c.edit(expected);
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.accepted, c.accepted);
    EXPECT_EQ(describe(parsed.options), describe(expected));
}

std::string name_of(const testing::TestParamInfo<CommandLineCase>& info) {
    return info.param.name;
}

void unchanged(CutOptions&) {}

void start_at_frame(CutOptions& o, std::uint32_t frame) {
    o.start_rule = StartRule::at_frame;
    o.start_frame_number = frame;
}

void start_at_time(CutOptions& o, double seconds) {
    o.start_rule = StartRule::at_time;
    o.start_seconds = seconds;
}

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
         end_by(o, EndRule::malformed);
         o.length_in_frames = 4;
         o.length_in_seconds = 2.0;
     }},
    {"LengthAfterEndIsInForce", {"in", "out", "-e5", "-l3"}, true,
     [](CutOptions& o) {
         end_by(o, EndRule::length_frames);
         o.end_frame_number = 5;
         o.length_in_frames = 3;
     }},
    {"EndAfterLengthIsInForce", {"in", "out", "-l3", "-es4"}, true,
     [](CutOptions& o) {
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
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(OptionForms, CommandLine, testing::ValuesIn(option_forms), name_of);

const std::string long_path = std::string(296, 'p') + ".mp2";

void start_and_end_frames(CutOptions& o) {
    start_at_frame(o, 3);
    end_by(o, EndRule::end_frame);
    o.end_frame_number = 9;
}

void no_paths(CutOptions& o) {
    o.input_path.clear();
    o.output_path.clear();
}

// clang-format off
const CommandLineCase path_cases[] = {
    {"TwoPaths", {"in", "out"}, true, unchanged},
    {"PathWithHyphenInside", {"in", "a-b"}, true, [](CutOptions& o) { o.output_path = "a-b"; }},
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
    {"LoneHyphen", {"in", "out", "-"}, false, unchanged},
    {"DoubleHyphen", {"in", "out", "--"}, false, unchanged},
    {"DoubleHyphenLetter", {"in", "out", "--s5"}, false, unchanged},
    {"LetterX", {"in", "out", "-x"}, false, unchanged},
    {"LetterT", {"in", "out", "-t"}, false, unchanged},
    {"UpperCaseT", {"in", "out", "-T"}, false, unchanged},
    {"Digit", {"in", "out", "-5"}, false, unchanged},
    // the bytes of s and E with the top bit set
    {"ByteAboveAsciiS", {"in", "out", "-\xf3"}, false, unchanged},
    {"ByteAboveAsciiE", {"in", "out", "-\xc5" "5"}, false, unchanged},
    {"StopsAtFirstError", {"in", "out", "-x", "-n", "-f"}, false, unchanged},
    {"ErrorBeforePaths", {"-t", "in", "out"}, false, no_paths},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Refused, CommandLine, testing::ValuesIn(refused_letters), name_of);

// Each row: the options behind "in out", and whether the range checks let them pass.
struct RangeCase {
    std::vector<std::string> options;
    bool accepted;
};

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
        SCOPED_TRACE(testing::PrintToString(c.options));
        EXPECT_EQ(parse(args).accepted, c.accepted);
    }
}

TEST(CommandLineRange, NeedsOutputPathEvenWhenOrdered) {
    EXPECT_FALSE(parse({"in", "-s1", "-e2"}).accepted);
}

TEST(CommandLine, KeepsValuesItWasGiven) {
    CutOptions options;
    options.stop_early = false;
    options.length_in_frames = 77;
    const char* const argv[] = {"velmo", "in", "out", "-f"};
    ASSERT_TRUE(parse_command_line(4, argv, options));
    EXPECT_TRUE(options.stop_early);
    EXPECT_EQ(options.length_in_frames, 77U);
}

TEST(ReadFrameNumber, ReadsLeadingDigitsCapped) {
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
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

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Texts wholly in the accepted form read exactly as strtod reads them in the C
// locale, to the last bit and with the sign of a zero.
TEST(ReadTime, MatchesStrtodOnAcceptedForm) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    const std::string ones_then_zeros = "1" + std::string(400, '0');
    const std::string tiny = "0." + std::string(400, '0') + "1";
    const std::string subnormal = "0." + std::string(320, '0') + "5";
    const std::string halfway_then_one = "9007199254740993." + std::string(800, '0') + "1";
    const std::string halfway_then_zeros = "9007199254740993" + std::string(800, '0') + "e-800";
    const std::string long_fraction = "0." + std::string(5000, '3');
    const std::string small_times_huge = "0." + std::string(400, '0') + "1e720";
    const std::string large_times_tiny = ones_then_zeros + "e-800";
    const std::string scaled_back = ones_then_zeros + "e-400";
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
        EXPECT_EQ(bits(read_time(c.text)), bits(c.expected));
    }
}

TEST(ReadTime, KeepsSignOfZero) {
    EXPECT_TRUE(std::signbit(read_time("-0")));
    EXPECT_TRUE(std::signbit(read_time("-1e-99999999999999999999")));
    EXPECT_FALSE(std::signbit(read_time("-")));
    EXPECT_FALSE(std::signbit(read_time("1e-99999999999999999999")));
}

// A locale with a decimal comma must not change what is read. Skipped where no
// such locale is installed.
// A locale whose decimal point is a comma: an installed one, or else one
// built from the system's locale sources into the temporary LOCPATH dir.
bool switch_to_decimal_comma(const std::string& dir) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return true;
    }
    const std::string build = "localedef -i de_DE -f ISO-8859-1 " + dir + "/de_DE >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
}

TEST(ReadTime, IgnoresLocale) {
    char dir[] = "/tmp/velmo-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const bool switched = switch_to_decimal_comma(dir);
    const double in_locale = std::strtod("1,5", nullptr);
    const double point = read_time("1.5");
    const double comma = read_time("1,5");
    std::setlocale(LC_NUMERIC, "C");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(switched) << "no locale with a decimal comma, and localedef failed";
    ASSERT_EQ(in_locale, 1.5);  // the locale was in force
    EXPECT_EQ(point, 1.5);
    EXPECT_EQ(comma, 1.0);
}

TEST(PrintUsageDeathTest, WritesUsageAndExitsWithOne) {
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
