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
#include "stream/layer3_levels.h"
#include "stream/level_stash.h"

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

// The bytes of a Layer III frame from the reader's place (behind the header
// and the crc_check word) to the frame's declared end, as far as the input
// holds them; none for a frame that declares no length.
inline std::span<const std::uint8_t> layer3_body(BitReader& reader, const FrameHeader& header) {
    const auto length = static_cast<std::int32_t>(declared_frame_length(header));
    const std::int32_t body = length - 4 - (header.error_protection == 1 ? 2 : 0);
    if (length == 0 || body <= 0) return {};
    top_up(reader, body);
    const std::uint64_t byte = reader_position(reader) >> 3;
    const auto held = static_cast<std::size_t>(reader.fill) - byte;
    return {reader.buffer + byte, std::min(held, static_cast<std::size_t>(body))};
}

// read_frame with the levels into levels; a frame of the reserved layer has
// no blocks. A Layer III frame's levels come from its main data (layer3, which
// keeps the bit reservoir), or from its side information where the frame
// declares no length.
//
// With a stash, a Layer III frame with main data, whose levels are dear,
// joins it instead, its levels unread, and leaves the reservoir alone: kept
// is set. The others have their levels read behind the reservoir caught up
// with the stash.
[[gnu::always_inline]] inline std::int32_t read_frame_levels(
    BitReader& reader, std::int32_t& samples_per_frame, FrameParams& params, BodyScratch& scratch,
    Layer3LevelState& layer3, float threshold, FrameLevels& levels, LevelStash* stash, bool& kept) {
    decode_frame_header(reader, params);
    const FrameHeader& header = *params.header;
    if (header.error_protection == 1) {
        std::int32_t crc_check = 0;  // read, never compared
        read_crc_word(reader, crc_check);
    }
    levels = FrameLevels{};
    kept = false;
    if (header.layer == 1) {
        samples_per_frame = layer1_frame_samples;
        read_layer1_scalefactors(level_fields(reader), params, scratch);
        levels = layer1_levels(params, scratch);
        walk_layer1_body(reader, params, scratch);
    } else if (header.layer == 2) {
        samples_per_frame = layer2_frame_samples;
        levels = walk_layer2_body_levels(reader, params, scratch, threshold);
    } else if (header.layer == 3) {
        const std::span<const std::uint8_t> body = layer3_body(reader, header);
        if (stash != nullptr) {
            kept = !body.empty();
            if (kept) {
                keep_layer3(*stash, header, params, body);
            } else {
                stash_catch_up(*stash, layer3);
            }
        }
        if (kept) {
            // the levels stay unread
        } else if (body.empty()) {
            layer3_levels_forget(layer3);
            levels = layer3_levels(params, read_layer3_side(level_fields(reader), params));
        } else {
            levels = layer3_main_data_levels(body, params, layer3);
        }
    }
    if (header.layer != 3) {
        if (stash != nullptr) stash_catch_up(*stash, layer3);
        layer3_levels_forget(layer3);
    }
    if (header.layer == 3 && header.version != mpeg1) return half_rate_layer3_frame_samples;
    return samples_per_frame;
}

// read_next_frame with the levels (or, with a stash, the frame kept there
// where read_frame_levels keeps it; a frame the input ends inside is not).
[[gnu::always_inline]] inline FrameStep read_next_frame_levels(
    BitReader& reader, FrameParams& params, BodyScratch& scratch, Layer3LevelState& layer3,
    std::uint32_t offset, std::int32_t& samples_per_frame, float threshold, FrameLevels& levels,
    LevelStash* stash = nullptr) {
    FrameStep step;
    bool kept = false;
    step.samples = read_frame_levels(reader, samples_per_frame, params, scratch, layer3, threshold,
                                     levels, stash, kept);
    step_behind_frame(reader, *params.header, offset, step);
    if (!step.complete && kept) stash_drop_last(*stash);
    return step;
}

// read_next_frame, a Layer III frame's main data area joining layer3's bit
// reservoir as read_next_frame_levels leaves it (but for last_loud, unset),
// its levels not read: for a frame whose levels nothing takes, in front of
// frames whose levels are read.
inline FrameStep read_next_frame_holding(BitReader& reader, FrameParams& params,
                                         BodyScratch& scratch, Layer3LevelState& layer3,
                                         std::uint32_t offset, std::int32_t& samples_per_frame) {
    FrameStep step;
    step.samples = read_frame(reader, samples_per_frame, params, scratch);
    const FrameHeader& header = *params.header;
    const std::span<const std::uint8_t> body =
        header.layer == 3 ? layer3_body(reader, header) : std::span<const std::uint8_t>{};
    if (body.empty()) {
        layer3_levels_forget(layer3);
    } else {
        layer3_levels_hold(body, params, layer3);
    }
    step_behind_frame(reader, header, offset, step);
    return step;
}

}  // namespace velmo
