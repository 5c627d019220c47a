#include "output/plan.h"

#include <utility>

namespace velmo {

Output plan_output(const Piece& piece, const HeaderFramePlan& header_frame, std::string path) {
    Output output;
    output.path = std::move(path);
    output.piece = piece;
    const ByteRange& range = piece.bytes;
    if (!header_frame.rewrite) {
        output.segments.push_back(Segment{Segment::Kind::input_range, range, {}});
        return output;
    }
    const std::uint32_t rest = header_frame.offset + header_frame.size;
    output.segments.push_back(
        Segment{Segment::Kind::input_range, ByteRange{range.start_byte, header_frame.offset}, {}});
    output.segments.push_back(
        Segment{Segment::Kind::made_bytes,
                {},
                std::vector<std::uint8_t>(header_frame.bytes.begin(),
                                          header_frame.bytes.begin() + header_frame.size)});
    output.segments.push_back(
        Segment{Segment::Kind::input_range, ByteRange{rest, range.end_byte}, {}});
    output.made_header_frame = header_frame_name(header_frame.tag);
    return output;
}

}  // namespace velmo
