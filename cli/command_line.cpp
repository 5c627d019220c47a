#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/clock_time.h"
#include "cli/decimal_text.h"
#include "cli/fatal.h"
#include "cli/messages.h"

namespace velmo {

namespace {

// printf into a string of any length.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

// The shortest decimal text that reads back as seconds.
std::string seconds_text(double seconds) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), seconds).ptr;
    return {text.data(), end};
}

// A frame number at the start of text, and how much of text it took.
struct FrameRead {
    std::uint32_t value = 0;
    std::size_t length = 0;
    bool capped = false;  // the digits name a larger number
};

FrameRead read_frame_prefix(std::string_view text) {
    const std::string_view digits = leading_digits(text);
    FrameRead read{read_frame_number(digits), digits.size(), false};
    const std::size_t first = digits.find_first_not_of('0');
    read.capped = read.value == max_frame_number && first != std::string_view::npos &&
                  digits.substr(first) != "2147483647";
    return read;
}

// The parse in progress: the options, the verdict so far, and which
// arguments set the start and end rules in force, for the reason of a
// failed range check.
struct Parse {
    CutOptions& options;
    CommandLineAnswer result;
    int start_index = 0;
    int end_index = 0;
    // the option just read when it takes a value and had none, and its warning
    std::string_view valueless;
    std::size_t valueless_warning = 0;
};

// An option that takes a value, given without one: its warning.
void warn_no_value(Parse& parse, std::string_view arg, const std::string& read_as) {
    parse.valueless = arg;
    parse.valueless_warning = parse.result.warnings.size();
    parse.result.warnings.push_back(
        printed(msg_no_value, std::string(arg).c_str(), read_as.c_str()));
}

void refuse(Parse& parse, std::string_view arg, const char* why) {
    const std::string shown = arg.empty() ? std::string("\"\"") : std::string(arg);
    parse.result.reason = printed(msg_refused, shown.c_str(), why);
}

// A warning for an argument whose value was not read in full: what it was
// read as, and the text behind what was read.
void warn(Parse& parse, std::string_view arg, const std::string& read_as, std::string_view rest,
          bool capped = false) {
    if (rest.empty() && !capped) return;
    const std::string ignored = rest.empty() ? "" : printed(msg_ignored, std::string(rest).c_str());
    const std::string what = read_as + (capped ? msg_capped : "");
    parse.result.warnings.push_back(
        printed(msg_read_as, std::string(arg).c_str(), what.c_str(), ignored.c_str()));
}

// A frame number from the third character on, with its warning.
std::uint32_t frame_value(Parse& parse, std::string_view arg, const char* read_as) {
    const FrameRead read = read_frame_prefix(arg.substr(2));
    warn(parse, arg, printed(read_as, static_cast<unsigned long>(read.value)),
         arg.substr(2 + read.length), read.capped);
    return read.value;
}

// A time from the fourth character on, with its warning; false (and the
// reason) when it holds a colon and does not fit.
bool time_value(Parse& parse, std::string_view arg, const char* read_as, double& seconds) {
    const OptionTime time = read_option_time(arg.substr(3));
    if (time.refusal != nullptr) {
        refuse(parse, arg, time.refusal);
        return false;
    }
    seconds = time.seconds;
    warn(parse, arg, printed(read_as, seconds_text(seconds).c_str()), arg.substr(3 + time.length));
    return true;
}

// Whether text begins with what a time is read from: a digit, a point or a sign.
bool starts_a_number(std::string_view text) {
    return !text.empty() && (is_digit(text.front()) || text.front() == '.' ||
                             text.front() == '-' || text.front() == '+');
}

// The form the third character gives to -s, -e, -l and -p.
enum class ValueForm { time, number, none };

ValueForm value_form(std::string_view arg) {
    if (arg.size() < 3) return ValueForm::none;
    if (arg[2] == 's' || arg[2] == 'S') return ValueForm::time;
    if (is_digit(arg[2])) return ValueForm::number;
    return ValueForm::none;
}

