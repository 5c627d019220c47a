#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class StartRule : std::int32_t {
    settled = 0,   // no start option, or the start frame has been found
    at_frame = 1,  // starts at the frame numbered start_frame_number
    at_time = 2,   // starts at the frame during which start_seconds falls
};

enum class EndRule : std::int32_t {
    settled = 0,         // no end option, or the end of the range has been passed
    end_frame = 1,       // frames numbered below end_frame_number
    end_time = 2,        // frames that end before end_seconds
    length_frames = 3,   // length_in_frames frames from the start frame on
    length_seconds = 4,  // frames that end before the start frame's start + length_in_seconds
    malformed = -1,      // -e or -l followed by neither a digit nor s: never tested, never settles
};

// The parsed command line.
struct CutOptions {
    std::string input_path;  // held in full, whatever its length
    std::string output_path;
    StartRule start_rule = StartRule::settled;
    std::uint32_t start_frame_number = 0;
    double start_seconds = 0.0;
    EndRule end_rule = EndRule::settled;
    std::uint32_t end_frame_number = 0;
    double end_seconds = 0.0;
    std::uint32_t length_in_frames = 0;
    double length_in_seconds = 0.0;
    bool end_given = false;
    bool stop_early = true;  // toggled by each -f
    bool no_entire_copy = false;
    bool pure_slice = false;         // -x: the header frame is copied as it is
    std::uint32_t piece_frames = 0;  // -pN: pieces of N frames; 0: no split
    double piece_seconds = 0.0;      // -psT: pieces of T seconds; 0: no split
};

// True when the range is to be split into pieces (-p or -ps).
inline bool splits_into_pieces(const CutOptions& options) {
    return options.piece_frames != 0 || options.piece_seconds != 0.0;
}

// What the command line asks for.
enum class Verdict {
    accepted,  // a cut
    refused,   // print the reason and the usage text, status 1
    help,      // -h or --help
    version,   // --version
};

struct CommandLineAnswer {
    Verdict verdict = Verdict::refused;
    std::string reason;                 // when refused: one line naming the argument and why
    std::vector<std::string> warnings;  // when accepted: one line per argument read in part
};

// Fills options (which holds the initial values) from argv[1..argc-1], in
// order, up to the first argument in error or the first -h, --help or
// --version. Refused: an unknown option, a third path, a clock time that
// does not fit, a piece of no frames or no time, a failed range check, or no
// output path. Writes nothing.
CommandLineAnswer read_command_line(int argc, const char* const* argv, CutOptions& options);

// The same, true when the command line is accepted.
bool parse_command_line(int argc, const char* const* argv, CutOptions& options);

// Writes the usage text and ends the process with status 1.
[[noreturn]] void print_usage();

// Writes the usage text and the list of every option.
void print_help();

// The time of an option: a clock time when text holds a colon (see
// clock_time.h), else read_time's prefix. length: the characters read, all of
// text for a clock time; 0 when a clock time does not fit.
struct OptionTime {
    double seconds = 0.0;
    std::size_t length = 0;
    const char* refusal = nullptr;  // why a clock time does not fit, else null
};
OptionTime read_option_time(std::string_view text);

// The decimal digits at the start of text, up to the first non-digit; 0 when
// text starts with no digit. Values above 2147483647 read as 2147483647.
std::uint32_t read_frame_number(std::string_view text);

// The time at the start of text: blanks and tabs, an optional sign, digits with
// an optional point and fraction, an optional exponent (e or E, optional sign,
// at least one digit). Reading stops at the first character that does not fit.
// 0.0 without a mantissa digit. Correctly rounded and independent of the locale;
// too large a value reads as infinity and too small a one as zero, with its sign.
double read_time(std::string_view text);

// The same, and the length of the text read: from the start up to the last
// character accepted, blanks and sign included; 0 without a mantissa digit.
double read_time(std::string_view text, std::size_t& length);

}  // namespace velmo
