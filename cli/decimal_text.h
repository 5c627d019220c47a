#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo {

// The largest frame number an option takes.
inline constexpr std::uint32_t max_frame_number = 2147483647;

// Whether c is a decimal digit, and the run of them at the start of text.
bool is_digit(char c);
std::string_view leading_digits(std::string_view text);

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