bool apply_start(Parse& parse, std::string_view arg) {
    CutOptions& options = parse.options;
    if (arg.size() == 2) warn_no_value(parse, arg, printed(read_as_start_frame, 0UL));
    if (arg.size() == 3 && value_form(arg) == ValueForm::time) {
        warn_no_value(parse, arg, printed(read_as_start_time, "0"));
    }
    if (value_form(arg) == ValueForm::time) {
        options.start_rule = StartRule::at_time;
        return time_value(parse, arg, read_as_start_time, options.start_seconds);
    }
    // without a digit behind -s the number reads as 0: the range starts at frame 0
    options.start_rule = StartRule::at_frame;
    options.start_frame_number = frame_value(parse, arg, read_as_start_frame);
    return true;
}

// An end or length option without a digit or s behind its letter: an open end.
void open_end(Parse& parse, std::string_view arg) {
    parse.options.end_rule = EndRule::malformed;
    if (arg.size() == 2) {
        warn_no_value(parse, arg, read_as_open_end);
        return;
    }
    warn(parse, arg, read_as_open_end, arg.substr(std::min<std::size_t>(arg.size(), 2)));
}

bool apply_end(Parse& parse, std::string_view arg) {
    CutOptions& options = parse.options;
    options.end_given = true;
    if (arg.size() == 3 && value_form(arg) == ValueForm::time) {
        warn_no_value(parse, arg, printed(read_as_end_time, "0"));
    }
    switch (value_form(arg)) {
        case ValueForm::time:
            options.end_rule = EndRule::end_time;
            return time_value(parse, arg, read_as_end_time, options.end_seconds);
        case ValueForm::number:
            options.end_rule = EndRule::end_frame;
            options.end_frame_number = frame_value(parse, arg, read_as_end_frame);
            return true;
        case ValueForm::none:
            open_end(parse, arg);
            return true;
    }
    return true;
}

bool apply_length(Parse& parse, std::string_view arg) {
    CutOptions& options = parse.options;
    options.end_given = true;
    if (arg.size() == 3 && value_form(arg) == ValueForm::time) {
        // no length after a start runs to the end, as -l alone does
        options.end_rule = EndRule::malformed;
        warn_no_value(parse, arg, read_as_open_end);
        return true;
    }
    switch (value_form(arg)) {
        case ValueForm::time:
            options.end_rule = EndRule::length_seconds;
            return time_value(parse, arg, read_as_length_time, options.length_in_seconds);
        case ValueForm::number:
            options.end_rule = EndRule::length_frames;
            options.length_in_frames = frame_value(parse, arg, read_as_length_frames);
            return true;
        case ValueForm::none:
            open_end(parse, arg);
            return true;
    }
    return true;
}

// A positive time from character from on, with its warning; false (and
// the reason why_not) otherwise.
bool positive_time(Parse& parse, std::string_view arg, std::size_t from, const char* read_as,
                   const char* why_not, double& seconds) {
    const OptionTime time = read_option_time(arg.substr(from));
    if (time.refusal != nullptr) {
        refuse(parse, arg, time.refusal);
        return false;
    }
    // not a comparison with 0 alone: a time that is not a number is refused too
    if (!(time.seconds > 0.0)) {
        refuse(parse, arg, why_not);
        return false;
    }
    seconds = time.seconds;
    warn(parse, arg, printed(read_as, seconds_text(seconds).c_str()), arg.substr(from + time.length));
    return true;
}

// -pqT: pieces between silences; it replaces -pN and -psT as they replace
// each other.
bool apply_silence_pieces(Parse& parse, std::string_view arg) {
    CutOptions& options = parse.options;
    double seconds = 0.0;
    if (!positive_time(parse, arg, 3, read_as_silence_pieces, why_silence_seconds, seconds))
        return false;
    options.split_silence_seconds = seconds;
    options.piece_frames = 0;
    options.piece_seconds = 0.0;
    return true;
}

// -q lists; -qT and -qtL set the rule of a silence (and list where no split
// is asked for).
bool apply_silence(Parse& parse, std::string_view arg) {
    CutOptions& options = parse.options;
    if (arg.size() == 2) {
        options.list_silences = true;
        return true;
    }
    options.silence_rule_given = true;
    if (arg[2] != 't' && arg[2] != 'T') {
        return positive_time(parse, arg, 2, read_as_silence_time, why_silence_seconds,
                             options.silence_seconds);
    }
    const std::string_view text = arg.substr(3);
    double level = 0.0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), level);
    if (read.ec != std::errc{} || !std::isfinite(level)) {
        refuse(parse, arg, why_silence_level);
        return false;
    }
    options.silence_dbfs = level;
    warn(parse, arg, printed(read_as_silence_level, seconds_text(level).c_str()),
         text.substr(static_cast<std::size_t>(read.ptr - text.data())));
    return true;
}

