// Frame levels from the bitstream: the Layer I and II scalefactors, the
// Layer III side information.

#include "stream/frame_level.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "stream/bit_cursor.h"
#include "stream/layer12_fields.h"

namespace velmo {

namespace {

constexpr std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// Fields of 0 to 16 bits from bytes in memory, most significant bit first;
// past the end they read as 0.
struct SpanBits {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;  // in bits
};

// The 8 bytes from byte on, the first the highest; 0 past the end.
std::uint64_t load_at(std::span<const std::uint8_t> bytes, std::size_t byte) {
    if (byte + 8 <= bytes.size()) return load_big_endian64(bytes.data() + byte);
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i)
        word = (word << 8) | (byte + i < bytes.size() ? bytes[byte + i] : 0u);
    return word;
}

std::int32_t take(SpanBits& bits, std::int32_t n) {
    if (n == 0) return 0;
    const std::uint64_t word = load_at(bits.bytes, bits.position >> 3);
    const auto skip = static_cast<std::uint32_t>(bits.position & 7);
    bits.position += static_cast<std::size_t>(n);
    return static_cast<std::int32_t>((word << skip) >> (64 - static_cast<std::uint32_t>(n)));
}

// Fields of 0 to 16 bits through a 64-bit cache, from bytes that reach at
// least 8 bytes past the last field.
struct CachedBits {
    BitCursor cursor;
};

std::int32_t take(CachedBits& bits, std::int32_t n) {
    if (n == 0) return 0;
    if (bits.cursor.count < n) cursor_refill(bits.cursor);
    return static_cast<std::int32_t>(cursor_take(bits.cursor, n));
}

// At least n bits (up to 56) ready for take_held, which takes 1 to n of them
// without looking; bits in memory are always ready.
void ensure(CachedBits& bits, std::int32_t n) {
    if (bits.cursor.count < n) cursor_refill(bits.cursor);
}

void ensure(SpanBits& /*bits*/, std::int32_t /*n*/) {}

std::int32_t take_held(CachedBits& bits, std::int32_t n) {
    return static_cast<std::int32_t>(cursor_take(bits.cursor, n));
}

std::int32_t take_held(SpanBits& bits, std::int32_t n) {
    return take(bits, n);
}

std::uint8_t read_field(SpanBits& bits, std::int32_t n) {
    return static_cast<std::uint8_t>(take(bits, n));
}

constexpr std::array<float, 64> scalefactor_multipliers = [] {
    std::array<float, 64> m{};
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<float>(scalefactor_multiplier_exact(i));
    return m;
}();

// Root of the sum of squares over the coded subbands of one channel's part.
float part_level(const BodyScratch& scratch, std::size_t ch, std::size_t part,
                 std::int32_t subbands) {
    float sum = 0.0f;
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
        if (scratch.allocation[ch][at(sb)] == 0) continue;
        const float m = scalefactor_multipliers[scratch.scalefactor[ch][part][at(sb)] & 63u];
        sum += m * m;
    }
    return std::sqrt(sum);
}

FrameLevels scalefactor_levels(const FrameParams& params, const BodyScratch& scratch,
                               std::int32_t parts, std::int32_t subbands) {
    FrameLevels levels;
    levels.blocks = parts;
    levels.block_samples = 384;
    for (std::int32_t part = 0; part < parts; ++part) {
        float peak = 0.0f;
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            peak = std::max(peak, part_level(scratch, at(ch), at(part), subbands));
        }
        levels.peak[at(part)] = peak;
    }
    return levels;
}

// The fields of one granule of one channel: 59 bits (MPEG-1) or 63, in two
// runs of at most 39 and 25.
template <class Bits>
void read_granule_side(Bits& bits, bool is_mpeg1, GranuleSide& g) {
    ensure(bits, 39);
    g.part2_3_length = take_held(bits, 12);
    g.big_values = take_held(bits, 9);
    g.global_gain = take_held(bits, 8);
    g.scalefac_compress = take_held(bits, is_mpeg1 ? 4 : 9);
    g.window_switching = take_held(bits, 1);
    ensure(bits, 25);
    if (g.window_switching != 0) {
        g.block_type = take_held(bits, 2);
        g.mixed_block = take_held(bits, 1);
        g.table_select[0] = take_held(bits, 5);
        g.table_select[1] = take_held(bits, 5);
        g.table_select[2] = 0;
        g.subblock_gain[0] = take_held(bits, 3);
        g.subblock_gain[1] = take_held(bits, 3);
        g.subblock_gain[2] = take_held(bits, 3);
    } else {
        g.block_type = 0;
        g.mixed_block = 0;
        g.table_select[0] = take_held(bits, 5);
        g.table_select[1] = take_held(bits, 5);
        g.table_select[2] = take_held(bits, 5);
        g.subblock_gain = {};
        g.region0_count = take_held(bits, 4);
        g.region1_count = take_held(bits, 3);
    }
    g.preflag = is_mpeg1 ? take_held(bits, 1) : 0;
    g.scalefac_scale = take_held(bits, 1);
    g.count1table_select = take_held(bits, 1);
}

constexpr std::array<std::int32_t, 32> huffman_max{
    0, 1, 2, 2, 0, 3, 3, 5, 5, 5, 7, 7, 7, 15, 0, 15,
    // 16 to 31: 15 plus 2^linbits - 1
    15 + 1, 15 + 3, 15 + 7, 15 + 15, 15 + 63, 15 + 255, 15 + 1023, 15 + 8191, 15 + 15, 15 + 31,
    15 + 63, 15 + 127, 15 + 255, 15 + 511, 15 + 2047, 15 + 8191};

}  // namespace

