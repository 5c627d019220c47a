// libFuzzer target: the command line. An input is split at its NUL bytes
// into at most max_arguments arguments of at most max_argument_length bytes
// each (longer ones are cut), which follow the program's name.
//
// Besides the sanitizers, the target checks what every parse must give, and
// reads each argument as a frame number and as a time against plain models:
// digits up to the first non-digit with a ceiling, and the C library's strtod
// wherever its wider syntax (hexadecimal, inf, nan, other white space) cannot
// come into play.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cut_options.h"

namespace velmo {
namespace {

constexpr std::size_t max_arguments = 16;
constexpr std::size_t max_argument_length = 600;  // longer than the 255 a path once held
constexpr std::uint64_t max_frame_number = 2147483647;

void require(bool holds, const char* what, std::string_view arg = {}) {
    if (holds) return;
    std::fprintf(stderr, "command_line_fuzzer: %s [%.*s]\n", what, static_cast<int>(arg.size()),
                 arg.data());
    std::abort();
}

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string arg;
    for (std::size_t i = 0; i < size && args.size() < max_arguments; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else if (arg.size() < max_argument_length) {
            arg.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < max_arguments && (size == 0 || data[size - 1] != 0)) args.push_back(arg);
    return args;
}

std::uint32_t frame_number_model(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), max_frame_number + 1);
    }
    return static_cast<std::uint32_t>(std::min(value, max_frame_number));
}

// strtod reads the same decimal numbers, and more besides: these texts hold
// nothing of the more.
bool strtod_agrees(std::string_view text) {
    return text.find_first_of("xXiInN\n\v\f\r") == std::string_view::npos;
}

void check_numbers(const std::string& arg) {
    require(read_frame_number(arg) == frame_number_model(arg), "frame number", arg);
    if (!strtod_agrees(arg)) return;
    const double time = read_time(arg);
    const double model = std::strtod(arg.c_str(), nullptr);
    require(time == model && std::signbit(time) == std::signbit(model), "time", arg);
}

void check_options(const CutOptions& o, bool accepted) {
    require(o.start_frame_number <= max_frame_number && o.end_frame_number <= max_frame_number &&
                o.length_in_frames <= max_frame_number,
            "frame number above the ceiling");
    // every end or length option sets both, and none sets the rule back
    require(o.end_given == (o.end_rule != EndRule::settled), "end_given and end_rule disagree");
    require(!o.input_path.empty() || o.output_path.empty(), "an output path without an input");
    if (!accepted) return;
    require(!o.output_path.empty(), "accepted without an output path");
    if (o.start_rule == StartRule::at_frame && o.end_rule == EndRule::end_frame) {
        require(o.start_frame_number < o.end_frame_number, "accepted start frame at or past end");
    }
    if (o.start_rule == StartRule::at_time && o.end_rule == EndRule::end_time) {
        require(!(o.start_seconds >= o.end_seconds), "accepted start time at or past end");
    }
}

}  // namespace
}  // namespace velmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmo;
    const std::vector<std::string> args = split_arguments(data, size);
    std::vector<const char*> argv{"velmo"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    CutOptions options;
    const bool accepted =
        parse_command_line(static_cast<int>(argv.size() - 1), argv.data(), options);
    check_options(options, accepted);
    // the option values are read from the third and fourth character on
    for (const std::string& arg : args) {
        for (std::size_t from = 0; from <= std::min<std::size_t>(arg.size(), 3); ++from) {
            check_numbers(arg.substr(from));
        }
    }
    return 0;
}
