#pragma once

// Test-only: the block levels of a whole stream, walked frame by frame by
// the lengths its headers declare, on the timeline of its decoded audio as
// ffmpeg gives it.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "stream/frame_level.h"

namespace velmo::test {

struct LevelBlock {
    std::int64_t start;  // in samples of the decoded audio; negative before its first sample
    std::int64_t length;
    float level;
};

struct StreamLevels {
    std::uint32_t rate = 0;
    std::vector<LevelBlock> blocks;
    std::int64_t frame_samples = 0;  // samples per frame, for errors counted in frames
};

// An MP3 whose first frame is an Info or Xing frame with a LAME tag: that
// frame is not audio, and ffmpeg drops the encoder delay the tag gives and
// the decoder's own delay of 529 samples from the decoded audio. Elsewhere
// the decoded audio starts with the stream's first sample.
StreamLevels stream_levels(std::span<const std::uint8_t> bytes);

// What a whole frame's visitor gets: its header read, its bytes from the
// syncword to its declared end, and its body behind the header and CRC word.
using WholeFrameVisit = std::function<bool(const FrameParams& params,
                                           std::span<const std::uint8_t> frame,
                                           std::span<const std::uint8_t> body)>;

// Walks the stream by the lengths its headers declare and calls visit for
// each frame in order, up to the first that the bytes do not hold whole (or
// that declares no length), or until visit returns false.
void walk_whole_frames(std::span<const std::uint8_t> bytes, const WholeFrameVisit& visit);

}  // namespace velmo::test