// -pN and -psT replace each other: the one given last is in force.
bool apply_pieces(Parse& parse, std::string_view arg) {
    CutOptions& options = parse.options;
    if (arg.size() >= 3 && (arg[2] == 'q' || arg[2] == 'Q')) return apply_silence_pieces(parse, arg);
    options.split_silence_seconds = 0.0;
    switch (value_form(arg)) {
        case ValueForm::time: {
            double seconds = 0.0;
            if (!time_value(parse, arg, read_as_piece_time, seconds)) return false;
            // a time that is no number at all ("-psinf") is told apart from a zero one
            if (!(seconds > 0.0) && !starts_a_number(arg.substr(3))) {
                refuse(parse, arg, why_piece_seconds_number);
                return false;
            }
            // not a comparison with 0 alone: a time that is not a number is refused too
            if (!(seconds > 0.0)) {
                refuse(parse, arg, why_piece_seconds);
                return false;
            }
            options.piece_seconds = seconds;
            options.piece_frames = 0;
            return true;
        }
        case ValueForm::number: {
            const std::uint32_t frames = frame_value(parse, arg, read_as_piece_frames);
            if (frames == 0) break;
            options.piece_frames = frames;
            options.piece_seconds = 0.0;
            return true;
        }
        case ValueForm::none:
            break;
    }
    refuse(parse, arg, why_piece_frames);
    return false;
}

// An option of one letter: whatever follows it is ignored, with a warning.
void letter_only(Parse& parse, std::string_view arg) {
    warn(parse, arg, printed(read_as_letter, arg[1]), arg.substr(2));
}

// arg starts with a hyphen and is more than one. False when it is in error
// or asks for help or the version: parsing stops there.
bool apply_option(Parse& parse, std::string_view arg, int index) {
    CutOptions& options = parse.options;
    switch (arg[1]) {
        case 's':
        case 'S':
            parse.start_index = index;
            return apply_start(parse, arg);
        case 'e':
        case 'E':
            parse.end_index = index;
            return apply_end(parse, arg);
        case 'l':
        case 'L':
            parse.end_index = index;
            return apply_length(parse, arg);
        case 'p':
        case 'P':
            return apply_pieces(parse, arg);
        case 'q':
        case 'Q':
            return apply_silence(parse, arg);
        case 'a':
        case 'A':
            return positive_time(parse, arg, 2, read_as_snap_window, why_snap_window,
                                 options.snap_window);
        case 'n':
        case 'N':
            options.no_entire_copy = true;
            letter_only(parse, arg);
            return true;
        case 'f':
        case 'F':
            options.stop_early = !options.stop_early;
            letter_only(parse, arg);
            return true;
        case 'x':
        case 'X':
            options.pure_slice = true;
            letter_only(parse, arg);
            return true;
        case 'h':
        case 'H':
            parse.result.verdict = Verdict::help;
            return false;
        default:
            if (arg == "--help") {
                parse.result.verdict = Verdict::help;
            } else if (arg == "--version") {
                parse.result.verdict = Verdict::version;
            } else {
                refuse(parse, arg, why_no_such_option);
            }
            return false;
    }
}

// Digits, with a fraction or not, or a clock time: what a value looks like.
bool looks_like_value(std::string_view arg) {
    if (arg.find(':') != std::string_view::npos) return read_clock_time(arg).read == ClockRead::fits;
    const std::string_view digits = leading_digits(arg);
    if (digits.empty()) return false;
    const std::string_view rest = arg.substr(digits.size());
    return rest.empty() || (rest.size() > 1 && rest[0] == '.' && leading_digits(rest.substr(1)).size() == rest.size() - 1);
}

// An output path that looks like the value of the valueless option in front
// of it: its warning in place of the option's.
void warn_value_as_output(Parse& parse, std::string_view arg) {
    if (parse.valueless.empty() || !looks_like_value(arg)) return;
    const std::string path(arg);
    parse.result.warnings[parse.valueless_warning] = printed(
        msg_output_looks_like_value, path.c_str(), std::string(parse.valueless).c_str(), path.c_str());
}

