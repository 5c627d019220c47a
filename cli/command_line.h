#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/decimal_text.h"
#include "scan/cut_options.h"

namespace velmo {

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

}  // namespace velmo
