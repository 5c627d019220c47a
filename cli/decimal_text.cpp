#include "cli/decimal_text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace velmo {

namespace {

// Exponents are read up to this size; anything beyond gives the same
// infinity or zero, and the sums below stay far from overflow.
constexpr std::int64_t max_exponent = 1'000'000'000'000'000;

}  // namespace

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

namespace {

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
    std::size_t length = 0;
    return read_time(text, length);
}

double read_time(std::string_view text, std::size_t& length) {
    const TimeParts parts = split_time(text);
    length = 0;
    if (parts.number.empty()) return 0.0;
    length = static_cast<std::size_t>(parts.number.data() + parts.number.size() - text.data());
    double value = 0.0;
    const char* const first = parts.number.data();
    const auto result = std::from_chars(first, first + parts.number.size(), value);
    if (result.ec == std::errc::result_out_of_range) return out_of_range_value(parts);
    return value;
}

}  // namespace velmo
