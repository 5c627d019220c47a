#include "driver/cut_options.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "stream/fatal.h"

namespace velmo {

namespace {

constexpr std::uint32_t max_frame_number = 2147483647;

// Exponents are read up to this size; anything beyond gives the same
// infinity or zero, and the sums below stay far from overflow.
constexpr std::int64_t max_exponent = 1'000'000'000'000'000;

constexpr const char* usage_text =
    "  usage:  velmo <in.file> <out.file> [<-option>]\n"
    "  <option> -s[#]    start frame\n"
    "           -e[#]    end frame\n"
    "           -l[#]    length(frames)\n"
    "           -ss[#.#] start time(sec)\n"
    "           -es[#.#] end time(sec)\n"
    "           -ls[#.#] length(sec)\n"
    "           -n       no entire copy\n";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The run of digits at the start of text.
std::string_view leading_digits(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n]))
        ++n;
    return text.substr(0, n);
}

// Where the parts of an accepted time text lie. `number` is what from_chars
// reads: the text from a minus sign (a plus sign is left out) to the last
// character accepted.
struct TimeParts {
    bool negative = false;
    std::string_view whole;     // digits before the point
    std::string_view fraction;  // digits after the point
    bool exponent_negative = false;
    std::string_view exponent;  // the exponent's digits; empty when there is none
    std::string_view number;
};

std::size_t skip_blanks(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    return pos;
}

// Takes an exponent ("e", optional sign, digits) at the start of text. It
// counts only with a digit behind it; then its length, else 0.
std::size_t take_exponent(std::string_view text, TimeParts& parts) {
    if (text.empty() || (text[0] != 'e' && text[0] != 'E')) return 0;
    std::size_t pos = 1;
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    const std::string_view digits = leading_digits(text.substr(pos));
    if (digits.empty()) return 0;
    parts.exponent_negative = negative;
    parts.exponent = digits;
    return pos + digits.size();
}

TimeParts split_time(std::string_view text) {
    TimeParts parts;
    std::size_t pos = skip_blanks(text);
    std::size_t number_begin = pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        parts.negative = text[pos] == '-';
        if (!parts.negative) ++number_begin;
        ++pos;
    }
    parts.whole = leading_digits(text.substr(pos));
    pos += parts.whole.size();
    if (pos < text.size() && text[pos] == '.') {
        parts.fraction = leading_digits(text.substr(pos + 1));
        pos += 1 + parts.fraction.size();
    }
    if (parts.whole.empty() && parts.fraction.empty()) return parts;
    pos += take_exponent(text.substr(pos), parts);
    parts.number = text.substr(number_begin, pos - number_begin);
    return parts;
}

std::int64_t exponent_value(const TimeParts& parts) {
    std::int64_t value = 0;
    for (const char c : parts.exponent) {
        value = value * 10 + (c - '0');
        if (value > max_exponent) value = max_exponent;
    }
    return parts.exponent_negative ? -value : value;
}

// The power of ten of the first non-zero mantissa digit, or nothing when all
// mantissa digits are zero.
bool leading_power(const TimeParts& parts, std::int64_t& power) {
    const std::size_t in_whole = parts.whole.find_first_not_of('0');
    const std::size_t in_fraction = parts.fraction.find_first_not_of('0');
    if (in_whole != std::string_view::npos) {
        power = static_cast<std::int64_t>(parts.whole.size() - in_whole) - 1;
    } else if (in_fraction != std::string_view::npos) {
        power = -static_cast<std::int64_t>(in_fraction) - 1;
    } else {
        return false;
    }
    power += exponent_value(parts);
    return true;
}

// A value outside the range of a double: infinity when it is too large, zero
// when it is too small, with its sign.
double out_of_range_value(const TimeParts& parts) {
    std::int64_t power = 0;
    const bool too_large = leading_power(parts, power) && power >= 0;
    const double magnitude = too_large ? std::numeric_limits<double>::infinity() : 0.0;
    return parts.negative ? -magnitude : magnitude;
}

// The form the third character gives to -s, -e and -l.
enum class ValueForm { time, number, none };

