#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
};

// Fills options (which holds the initial values) from argv[1..argc-1]. False
// when the command line cannot be used: an unknown option letter, a third
// path, a failed range check, or no output path.
bool parse_command_line(int argc, const char* const* argv, CutOptions& options);

// Writes the usage text and ends the process with status 1.
[[noreturn]] void print_usage();

// The decimal digits at the start of text, up to the first non-digit; 0 when
// text starts with no digit. Values above 2147483647 read as 2147483647.
std::uint32_t read_frame_number(std::string_view text);

// The time at the start of text: blanks and tabs, an optional sign, digits with
// an optional point and fraction, an optional exponent (e or E, optional sign,
// at least one digit). Reading stops at the first character that does not fit.
// 0.0 without a mantissa digit. Correctly rounded and independent of the locale;
// too large a value reads as infinity and too small a one as zero, with its sign.
double read_time(std::string_view text);

}  // namespace velmo
