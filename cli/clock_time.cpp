/*
 * Turns a clock time into seconds by working on its decimal text: the fields are split at the
 * colons, checked for form and then for range, and folded into one string of digits that is
 * converted to a double once, at the end. The helpers rely on that order, since the arithmetic on
 * digits assumes fields that have already passed the checks.
 */
#include "cli/clock_time.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/decimal_text.h"

namespace velmo {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A field behind another: below 60, with any number of leading zeros.
bool below_sixty(std::string_view digits) {
    // Leading zeros are dropped before the length is judged: 0059 becomes 59 and passes, 060
    // becomes 60 and fails.
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return true;
    const std::string_view value = digits.substr(first);
    return value.size() == 1 || (value.size() == 2 && value[0] < '6');
}

// The decimal digits of digits x 60 + addend, addend below 60: exact at any
// length, so that no field is ever rounded before the total is.
std::string times_sixty_plus(std::string_view digits, unsigned addend) {
    std::string out;
    unsigned carry = addend;
    // Long multiplication from the last digit, collecting the result backwards. The carry stays
    // below 60, as 9 x 60 + 59 = 599 carries 59. For 12 and 5: 125 writes 5 and carries 12, 72
    // writes 2 and carries 7, giving 725.
    for (std::size_t i = digits.size(); i-- > 0;) {
        const unsigned value = static_cast<unsigned>(digits[i] - '0') * 60 + carry;
        out.push_back(static_cast<char>('0' + value % 10));
        carry = value / 10;
    }
    for (; carry != 0; carry /= 10)
        out.push_back(static_cast<char>('0' + carry % 10));
    return {out.rbegin(), out.rend()};
}

unsigned small_value(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits)
        value = value * 10 + static_cast<unsigned>(c - '0');  // below 60: never overflows
    return value;
}

// Empty fields are kept, so 1::2 gives three fields and fails the digit check later. The views
// point into the caller's text.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t colon; (colon = text.find(':')) != std::string_view::npos;) {
        fields.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    fields.push_back(text);
    return fields;
}

}  // namespace

ClockTime read_clock_time(std::string_view text) {
    // For text of blanks alone the search gives npos, which min turns into the whole length.
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    const std::vector<std::string_view> fields = split_fields(text);
    if (fields.size() < 2 || fields.size() > 3) return {};

    std::string_view seconds = fields.back();
    std::string_view fraction;
    if (const std::size_t point = seconds.find('.'); point != std::string_view::npos) {
        fraction = seconds.substr(point + 1);
        seconds = seconds.substr(0, point);
        // A point with nothing behind it, as in 1:30., is refused here.
        if (!all_digits(fraction)) return {};
    }
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
        if (!all_digits(fields[i])) return {};
    }
    if (!all_digits(seconds)) return {};
    // The form is settled before any range, and minutes come before seconds: 1:75:80 reports the
    // minutes.
    if (fields.size() == 3 && !below_sixty(fields[1])) return {ClockRead::minutes_too_large};
    if (!below_sixty(seconds)) return {ClockRead::seconds_too_large};

    // For 1:02:03.5 the total goes from 1 to 62 to 3723, then 3723.5 once the fraction is
    // attached.
    std::string total(fields[0]);
    if (fields.size() == 3) total = times_sixty_plus(total, small_value(fields[1]));
    total = times_sixty_plus(total, small_value(seconds));
    if (!fraction.empty()) total += "." + std::string(fraction);
    return {ClockRead::fits, read_time(total)};
}

}  // namespace velmo
