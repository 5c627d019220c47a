#pragma once

#include <string_view>

namespace velmo {

// How a time text that holds a colon was read.
enum class ClockRead {
    fits,               // M:S or H:M:S
    wrong_form,         // another count of fields, an empty field, a sign, any other character
    minutes_too_large,  // the minutes of H:M:S are 60 or more
    seconds_too_large,  // the seconds are 60 or more
};

struct ClockTime {
    ClockRead read = ClockRead::wrong_form;
    double seconds = 0.0;  // when it fits
};

// A clock time: blanks and tabs, then M:S or H:M:S to the end of text. H and
// M are decimal digits, S decimal digits with an optional point and fraction
// digits; a field behind another (M of H:M:S, S) is below 60, the first one
// has no bound. The seconds are exactly what the total written out in
// decimal (H x 3600 + M x 60 + S) reads as: correctly rounded, infinite when
// too large for a double.
ClockTime read_clock_time(std::string_view text);

}  // namespace velmo