// An empty argument fills an empty slot with nothing, so it takes no slot.
bool take_path(Parse& parse, std::string_view arg) {
    CutOptions& options = parse.options;
    if (options.input_path.empty()) {
        options.input_path = arg;
    } else if (options.output_path.empty()) {
        options.output_path = arg;
        warn_value_as_output(parse, arg);
    } else {
        refuse(parse, arg, why_third_path);
        return false;
    }
    return true;
}

// Only a start and an end of the same kind are compared; a comparison with a
// time that is not a number passes. The reason names the two arguments in
// the order given.
bool range_is_ordered(Parse& parse, const char* const* argv) {
    const CutOptions& options = parse.options;
    const char* why = nullptr;
    if (options.start_rule == StartRule::at_frame && options.end_rule == EndRule::end_frame &&
        options.start_frame_number >= options.end_frame_number) {
        why = why_end_frame;
    }
    if (options.start_rule == StartRule::at_time && options.end_rule == EndRule::end_time &&
        options.start_seconds >= options.end_seconds) {
        why = why_end_time;
    }
    if (why == nullptr) return true;
    const int first = std::min(parse.start_index, parse.end_index);
    const int second = std::max(parse.start_index, parse.end_index);
    refuse(parse, std::string(argv[first]) + " " + argv[second], why);
    return false;
}

// -a without -p or -ps has no split points to move. A listing of silences
// is asked for by -q, and by -qT or -qtL without a split.
bool silence_options_fit(Parse& parse, const char* const* argv, int argc) {
    CutOptions& options = parse.options;
    if (options.snap_window != 0.0 && options.piece_frames == 0 && options.piece_seconds == 0.0) {
        for (int i = argc - 1; i > 0; --i) {
            const std::string_view arg = argv[i];
            if (arg.size() > 1 && arg[0] == '-' && (arg[1] == 'a' || arg[1] == 'A')) {
                refuse(parse, arg, why_snap_without_split);
                break;
            }
        }
        return false;
    }
    if (options.silence_rule_given && !splits_into_pieces(options) && options.snap_window == 0.0)
        options.list_silences = true;
    // a listing copies nothing: the pieces and the window are not used
    if (options.list_silences) {
        options.piece_frames = 0;
        options.piece_seconds = 0.0;
        options.split_silence_seconds = 0.0;
        options.snap_window = 0.0;
    }
    return true;
}

bool has_output(Parse& parse) {
    const CutOptions& options = parse.options;
    if (!options.output_path.empty() || (options.list_silences && !options.input_path.empty()))
        return true;
    if (options.input_path.empty()) {
        parse.result.reason = msg_refused_no_paths;
    } else {
        refuse(parse, options.input_path, why_no_output);
    }
    return false;
}

const char* clock_refusal(ClockRead read) {
    switch (read) {
        case ClockRead::fits:
            return nullptr;
        case ClockRead::wrong_form:
            return why_clock_form;
        case ClockRead::minutes_too_large:
            return why_clock_minutes;
        case ClockRead::seconds_too_large:
            return why_clock_seconds;
    }
    return why_clock_form;
}

}  // namespace

OptionTime read_option_time(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        OptionTime time;
        time.seconds = read_time(text, time.length);
        return time;
    }
    const ClockTime clock = read_clock_time(text);
    if (clock.read != ClockRead::fits) return {0.0, 0, clock_refusal(clock.read)};
    return {clock.seconds, text.size(), nullptr};
}

CommandLineAnswer read_command_line(int argc, const char* const* argv, CutOptions& options) {
    Parse parse{options, {}, 0, 0, {}, 0};
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::string_view arg = argv[i];
        // a lone hyphen is a path: standard input or standard output
        const bool option = arg.size() > 1 && arg[0] == '-';
        const char* valueless_before = parse.valueless.data();
        ok = option ? apply_option(parse, arg, i) : take_path(parse, arg);
        // only the argument right behind the option can be its value
        if (parse.valueless.data() == valueless_before && !arg.empty()) parse.valueless = {};
    }
    if (parse.result.verdict == Verdict::refused && ok && range_is_ordered(parse, argv) &&
        silence_options_fit(parse, argv, argc) && has_output(parse)) {
        parse.result.verdict = Verdict::accepted;
    }
    if (parse.result.verdict != Verdict::accepted) parse.result.warnings.clear();
    return parse.result;
}

void print_usage() {
    fatal("%s", usage_text);
}

void print_help() {
    std::printf("%s%s", usage_line, help_text);
}

}  // namespace velmo