float scalefactor_multiplier(std::uint8_t index) {
    return scalefactor_multipliers[index & 63u];
}

void read_layer1_scalefactors(std::span<const std::uint8_t> body, const FrameParams& params,
                              BodyScratch& scratch) {
    SpanBits bits{body};
    read_layer1_allocation_fields(bits, params, scratch.allocation);
    read_layer1_scalefactor_fields(bits, params, scratch);
}

void read_layer2_scalefactors(std::span<const std::uint8_t> body, const FrameParams& params,
                              BodyScratch& scratch) {
    SpanBits bits{body};
    read_layer2_allocation_fields(bits, params, scratch.allocation);
    read_layer2_scalefactor_fields(bits, params, scratch);
}

FrameLevels layer1_levels(const FrameParams& params, const BodyScratch& scratch) {
    return scalefactor_levels(params, scratch, 1, 32);
}

FrameLevels layer2_levels(const FrameParams& params, const BodyScratch& scratch) {
    return scalefactor_levels(params, scratch, 3, std::min(params.subband_limit, 32));
}

namespace {

template <class Bits>
Layer3Side read_layer3_side_from(Bits& bits, const FrameParams& params) {
    const bool is_mpeg1 = params.header->version == mpeg1;
    Layer3Side side;
    side.granules = is_mpeg1 ? 2 : 1;
    side.channels = params.channels == 1 ? 1 : 2;
    side.main_data_begin = take(bits, is_mpeg1 ? 9 : 8);
    if (is_mpeg1) {
        take(bits, side.channels == 1 ? 5 : 3);  // private_bits
        for (std::int32_t ch = 0; ch < side.channels; ++ch)
            for (auto& group : side.scfsi[at(ch)]) group = take(bits, 1);
    } else {
        take(bits, side.channels == 1 ? 1 : 2);  // private_bits
    }
    for (std::int32_t gr = 0; gr < side.granules; ++gr) {
        for (std::int32_t ch = 0; ch < side.channels; ++ch) {
            read_granule_side(bits, is_mpeg1, side.granule[at(gr)][at(ch)]);
        }
    }
    return side;
}

}  // namespace

Layer3Side read_layer3_side(std::span<const std::uint8_t> body, const FrameParams& params) {
    // the side information takes at most 32 bytes; the cache loads 8 past them
    if (body.size() >= 40) {
        CachedBits bits{BitCursor{body.data(), 0, 0}};
        return read_layer3_side_from(bits, params);
    }
    SpanBits bits{body};
    return read_layer3_side_from(bits, params);
}

std::int32_t huffman_table_max(std::int32_t t) {
    return huffman_max[at(t & 31)];
}

float granule_level(const GranuleSide& g) {
    if (g.part2_3_length == 0) return 0.0f;
    // the largest value the big-value regions' tables can code; the count1
    // region's values are at most 1
    std::int32_t largest = 1;
    const std::int32_t regions = g.window_switching != 0 ? 2 : 3;
    if (g.big_values != 0) {
        largest = 0;
        for (std::int32_t r = 0; r < regions; ++r) {
            largest = std::max(largest, huffman_table_max(g.table_select[at(r)]));
        }
        largest = std::max(largest, 1);
    }
    std::int32_t gain = g.global_gain;
    if (g.window_switching != 0 && g.block_type == 2) {
        gain -= 8 * std::min({g.subblock_gain[0], g.subblock_gain[1], g.subblock_gain[2]});
    }
    // |x| = q^(4/3) * 2^((gain - 210) / 4) for the largest value; the more
    // values the big-value region holds, the more of them add up in a
    // sample: the fourth root of their count fits the fixtures' medians
    const double step = std::exp2((gain - 210) / 4.0);
    const double values = std::max(1.0, 2.0 * g.big_values);
    return static_cast<float>(step * std::pow(static_cast<double>(largest), 4.0 / 3.0) *
                              std::pow(values, 0.25));
}

FrameLevels layer3_levels(const FrameParams& params, const Layer3Side& side) {
    FrameLevels levels;
    levels.blocks = side.granules;
    levels.block_samples = 576;
    const bool middle_side =
        side.channels == 2 && params.header->mode == 1 && (params.header->mode_extension & 2) != 0;
    for (std::int32_t gr = 0; gr < side.granules; ++gr) {
        const auto& g = side.granule[at(gr)];
        const float l0 = granule_level(g[0]);
        const float l1 = side.channels == 2 ? granule_level(g[1]) : 0.0f;
        // L and R are (M + S) / sqrt 2 and (M - S) / sqrt 2
        levels.peak[at(gr)] =
            middle_side ? (l0 + l1) * static_cast<float>(std::numbers::sqrt2 / 2) : std::max(l0, l1);
    }
    return levels;
}

FrameLevels frame_levels(std::span<const std::uint8_t> body, const FrameParams& params,
                         BodyScratch& scratch) {
    switch (params.header->layer) {
        case 1:
            read_layer1_scalefactors(body, params, scratch);
            return layer1_levels(params, scratch);
        case 2:
            read_layer2_scalefactors(body, params, scratch);
            return layer2_levels(params, scratch);
        case 3:
            return layer3_levels(params, read_layer3_side(body, params));
        default:
            return FrameLevels{};
    }
}

double level_dbfs(float level) {
    return level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) : -200.0;
}

}  // namespace velmo
