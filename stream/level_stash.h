#pragma once

// Layer III frames whose levels are read later, or not at all. A silence
// scan needs a frame's levels only where a silence could lie, and a Layer
// III frame's levels are dear (its main data's Huffman codes): the scan
// reads most frames as the plain scan does and keeps their bytes, and reads
// the levels of the kept frames only when they turn out to matter, in order,
// as the frame step with levels (level_step.h) would have read them.
//
// A frame's levels depend on the bit reservoir, which the kept frames leave
// alone: before the scan reads the levels of a frame behind them, it
// catches the reservoir up with them (stash_catch_up) and keeps a copy of
// it as it was, from which the kept frames' levels are read in turn where
// they are wanted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stream/frame_header.h"
#include "stream/frame_level.h"
#include "stream/layer3_levels.h"

namespace velmo {

struct StashedFrame {
    FrameHeader header{};
    FrameParams params{};  // its header is set when the levels are read
    std::uint32_t at = 0;  // its bytes behind the header and the crc_check word, in bytes
    std::uint32_t size = 0;
};

// The kept frames are the first count of frames, their bytes the first
// bytes_used of bytes (both only grow, and are reused).
struct LevelStash {
    std::vector<StashedFrame> frames;
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;
    std::size_t bytes_used = 0;
    bool caught_up = false;     // the reservoir has been caught up with the kept frames
    Layer3LevelState before{};  // the reservoir in front of the first kept frame, once caught up
    Layer3LevelState alone{};   // the reservoir in front of a kept frame read on its own
    std::vector<FrameLevels>
        levels;  // of the kept frames, as stash_read_back and stash_read_front read them
};

// The most frames and bytes a stash keeps; a scan reads the levels of the
// frame behind a full one.
inline constexpr std::size_t stash_frames_most = 48;
inline constexpr std::size_t stash_bytes_most = 16384;

inline bool stash_full(const LevelStash& stash) {
    return stash.count >= stash_frames_most || stash.bytes_used >= stash_bytes_most;
}

void stash_clear(LevelStash& stash);

// Room for a full stash, taken at once: a stash so set up takes no memory
// while it is used.
void stash_reserve(LevelStash& stash);

// The reservoir (layer3) as the frame steps with levels would have left it
// behind the kept frames, once; the reservoir as it was goes into the stash.
void stash_catch_up_now(LevelStash& stash, Layer3LevelState& layer3);
inline void stash_catch_up(LevelStash& stash, Layer3LevelState& layer3) {
    if (!stash.caught_up && stash.count != 0) stash_catch_up_now(stash, layer3);
}

// The levels of the kept frames into stash.levels, back from the last one,
// each read on its own (the reservoir in front of it rebuilt from the
// stash), until one has a block at or above threshold: that frame's
// number, whose levels and those of the frames behind it are read, or the
// count of frames, every one of them read and none loud. After the catching
// up, and before stash_read_front.
std::size_t stash_read_back(LevelStash& stash, float threshold);

// The levels of the kept frames in front of frame to into stash.levels, read
// in order from the reservoir in front of the first, where stash_read_back
// did not read them. Once.
void stash_read_front(LevelStash& stash, std::size_t to);

// Loud blocks where a frame's levels go unread: as many as the frame has,
// each above any threshold.
FrameLevels unread_levels(const FrameHeader& header);

// A frame kept with its bytes behind the header and the crc_check word.
void keep_layer3(LevelStash& stash, const FrameHeader& header, const FrameParams& params,
                 std::span<const std::uint8_t> body);

// The frame last kept, taken back (the input ended inside it).
void stash_drop_last(LevelStash& stash);

}  // namespace velmo
