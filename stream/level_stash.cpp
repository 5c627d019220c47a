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
}

void stash_reserve(LevelStash& stash) {
    // a full stash takes one frame past its bounds at most
    stash.frames.resize(stash_frames_most + 1);
    stash.bytes.resize(stash_bytes_most + main_data_area_most);
    stash.levels.resize(stash_frames_most + 1);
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
    if (stash.count == stash.frames.size())
        stash.frames.resize(std::max(stash.count + 1, stash_frames_most));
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
        stash.bytes.resize(
            std::max(stash.bytes_used + body.size(), stash_bytes_most + main_data_area_most));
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

// The first of the kept frames in front of frame i whose main data areas
// reach as far back as a granule's main data can begin (from 0 where they
// do not).
std::size_t reach_from(const LevelStash& stash, std::size_t i, bool& far_enough) {
    std::size_t first = i;
    std::uint32_t held = 0;
    while (first != 0 && held < reservoir_reach_most)
        held += area_bytes(stash.frames[--first]);
    far_enough = held >= reservoir_reach_most;
    return first;
}

// The reservoir in state as it is in front of kept frame i, state holding
// the one in front of the first kept frame: the main data areas of the kept
// frames in front of i, as far back as a granule can reach.
void hold_kept(LevelStash& stash, Layer3LevelState& state, std::size_t i) {
    bool far_enough = false;
    const std::size_t first = reach_from(stash, i, far_enough);
    if (far_enough) layer3_levels_forget(state);
    for (std::size_t j = first; j < i; ++j) {
        StashedFrame& frame = stash.frames[j];
        frame.params.header = &frame.header;
        layer3_levels_hold(body_of(stash, frame), frame.params, state);
    }
}

// Kept frame i's levels, the reservoir in front of it rebuilt in stash.alone.
FrameLevels alone_levels(LevelStash& stash, std::size_t i) {
    Layer3LevelState& state = stash.alone;
    layer3_levels_copy_reach(stash.before, state);
    hold_kept(stash, state, i);
    StashedFrame& frame = stash.frames[i];
    frame.params.header = &frame.header;
    state.before_taken = false;
    return layer3_main_data_levels(body_of(stash, frame), frame.params, state);
}

}  // namespace

void stash_catch_up_now(LevelStash& stash, Layer3LevelState& layer3) {
    stash.caught_up = true;
    layer3_levels_copy_reach(layer3, stash.before);
    hold_kept(stash, layer3, stash.count);
    layer3.last_loud = false;
}

std::size_t stash_read_back(LevelStash& stash, float threshold) {
    if (stash.levels.size() < stash.count)
        stash.levels.resize(std::max(stash.count, stash_frames_most));
    for (std::size_t i = stash.count; i-- > 0;) {
        const FrameLevels& levels = stash.levels[i] = alone_levels(stash, i);
        for (std::int32_t k = 0; k < levels.blocks; ++k) {
            if (!(levels.peak[static_cast<std::size_t>(k)] < threshold)) return i;
        }
    }
    return stash.count;
}

void stash_read_front(LevelStash& stash, std::size_t to) {
    for (std::size_t i = 0; i < to; ++i) {
        StashedFrame& frame = stash.frames[i];
        frame.params.header = &frame.header;
        stash.before.before_taken = false;
        stash.levels[i] =
            layer3_main_data_levels(body_of(stash, frame), frame.params, stash.before);
    }
}

}  // namespace velmo
