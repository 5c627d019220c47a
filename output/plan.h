#pragma once

// A run's plan: its outputs (one for a cut, one per piece for a split), each
// a list of segments, the input's bytes and bytes that velmo makes (the
// rewritten header frame). The report prints it, the writer writes it; a cut
// is a split into one piece.

#include <cstdint>
#include <string>
#include <vector>

#include "output/header_frame_plan.h"
#include "scan/pieces.h"
#include "scan/scan_state.h"

namespace velmo {

struct Segment {
    enum class Kind { input_range, made_bytes };
    Kind kind = Kind::input_range;
    ByteRange range{};                // input_range: these bytes of the input
    std::vector<std::uint8_t> bytes;  // made_bytes: these bytes
    // made_bytes: a header frame whose table of contents and music CRC
    // come from the output's sums (Output::sums), written last
    bool header_frame = false;
};

struct Output {
    std::string path;
    Piece piece{};  // where it lies in the range, as the report shows it
    std::vector<Segment> segments;
    const char* made_header_frame = nullptr;  // the kind of header frame made for it, or null
    bool header_frame_in_place = false;       // in place of the input's, which it holds
    bool plays_exactly = false;  // a gapless Layer III output, which plays exactly these seconds
    double plays_from = 0.0;     // in player time of the input
    double plays_to = 0.0;
    std::vector<std::string> tag_lines;       // the report's line for each tag it gets, in file order
    // the length line's bytes: the range's and a header frame made in front
    // of its first frame, without the tags it gets
    std::uint32_t length_bytes = 0;
    HeaderFrameSums sums;  // of its header frame, when they are pending
};

// The output of piece: its bytes from the input, and the header frame made
// for it, if any: in place of the input's header frame when the piece holds
// that, else in front of the piece's first frame.
Output plan_output(const Piece& piece, const HeaderFramePlan& header_frame, std::string path);

// The bytes the output's segments write.
std::uint32_t output_size(const Output& output);

// The bytes one segment puts into its output.
std::uint32_t segment_size(const Segment& segment);

}  // namespace velmo
