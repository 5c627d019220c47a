#pragma once

// One frame's step with its levels (frame_step.h's read_next_frame, which it
// leaves the reader exactly as): the same header, crc_check word and body
// walks, and the frame's block levels (frame_level.h). Only a scan that
// looks for silence takes this step; every other walk stays as it is.

#include <algorithm>
#include <cstdint>
#include <span>

#include "stream/bit_cursor.h"
#include "stream/frame_level.h"
#include "stream/frame_step.h"

namespace velmo {

// The most bytes the levels of a Layer I frame (allocations and
// scalefactors of two channels) or the side information of a Layer III
// frame take.
inline constexpr std::int32_t level_fields_bytes_at_most = 96;

// The bytes from the reader's place on, as far as they lie in the buffer (at
// most level_fields_bytes_at_most); the reader stands on a byte boundary.
inline std::span<const std::uint8_t> level_fields(BitReader& reader) {
    top_up(reader, level_fields_bytes_at_most);
    const std::uint64_t byte = reader_position(reader) >> 3;
    const auto held = static_cast<std::size_t>(reader.fill) - byte;
    return {reader.buffer + byte,
            std::min(held, static_cast<std::size_t>(level_fields_bytes_at_most))};
}

// read_frame with the levels into levels; a frame of the reserved layer has
// no blocks.
inline std::int32_t read_frame_levels(BitReader& reader, std::int32_t& samples_per_frame,
                                      FrameParams& params, BodyScratch& scratch, float threshold,
                                      FrameLevels& levels) {
    decode_frame_header(reader, params);
    const FrameHeader& header = *params.header;
    if (header.error_protection == 1) {
        std::int32_t crc_check = 0;  // read, never compared
        read_crc_word(reader, crc_check);
    }
    levels = FrameLevels{};
    if (header.layer == 1) {
        samples_per_frame = layer1_frame_samples;
        read_layer1_scalefactors(level_fields(reader), params, scratch);
        levels = layer1_levels(params, scratch);
        walk_layer1_body(reader, params, scratch);
    } else if (header.layer == 2) {
        samples_per_frame = layer2_frame_samples;
        levels = walk_layer2_body_levels(reader, params, scratch, threshold);
    } else if (header.layer == 3) {
        levels = layer3_levels(params, read_layer3_side(level_fields(reader), params));
    }
    if (header.layer == 3 && header.version != mpeg1) return half_rate_layer3_frame_samples;
    return samples_per_frame;
}

// read_next_frame with the levels.
inline FrameStep read_next_frame_levels(BitReader& reader, FrameParams& params,
                                        BodyScratch& scratch, std::uint32_t offset,
                                        std::int32_t& samples_per_frame, float threshold,
                                        FrameLevels& levels) {
    FrameStep step;
    step.samples = read_frame_levels(reader, samples_per_frame, params, scratch, threshold, levels);
    if (reader.end_of_stream != 0) return step;
    step.complete = true;
    step.next_offset = find_next_frame(reader, *params.header, offset);
    return step;
}

}  // namespace velmo
