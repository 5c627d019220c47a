#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/cut_options.h"
#include "stream/frame_clock.h"
#include "stream/frame_header.h"

namespace velmo {

// Where the range rules of the options stand in a scan: the options give
// the rules and are never changed; this is all that a scan learns of them.
struct RangeTracker {
    bool start_found = false;  // the start frame has been found
    bool end_passed = false;   // a complete frame behind the range has been seen

    bool operator==(const RangeTracker&) const = default;
};

// No start rule, or the start frame has been found.
inline bool start_settled(const CutOptions& options, const RangeTracker& range) {
    return options.start_rule == StartRule::settled || range.start_found;
}

// No end rule, or the range's end has been passed (a malformed rule never
// settles).
inline bool end_settled(const CutOptions& options, const RangeTracker& range) {
    return options.end_rule == EndRule::settled || range.end_passed;
}

// The frame scan's record: counters and the four positions the range report
// reads afterwards.
struct ScanState {
    std::uint32_t frame_count;        // complete frames so far; the number of the frame under scan
    std::uint32_t joint_frame_count;  // complete frames in joint stereo mode
    std::uint32_t bytes_between_frames;  // behind the declared ends of complete frames
    std::int32_t
        samples_per_frame;  // 384 after a Layer I frame, 1152 after Layer II; kept by others
    FramePosition current_position;  // the frame under scan; its end_clock is the running clock
    FramePosition last_position;     // the last complete frame
    FramePosition start_position;    // the start frame, or zeroed without a start option
    FramePosition end_position;      // the latest frame that passed the end rule, or zeroed
    RangeTracker range;              // where the rules stand
    // The first frame is a header frame (set before the scan): metadata, not
    // a frame of the stream. The scan reads it, gives it no number and no
    // play time, and no rule sees it; the first audio frame is frame 0.
    bool header_frame_first;
    std::uint32_t header_frame_offset;  // where it lies, once read
    std::uint32_t header_frame_end;     // the first audio frame's offset; 0 until read
    // Frame 0's bitrate_index and format (frame_format; -1 before it), and
    // whether a later frame's differ: a stream of one format at varying
    // bitrates is one that players cannot time or seek in without a header
    // frame.
    std::int32_t first_bitrate_index;
    std::int32_t first_format;
    bool bitrates_differ;
    bool formats_differ;
};

// What a frame's version, layer and sampling frequency make of it, as one
// number below frame_formats.
inline constexpr std::size_t frame_formats = 64;
inline std::int32_t frame_format(const FrameHeader& header) {
    return (header.version * 4 + header.layer) * 4 + header.sampling_frequency;
}

// Notes the bitrate and format of frame 0 (first) or of a later frame.
template <bool first>
void note_frame_format(ScanState& state, const FrameHeader& header) {
    if constexpr (first) {
        state.first_bitrate_index = header.bitrate_index;
        state.first_format = frame_format(header);
    } else {
        if (header.bitrate_index != state.first_bitrate_index) state.bitrates_differ = true;
        if (frame_format(header) != state.first_format) state.formats_differ = true;
    }
}

// Counters to 0, samples_per_frame to 1152, the four positions to zero, no
// header frame, no bitrate seen.
void scan_state_reset(ScanState& state);

// Where the copy starts and stops in the input; the byte at end_byte is not
// copied.
struct ByteRange {
    std::uint32_t start_byte;
    std::uint32_t end_byte;
};

// The end of the range, given the input's size: without an end option the
// last complete frame and the end of the input; with one, end_position, or
// the last complete frame when the rule never settled.
ByteRange settle_range(const CutOptions& options, ScanState& state, std::uint32_t file_size);

}  // namespace velmo
