#pragma once

// The level of a frame's audio read from its bitstream, without the
// filterbank: for each block of the frame, an estimate of the highest
// sample magnitude of the decoded audio, as a fraction of full scale (1.0),
// over all channels.
//
// Layers I and II: a subband whose allocation is 0 is silent; every other
// one has, for each block of 12 subband samples, a scalefactor that bounds
// its samples (index i: 2^(1 - i/3)). A block's estimate is the root of the
// sum of the squared scalefactors of its coded subbands, per channel, the
// larger of the channels. A Layer I frame is one block of 384 samples, a
// Layer II frame three.
//
// Layer III: one block per granule (576 samples). Here from the side
// information alone, which the silence scan falls back to where a frame's
// main data is out of reach (stream/layer3_levels.h reads the main data).
// part2_3_length 0 is digital silence; otherwise the granule's largest
// quantized value is bounded by the Huffman tables its regions are
// coded with (each table has a largest value), and global_gain gives the
// step it is scaled by; scalefactors only lower it. The fourth root of the
// count of big values scales it up for spectra of many values (noise). This
// is coarse: see the README for how far it is off. With middle/side stereo
// the two channels' estimates add.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/body_walk.h"
#include "stream/frame_header.h"

namespace velmo {

// A Layer I/II scalefactor index's multiplier, 2^(1 - i/3): a power of two
// times one of three steps; index 63, which no encoder writes, reads as 62.
constexpr double scalefactor_multiplier_exact(std::size_t index) {
    constexpr std::array<double, 3> steps{1.0, 0.79370052598409973, 0.62996052494743658};
    const std::size_t i = index < 63 ? index : 62;
    double v = 2.0 * steps[i % 3];
    for (std::size_t k = 0; k < i / 3; ++k)
        v /= 2.0;
    return v;
}

struct FrameLevels {
    std::array<float, 3> peak{};  // by block, fraction of full scale; 0 for silence
    std::int32_t blocks = 0;      // 1, 2 or 3
    std::int32_t block_samples = 0;  // at the frame's own rate: 384 or 576
};

// 2^(1 - i/3) for scalefactor index i; index 63, which no encoder writes,
// reads as the smallest.
float scalefactor_multiplier(std::uint8_t index);

// Reads a Layer I frame's allocations and scalefactors, or a Layer II
// frame's allocations, scfsi and scalefactors, into scratch, from body: the
// frame's bytes behind the header and the crc_check word. Bytes past the end
// of body read as 0. The samples are not read (nor is scratch.sample used).
void read_layer1_scalefactors(std::span<const std::uint8_t> body, const FrameParams& params,
                              BodyScratch& scratch);
void read_layer2_scalefactors(std::span<const std::uint8_t> body, const FrameParams& params,
                              BodyScratch& scratch);

// The levels from what those reads (or the field-by-field walks) stored.
FrameLevels layer1_levels(const FrameParams& params, const BodyScratch& scratch);
FrameLevels layer2_levels(const FrameParams& params, const BodyScratch& scratch);

// What the level of a Layer III granule is read from, per channel.
struct GranuleSide {
    std::int32_t part2_3_length = 0;
    std::int32_t big_values = 0;
    std::int32_t global_gain = 0;
    std::int32_t scalefac_compress = 0;
    std::int32_t window_switching = 0;
    std::int32_t block_type = 0;
    std::array<std::int32_t, 3> table_select{};
    std::array<std::int32_t, 3> subblock_gain{};
    std::int32_t count1table_select = 0;
    // what the main data's reading takes besides (layer3_levels.h)
    std::int32_t mixed_block = 0;
    std::int32_t region0_count = 0;
    std::int32_t region1_count = 0;
    std::int32_t preflag = 0;
    std::int32_t scalefac_scale = 0;
};

struct Layer3Side {
    std::int32_t granules = 0;  // 2 for MPEG-1, 1 for the half-rate and MPEG-2.5 frames
    std::int32_t channels = 0;
    std::int32_t main_data_begin = 0;
    std::array<std::array<std::int32_t, 4>, 2> scfsi{};    // [channel][band group], MPEG-1
    std::array<std::array<GranuleSide, 2>, 2> granule{};  // [granule][channel]
};

// The side information of a Layer III frame from body, the bytes behind the
// header and the crc_check word.
Layer3Side read_layer3_side(std::span<const std::uint8_t> body, const FrameParams& params);

// The largest magnitude Huffman table t codes (0 for table 0, which codes
// only zeros); 15 plus the escape range for tables 16 to 31.
std::int32_t huffman_table_max(std::int32_t t);

// The estimate of one granule of one channel.
float granule_level(const GranuleSide& side);

FrameLevels layer3_levels(const FrameParams& params, const Layer3Side& side);

// The levels of any frame from body, by its layer; scratch holds the Layer I
// and II fields afterwards. A frame of the reserved layer has no blocks.
FrameLevels frame_levels(std::span<const std::uint8_t> body, const FrameParams& params,
                         BodyScratch& scratch);

// The walk of a Layer II frame's audio data (walk_layer2_body: the reader
// ends on the same bit) that also gives the frame's levels, reading the
// scalefactors only as far as it takes to know each part at or above
// threshold (such a part's level is then only known to reach it); the
// samples are advanced over.
FrameLevels walk_layer2_body_levels(BitReader& reader, const FrameParams& params,
                                    BodyScratch& scratch, float threshold);

// Decibels of full scale for a level; -200 for 0.
double level_dbfs(float level);

}  // namespace velmo
