// libFuzzer target: the command line. An input is split at its NUL bytes
// into at most max_arguments arguments of at most max_argument_length bytes
// each (longer ones are cut), which follow the program's name.
//
// Besides the sanitizers, the target checks what every parse must give (the
// verdict, its one reason or its warnings, the paths, the pieces), and reads
// each argument as a frame number and as a time against plain models: digits
// up to the first non-digit with a ceiling, the C library's strtod wherever
// its wider syntax (hexadecimal, inf, nan, other white space) cannot come
// into play, and for a time with a colon a reading of its fields of its own,
// whose total, written out in decimal, strtod reads.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clock_time.h"
#include "cli/command_line.h"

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

bool digits_only(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::uint64_t decimal(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// A field behind another: below 60.
bool below_sixty(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos || digits.size() - first <= 1 ||
           (digits.size() - first == 2 && digits[first] < '6');
}

// The model of a clock time: the fields split apart and checked one by one;
// when it fits and its first field is short enough for 64 bits, the total
// written out.
struct ClockModel {
    ClockRead read = ClockRead::wrong_form;
    std::string written_out;  // empty when the first field is too long
};

ClockModel clock_model(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ':') {
            fields.push_back(text.substr(from, i - from));
            from = i + 1;
        }
    }
    ClockModel model;
    if (fields.size() != 2 && fields.size() != 3) return model;
    const std::string_view last = fields.back();
    const std::size_t point = last.find('.');
    const std::string_view whole = last.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : last.substr(point + 1);
    if (!digits_only(whole) || (point != std::string_view::npos && !digits_only(fraction))) {
        return model;
    }
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
        if (!digits_only(fields[i])) return model;
    }
    if (fields.size() == 3 && !below_sixty(fields[1])) {
        model.read = ClockRead::minutes_too_large;
        return model;
    }
    if (!below_sixty(whole)) {
        model.read = ClockRead::seconds_too_large;
        return model;
    }
    model.read = ClockRead::fits;
    const std::string_view first = fields.front();
    const std::size_t significant =
        first.size() - std::min(first.find_first_not_of('0'), first.size());
    if (significant > 15) return model;
    std::uint64_t total = decimal(first);
    if (fields.size() == 3) total = total * 60 + decimal(fields[1]);
    total = total * 60 + decimal(whole);
    model.written_out = std::to_string(total);
    if (point != std::string_view::npos) model.written_out += "." + std::string(fraction);
    return model;
}

void check_clock_time(const std::string& text) {
    const ClockTime time = read_clock_time(text);
    const ClockModel model = clock_model(text);
    require(time.read == model.read, "clock time form", text);
    const OptionTime option = read_option_time(text);
    require((option.refusal == nullptr) == (model.read == ClockRead::fits), "clock time refusal",
            text);
    if (model.read != ClockRead::fits) return;
    require(option.length == text.size() && option.seconds == time.seconds,
            "clock time as an option's time", text);
    if (model.written_out.empty()) {
        require(time.seconds >= 0.0, "clock time sign", text);
        return;
    }
    const double expected = std::strtod(model.written_out.c_str(), nullptr);
    require(time.seconds == expected && !std::signbit(time.seconds), "clock time seconds", text);
}

void check_numbers(const std::string& arg) {
    require(read_frame_number(arg) == frame_number_model(arg), "frame number", arg);
    if (arg.find(':') != std::string::npos) {
        check_clock_time(arg);
        return;
    }
    const OptionTime option = read_option_time(arg);
    require(option.refusal == nullptr && option.length <= arg.size(), "plain time", arg);
    if (!strtod_agrees(arg)) return;
    const double time = read_time(arg);
    const double model = std::strtod(arg.c_str(), nullptr);
    require(time == model && std::signbit(time) == std::signbit(model), "time", arg);
    require(option.seconds == time || (std::isnan(time) && std::isnan(option.seconds)),
            "option time", arg);
    // what strtod read is what the option's time read
    char* end = nullptr;
    std::strtod(arg.c_str(), &end);
    const auto used = static_cast<std::size_t>(end - arg.c_str());
    require(option.length == used, "time length", arg);
}

bool is_option(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-';
}

bool one_line(const std::string& line) {
    return line.starts_with("velmo: ") && line.ends_with('\n');
}

void check_answer(const std::vector<std::string>& args, const CommandLineAnswer& answer) {
    bool newline_in_args = false;
    for (const std::string& arg : args)
        newline_in_args = newline_in_args || arg.find('\n') != std::string::npos;
    const bool refused = answer.verdict == Verdict::refused;
    require(refused == !answer.reason.empty(), "a reason exactly when refused");
    require(!refused || one_line(answer.reason), "reason line");
    if (refused && !newline_in_args) {
        require(answer.reason.find('\n') + 1 == answer.reason.size(), "reason of one line");
    }
    require(answer.warnings.empty() || answer.verdict == Verdict::accepted,
            "warnings without a cut");
    for (const std::string& warning : answer.warnings)
        require(one_line(warning), "warning line", warning);
    require(answer.warnings.size() <= args.size(), "more warnings than arguments");
    if (args.empty()) return;
    const std::string_view first = args[0];
    if (first == "-h" || first == "-H" || first == "--help") {
        require(answer.verdict == Verdict::help, "help first");
    } else if (first == "--version") {
        require(answer.verdict == Verdict::version, "version first");
    }
}

void check_options(const std::vector<std::string>& args, const CutOptions& o, bool accepted) {
    require(o.start_frame_number <= max_frame_number && o.end_frame_number <= max_frame_number &&
                o.length_in_frames <= max_frame_number && o.piece_frames <= max_frame_number,
            "frame number above the ceiling");
    // every end or length option sets both, and none sets the rule back
    require(o.end_given == (o.end_rule != EndRule::settled), "end_given and end_rule disagree");
    require(!o.input_path.empty() || o.output_path.empty(), "an output path without an input");
    require(o.piece_frames == 0 || o.piece_seconds == 0.0, "pieces of frames and of seconds");
    require(o.piece_seconds == 0.0 || o.piece_seconds > 0.0, "pieces of no time");
    bool x_given = false;
    for (const std::string& arg : args)
        x_given = x_given || (is_option(arg) && (arg[1] == 'x' || arg[1] == 'X'));
    require(!o.pure_slice || x_given, "a pure slice without -x");
    if (!accepted) return;
    // a listing of silences copies nothing and may leave the output out
    const bool no_output = o.output_path.empty();
    require(!no_output || o.list_silences, "accepted without an output path");
    // the paths are the arguments that are not options, a lone hyphen included
    std::vector<std::string_view> paths;
    for (const std::string& arg : args) {
        if (!is_option(arg) && !arg.empty()) paths.push_back(arg);
    }
    require(paths.size() == (no_output ? 1u : 2u) && paths[0] == o.input_path &&
                (no_output || paths[1] == o.output_path),
            "accepted paths");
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
    const CommandLineAnswer answer =
        read_command_line(static_cast<int>(argv.size() - 1), argv.data(), options);
    check_answer(args, answer);
    check_options(args, options, answer.verdict == Verdict::accepted);
    // the option values are read from the third and fourth character on
    for (const std::string& arg : args) {
        for (std::size_t from = 0; from <= std::min<std::size_t>(arg.size(), 3); ++from) {
            check_numbers(arg.substr(from));
        }
    }
    return 0;
}
