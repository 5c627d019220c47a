// The levels of a Layer II frame while its audio data is walked: the walk of
// layer2.cpp, untouched (the plain scan keeps its instructions), then the
// scalefactors read from where they begin in the buffer. Where the fast walk
// ran, it stored the allocations and the scfsi, and the frame lies in the
// buffer: the scalefactors begin behind the allocation fields (as wide as
// the table's rows, the bound and the channels decide) and a 2-bit scfsi per
// coded slot. Elsewhere the walk stored every scalefactor.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stream/alloc_tables.h"
#include "stream/bit_cursor.h"
#include "stream/frame_level.h"
#include "stream/layer2_widths.h"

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

// The table of the frame when the fast walk runs on it (walk_layer2_body's
// test), or -1.
std::int32_t fast_walk_table(BitReader& reader, const FrameParams& params) {
    for (std::size_t t = 0; t < alloc_tables.size(); ++t) {
        if (params.alloc_table == &alloc_tables[t])
            return params.subband_limit == table_subband_limit[t] &&
                           top_up(reader, layer2_body_bytes_at_most)
                       ? static_cast<std::int32_t>(t)
                       : -1;
    }
    return -1;
}

// The bits of the allocation fields of the rows below n, by table.
constexpr std::array<std::array<std::uint16_t, 33>, 5> allocation_bits_below = [] {
    std::array<std::array<std::uint16_t, 33>, 5> bits{};
    for (std::size_t t = 0; t < alloc_tables.size(); ++t) {
        for (std::size_t sb = 0; sb < 32; ++sb) {
            const std::int32_t nbal = static_cast<std::int32_t>(sb) < table_subband_limit[t]
                                          ? alloc_tables[t][sb].nbal
                                          : 0;
            bits[t][sb + 1] = static_cast<std::uint16_t>(bits[t][sb] + nbal);
        }
    }
    return bits;
}();

// How many of the first limit allocations (0 to 15, one to a byte) are not 0.
std::uint32_t coded_slots(const std::array<std::uint8_t, 32>& allocation, std::int32_t limit) {
    std::uint32_t coded = 0;
    for (std::int32_t word = 0; 8 * word < limit; ++word) {
        std::uint64_t rows = 0;
        std::memcpy(&rows, allocation.data() + 8 * word, sizeof rows);
        const std::int32_t held = std::min(limit - 8 * word, 8);
        if (held < 8) rows &= (std::uint64_t{1} << (8 * held)) - 1;
        const std::uint64_t any = (rows | (rows >> 1) | (rows >> 2) | (rows >> 3)) &
                                  0x0101010101010101u;
        coded += static_cast<std::uint32_t>((any * 0x0101010101010101u) >> 56);
    }
    return coded;
}

// The bits of the allocations and the scfsi, from what the walk stored: a
// field per row and channel below the bound, one per row above it, and 2
// bits of scfsi per coded slot.
std::uint64_t bits_before_scalefactors(const FrameParams& params, std::size_t table,
                                       const BodyScratch& scratch) {
    const std::int32_t limit = params.subband_limit;
    const auto& below = allocation_bits_below[table];
    if (params.channels == 1) return below[at(limit)] + 2u * coded_slots(scratch.allocation[0], limit);
    const std::int32_t bound = std::clamp(params.joint_bound, 0, limit);
    return std::uint64_t{below[at(limit)]} + below[at(bound)] +
           2u * (coded_slots(scratch.allocation[0], limit) +
                 coded_slots(scratch.allocation[1], limit));
}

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
    const std::int32_t table = fast_walk_table(reader, params);
    const std::uint64_t start = reader_position(reader);
    walk_layer2_body(reader, params, scratch);
    if (table < 0) return layer2_levels(params, scratch);
    return levels_from(reader, start + bits_before_scalefactors(params, at(table), scratch), params,
                       scratch, threshold);
}

}  // namespace velmo