ValueForm value_form(std::string_view arg) {
    if (arg.size() < 3) return ValueForm::none;
    if (arg[2] == 's' || arg[2] == 'S') return ValueForm::time;
    if (is_digit(arg[2])) return ValueForm::number;
    return ValueForm::none;
}

void apply_start(std::string_view arg, CutOptions& options) {
    if (value_form(arg) == ValueForm::time) {
        options.start_rule = StartRule::at_time;
        options.start_seconds = read_time(arg.substr(3));
        return;
    }
    // without a digit behind -s the number reads as 0: the range starts at frame 0
    options.start_rule = StartRule::at_frame;
    options.start_frame_number = read_frame_number(arg.substr(2));
}

void apply_end(std::string_view arg, CutOptions& options) {
    options.end_given = true;
    switch (value_form(arg)) {
        case ValueForm::time:
            options.end_rule = EndRule::end_time;
            options.end_seconds = read_time(arg.substr(3));
            break;
        case ValueForm::number:
            options.end_rule = EndRule::end_frame;
            options.end_frame_number = read_frame_number(arg.substr(2));
            break;
        case ValueForm::none:
            options.end_rule = EndRule::malformed;
            break;
    }
}

void apply_length(std::string_view arg, CutOptions& options) {
    options.end_given = true;
    switch (value_form(arg)) {
        case ValueForm::time:
            options.end_rule = EndRule::length_seconds;
            options.length_in_seconds = read_time(arg.substr(3));
            break;
        case ValueForm::number:
            options.end_rule = EndRule::length_frames;
            options.length_in_frames = read_frame_number(arg.substr(2));
            break;
        case ValueForm::none:
            options.end_rule = EndRule::malformed;
            break;
    }
}

// arg starts with a hyphen. False when its second character selects no option.
bool apply_option(std::string_view arg, CutOptions& options) {
    switch (arg.size() > 1 ? arg[1] : '\0') {
        case 's':
        case 'S':
            apply_start(arg, options);
            return true;
        case 'e':
        case 'E':
            apply_end(arg, options);
            return true;
        case 'l':
        case 'L':
            apply_length(arg, options);
            return true;
        case 'n':
        case 'N':
            options.no_entire_copy = true;
            return true;
        case 'f':
        case 'F':
            options.stop_early = !options.stop_early;
            return true;
        default:
            return false;
    }
}

// An empty argument fills an empty slot with nothing, so it takes no slot.
bool take_path(std::string_view arg, CutOptions& options) {
    if (options.input_path.empty()) {
        options.input_path = arg;
    } else if (options.output_path.empty()) {
        options.output_path = arg;
    } else {
        return false;
    }
    return true;
}

// Only a start and an end of the same kind are compared; a comparison with a
// time that is not a number passes.
bool range_is_ordered(const CutOptions& options) {
    if (options.start_rule == StartRule::at_frame && options.end_rule == EndRule::end_frame &&
        options.start_frame_number >= options.end_frame_number) {
        return false;
    }
    if (options.start_rule == StartRule::at_time && options.end_rule == EndRule::end_time &&
        options.start_seconds >= options.end_seconds) {
        return false;
    }
    return true;
}

}  // namespace

std::uint32_t read_frame_number(std::string_view text) {
    std::uint32_t value = 0;
    for (const char c : leading_digits(text)) {
        const auto digit = static_cast<std::uint32_t>(c - '0');
        if (value > (max_frame_number - digit) / 10) return max_frame_number;
        value = value * 10 + digit;
    }
    return value;
}

double read_time(std::string_view text) {
    const TimeParts parts = split_time(text);
    if (parts.number.empty()) return 0.0;
    double value = 0.0;
    const char* const first = parts.number.data();
    const auto result = std::from_chars(first, first + parts.number.size(), value);
    if (result.ec == std::errc::result_out_of_range) return out_of_range_value(parts);
    return value;
}

bool parse_command_line(int argc, const char* const* argv, CutOptions& options) {
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::string_view arg = argv[i];
        ok = arg.starts_with('-') ? apply_option(arg, options) : take_path(arg, options);
    }
    return ok && range_is_ordered(options) && !options.output_path.empty();
}

void print_usage() {
    fatal("%s", usage_text);
}

}  // namespace velmo
