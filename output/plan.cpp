/*
 * Lays out an output as an ordered list of segments, without reading or writing any file.
 * plan_output takes the piece's range whole, puts the made header frame in front of it, or splits
 * it around the input's own header frame. Input segments hold only offsets, while the made segment
 * carries its bytes; output_size adds up both kinds through segment_size.
 */
#include "output/plan.h"

#include <utility>

namespace velmo {

Output plan_output(const Piece& piece, const HeaderFramePlan& header_frame, std::string path) {
    Output output;
    output.path = std::move(path);
    output.piece = piece;
    const ByteRange& range = piece.bytes;
    const auto input = [](std::uint32_t from, std::uint32_t to) {
        return Segment{Segment::Kind::input_range, ByteRange{from, to}, {}, false};
    };
    if (!header_frame.made) {
        output.segments.push_back(input(range.start_byte, range.end_byte));
        output.length_bytes = output_size(output);
        return output;
    }
    const Segment made{
        Segment::Kind::made_bytes, {}, header_frame.bytes, header_frame.sums.pending};
    output.sums = header_frame.sums;
    // With a range of 100 to 1000, an input frame at 150 to 350 and 300 made bytes, the segments
    // are 50, 300 and 650 bytes long.
    if (header_frame.in_place) {
        // the tags in front of the input's header frame stay
        output.segments.push_back(input(range.start_byte, header_frame.input_offset));
        output.segments.push_back(made);
        output.segments.push_back(input(header_frame.input_end, range.end_byte));
    } else {
        output.segments.push_back(made);
        output.segments.push_back(input(range.start_byte, range.end_byte));
    }
    output.made_header_frame = header_frame_name(header_frame.tag);
    output.header_frame_in_place = header_frame.in_place;
    output.length_bytes = output_size(output);
    return output;
}

std::uint32_t segment_size(const Segment& segment) {
    return segment.kind == Segment::Kind::made_bytes
               ? static_cast<std::uint32_t>(segment.bytes.size())
               : segment.range.end_byte - segment.range.start_byte;
}

std::uint32_t output_size(const Output& output) {
    std::uint32_t size = 0;
    for (const Segment& segment : output.segments)
        size += segment_size(segment);
    return size;
}

}  // namespace velmo
