// The levels of a Layer II frame while its audio data is walked: the walk of
// layer2.cpp, which notes where the fast walk found the scalefactors (the
// frame still lies in the buffer), then the scalefactors read from there.
// Elsewhere the walk stored every scalefactor.

#include <algorithm>
#include <cmath>

#include "stream/bit_cursor.h"
#include "stream/frame_level.h"

namespace velmo {

namespace {

constexpr std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// The squared multipliers of the scalefactor indices, (2^(1 - i/3))^2, as
// scalefactor_multiplier gives them; index 63 reads as 62.
constexpr std::array<float, 64> squared_multipliers = [] {
    std::array<float, 64> squares{};
    for (std::size_t i = 0; i < squares.size(); ++i) {
        const double m = scalefactor_multiplier_exact(i);
        squares[i] = static_cast<float>(m * m);
    }
    return squares;
}();

// The levels of the three parts from the scalefactors at a bit position in
// the buffer: sums of squares by channel and part. A part is loud once one
// channel's sum reaches the square of the threshold; the reads stop when
// every part is loud.
FrameLevels levels_from(const BitReader& reader, std::uint64_t position, const FrameParams& params,
                        const BodyScratch& scratch, float threshold) {
    BitCursor cursor;
    cursor_seek(cursor, reader, position);
    std::array<std::array<float, 3>, 2> sum{};
    const float loud = threshold * threshold;
    const std::int32_t channels = params.channels == 1 ? 1 : 2;
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < channels; ++ch) {
            if (scratch.allocation[at(ch)][at(sb)] == 0) continue;
            if (cursor.count < 18) cursor_refill(cursor);
            auto& parts = sum[at(ch)];
            const float first = squared_multipliers[cursor_take(cursor, 6)];
            switch (scratch.scfsi[at(ch)][at(sb)]) {
                case 0:
                    parts[0] += first;
                    parts[1] += squared_multipliers[cursor_take(cursor, 6)];
                    parts[2] += squared_multipliers[cursor_take(cursor, 6)];
                    break;
                case 1:
                    parts[0] += first;
                    parts[1] += first;
                    parts[2] += squared_multipliers[cursor_take(cursor, 6)];
                    break;
                case 2:
                    parts[0] += first;
                    parts[1] += first;
                    parts[2] += first;
                    break;
                default: {
                    parts[0] += first;
                    const float shared = squared_multipliers[cursor_take(cursor, 6)];
                    parts[1] += shared;
                    parts[2] += shared;
                    break;
                }
            }
        }
        const auto part_loud = [&](std::size_t part) {
            return sum[0][part] >= loud || sum[1][part] >= loud;
        };
        if (part_loud(0) && part_loud(1) && part_loud(2)) break;
    }
    FrameLevels levels;
    levels.blocks = 3;
    levels.block_samples = 384;
    for (std::size_t part = 0; part < 3; ++part) {
        levels.peak[part] = std::sqrt(std::max(sum[0][part], sum[1][part]));
    }
    return levels;
}

}  // namespace

FrameLevels walk_layer2_body_levels(BitReader& reader, const FrameParams& params,
                                    BodyScratch& scratch, float threshold) {
    walk_layer2_body(reader, params, scratch);
    if (scratch.scalefactor_bits == 0) return layer2_levels(params, scratch);
    return levels_from(reader, scratch.scalefactor_bits, params, scratch, threshold);
}

}  // namespace velmo
