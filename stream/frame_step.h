#pragma once

// One frame's step, the same for every walk over frames (the scan, the scan
// on threads, the header frame's walks): the header, the crc_check word, the
// audio data of Layers I and II, and the search for the frame behind it.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_clock.h"
#include "stream/frame_header.h"

namespace velmo {

// Samples per frame: a Layer I frame, a Layer II frame (and the count a scan
// starts with), and a Layer III frame at a half or a quarter of an MPEG-1
// rate.
inline constexpr std::int32_t layer1_frame_samples = 384;
inline constexpr std::int32_t layer2_frame_samples = 1152;
inline constexpr std::int32_t half_rate_layer3_frame_samples = 576;

// What one frame's step found.
struct FrameStep {
    std::int32_t samples = 0;      // the frame's samples at its own rate
    bool complete = false;         // the input did not end inside the frame
    std::uint32_t next_offset = 0;  // of the next syncword or the input's end, when complete
    std::uint32_t bytes_behind = 0;  // from the declared end to next_offset (bytes_behind_length)
};

// The steps of one frame that depend on nothing but the bytes from its
// syncword on: the header (into *params.header), the crc_check word and the
// body walk of Layers I and II. A Layer I or II frame sets samples_per_frame;
// other layers leave it. Returns the frame's samples at its own rate:
// samples_per_frame, or 576 for a half-rate or MPEG-2.5 Layer III frame.
inline std::int32_t read_frame(BitReader& reader, std::int32_t& samples_per_frame,
                               FrameParams& params, BodyScratch& scratch) {
    decode_frame_header(reader, params);
    const FrameHeader& header = *params.header;
    if (header.error_protection == 1) {
        std::int32_t crc_check = 0;  // read, never compared
        read_crc_word(reader, crc_check);
    }
    if (header.layer == 1) {
        samples_per_frame = layer1_frame_samples;
        walk_layer1_body(reader, params, scratch);
    } else if (header.layer == 2) {
        samples_per_frame = layer2_frame_samples;
        walk_layer2_body(reader, params, scratch);
    }
    if (header.layer == 3 && header.version != mpeg1) return half_rate_layer3_frame_samples;
    return samples_per_frame;
}

// A frame's samples by its own header alone, for a walk that keeps no count
// from frame to frame: 384 for Layer I, 1152 for Layers II and III (576 for
// Layer III at a half or a quarter of an MPEG-1 rate), none for the reserved
// layer. read_frame differs only where a count carries: an MPEG-1 Layer III
// or reserved-layer frame takes the count of the Layer I or II frame before
// it, so behind a Layer I frame it plays 384 samples on the scan's clock.
inline constexpr std::int32_t own_header_samples(const FrameHeader& header) {
    if (header.layer == 1) return layer1_frame_samples;
    if (header.layer == 4) return 0;
    if (header.layer == 3 && header.version != mpeg1) return half_rate_layer3_frame_samples;
    return layer2_frame_samples;
}

// The search for the frame behind the one at offset, whose header the reader
// has read (and, where it is walked, its audio data). A syncword pattern
// inside a frame is not a frame: when the header declares the frame's length
// and the reader has not gone past that end, the search starts at the
// declared end. A walk that ran past it, and a header that declares no
// length, search right behind what was read. Returns the next syncword's
// offset, or the input's length when there is none.
inline std::uint32_t find_next_frame(BitReader& reader, const FrameHeader& header,
                                     std::uint32_t offset) {
    const std::uint32_t length = declared_frame_length(header);
    const std::uint64_t declared_end = std::uint64_t{offset} + length;
    if (length != 0 && reader.bytes_consumed <= declared_end) {
        constexpr std::uint64_t last_offset = std::numeric_limits<std::uint32_t>::max();
        skip_to_offset(reader, static_cast<std::uint32_t>(std::min(declared_end, last_offset)));
    }
    return find_sync(reader) ? reader.bytes_consumed - 2 : reader.bytes_consumed;
}

// The bytes between the end of a frame at offset of the declared length and
// the next frame (or the input's end) at next_offset: bytes outside frames.
// 0 for a header that declares no length.
inline std::uint32_t bytes_behind_length(std::uint32_t length, std::uint32_t offset,
                                         std::uint32_t next_offset) {
    const std::uint64_t end = std::uint64_t{offset} + length;
    return length != 0 && next_offset > end ? static_cast<std::uint32_t>(next_offset - end) : 0;
}

// Behind a frame at offset that the reader has read: when the input did not
// end inside it, the search for the next and the bytes between into step.
// The declared length is taken once, before the search, which the compiler
// cannot see leave the header alone.
inline void step_behind_frame(BitReader& reader, const FrameHeader& header, std::uint32_t offset,
                              FrameStep& step) {
    if (reader.end_of_stream != 0) return;
    step.complete = true;
    const std::uint32_t length = declared_frame_length(header);
    step.next_offset = find_next_frame(reader, header, offset);
    step.bytes_behind = bytes_behind_length(length, offset, step.next_offset);
}

// The frame whose syncword is at offset, the reader standing right behind
// it: read_frame, then step_behind_frame.
inline FrameStep read_next_frame(BitReader& reader, FrameParams& params, BodyScratch& scratch,
                                 std::uint32_t offset, std::int32_t& samples_per_frame) {
    FrameStep step;
    step.samples = read_frame(reader, samples_per_frame, params, scratch);
    step_behind_frame(reader, *params.header, offset, step);
    return step;
}

// The frame's play time, samples at its own rate (read_frame), added to
// clock: n samples at a half or a quarter of an MPEG-1 rate are 2n or 4n at
// it.
inline void advance_frame_clock(FrameClock& clock, std::int32_t samples,
                                const FrameHeader& header) {
    frame_clock_advance(clock,
                        samples * clock_sample_scale[static_cast<std::size_t>(header.version)],
                        header.sampling_frequency);
}

}  // namespace velmo
