#include "stream/level_stash.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "stream/layer3_side_info.h"

namespace velmo {

void stash_clear(LevelStash& stash) {
    stash.count = 0;
    stash.bytes_used = 0;
    stash.caught_up = false;
    stash.read = 0;
}

FrameLevels unread_levels(const FrameHeader& header) {
    FrameLevels levels;
    if (header.layer == 4) return levels;
    levels.blocks = header.layer == 1 ? 1 : header.layer == 2 ? 3 : header.version == mpeg1 ? 2 : 1;
    levels.block_samples = header.layer == 3 ? 576 : 384;
    levels.peak.fill(std::numeric_limits<float>::infinity());
    return levels;
}

namespace {

StashedFrame& next_frame(LevelStash& stash, const FrameHeader& header, const FrameParams& params) {
    // room for a full stash at once (it takes no frame more)
    if (stash.count == stash.frames.size()) stash.frames.resize(std::max(stash.count + 1, stash_frames_most));
    StashedFrame& frame = stash.frames[stash.count++];
    frame.header = header;
    frame.params = params;
    return frame;
}

}  // namespace

void keep_layer3(LevelStash& stash, const FrameHeader& header, const FrameParams& params,
                 std::span<const std::uint8_t> body) {
    // room for a full stash at once: it takes one frame past the bound at most
    if (stash.bytes.size() < stash.bytes_used + body.size())
        stash.bytes.resize(std::max(stash.bytes_used + body.size(), stash_bytes_most + main_data_area_most));
    std::memcpy(stash.bytes.data() + stash.bytes_used, body.data(), body.size());
    StashedFrame& frame = next_frame(stash, header, params);
    frame.at = static_cast<std::uint32_t>(stash.bytes_used);
    frame.size = static_cast<std::uint32_t>(body.size());
    stash.bytes_used += body.size();
}

void stash_drop_last(LevelStash& stash) {
    stash.bytes_used -= stash.frames[--stash.count].size;
}

namespace {

std::span<const std::uint8_t> body_of(const LevelStash& stash, const StashedFrame& frame) {
    return {stash.bytes.data() + frame.at, frame.size};
}

// The bytes of a kept Layer III frame's main data area the reservoir takes.
std::uint32_t area_bytes(const StashedFrame& frame) {
    const auto side = static_cast<std::uint32_t>(
        layer3_side_info_size(frame.header.version, frame.params.channels == 1 ? 1 : 2));
    return frame.size > side ? std::min(frame.size - side, main_data_area_most) : 0;
}

}  // namespace

void stash_catch_up_now(LevelStash& stash, Layer3LevelState& layer3) {
    stash.caught_up = true;
    layer3_levels_copy_reach(layer3, stash.before);
    // only the last main data bytes a granule can reach back to count: the
    // frames from where they reach that far
    std::size_t first = stash.count;
    std::uint32_t held = 0;
    while (first != 0 && held < reservoir_reach_most)
        held += area_bytes(stash.frames[--first]);
    if (held >= reservoir_reach_most) layer3_levels_forget(layer3);
    for (std::size_t i = first; i < stash.count; ++i) {
        StashedFrame& frame = stash.frames[i];
        frame.params.header = &frame.header;
        layer3_levels_hold(body_of(stash, frame), frame.params, layer3);
    }
    layer3.last_loud = false;
}

FrameLevels stashed_levels(LevelStash& stash) {
    StashedFrame& frame = stash.frames[stash.read++];
    frame.params.header = &frame.header;
    stash.before.before_taken = false;
    return layer3_main_data_levels(body_of(stash, frame), frame.params, stash.before);
}

}  // namespace velmo
