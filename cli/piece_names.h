#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

// The output path of a split names every piece: one number field, %d or
// %0Nd (N from 1 to 9, zero-padded to N digits), stands for the piece's
// number, counted from 1, and %% for a percent sign. A path without a number
// field takes "-%03d" in front of the last extension of its file name
// ("out.mp2" gives "out-001.mp2"), or at its end when the name has none;
// that default width grows with the number of pieces (fit_piece_count), so
// that the names sort in the pieces' order.
struct NamePattern {
    std::string before;   // the text in front of the number, %% as one percent sign
    std::string after;    // the text behind it
    std::uint32_t width;  // digits the number is padded to with zeros; 0: none
    bool default_width = false;  // no number field was given
};

// Fills pattern from path. False, with why naming the fault, when path holds
// a percent sign that begins neither %%, %d nor %0Nd, or more than one number
// field, and for "-", which names standard output.
bool parse_name_pattern(std::string_view path, NamePattern& pattern, std::string& why);

// Once the pieces are counted: a default width takes as many digits as the
// count has, 3 at least ("p-0001" to "p-1150"); a given field stays.
void fit_piece_count(NamePattern& pattern, std::uint32_t count);

// The name of the piece with that number.
std::string piece_name(const NamePattern& pattern, std::uint32_t number);

}  // namespace velmo
