// Frame levels from fields written bit by bit.

#include "stream/frame_level.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/bit_writer.h"

namespace velmo::test {
namespace {

TEST(ScalefactorMultiplier, FollowsTheStandardsTable) {
    EXPECT_FLOAT_EQ(scalefactor_multiplier(0), 2.0f);
    EXPECT_FLOAT_EQ(scalefactor_multiplier(1), 1.58740105f);
    EXPECT_FLOAT_EQ(scalefactor_multiplier(3), 1.0f);
    EXPECT_FLOAT_EQ(scalefactor_multiplier(62), static_cast<float>(std::exp2(1.0 - 62.0 / 3.0)));
}

// Fills the caller's header as well as the result, because the returned params point at that
// header: it must outlive them.
FrameParams layer2_params(FrameHeader& header, std::size_t table, std::int32_t channels,
                          std::int32_t bound) {
    header = FrameHeader{};
    header.layer = 2;
    FrameParams params{};
    params.header = &header;
    params.alloc_table = &alloc_tables[table];
    params.channels = channels;
    params.joint_bound = bound;
    params.subband_limit = table_subband_limit[table];
    return params;
}

// Layer II, one channel, table 2 (8 subbands: 4, 4, then six 3-bit fields).
struct Layer2Case {
    const char* what;
    std::uint32_t allocation0;  // subband 0; the others 0
    std::uint32_t scfsi;
    // Indices in stream order; scfsi fixes how many there must be: three for 0, two for 1 or 3,
    // one for 2.
    std::vector<std::uint32_t> scalefactors;
    std::array<float, 3> expected;
};

TEST(Layer2Levels, FollowTheScalefactorsOfEachBlock) {
    // Indices three apart halve the level: 0, 3, 6 and 9 give 2, 1, 0.5 and 0.25. With scfsi 1,
    // {3, 9} therefore spreads to 1, 1, 0.25. Allocations 1 and 5 both give 1 for index 3, so the
    // level does not depend on how finely the samples are coded.
    const std::vector<Layer2Case> cases{
        {"nothing coded", 0, 0, {}, {0, 0, 0}},
        {"one scalefactor for three blocks", 1, 2, {3}, {1, 1, 1}},
        {"three scalefactors", 5, 0, {0, 3, 6}, {2, 1, 0.5f}},
        {"the second block shares the first's", 5, 1, {3, 9}, {1, 1, 0.25f}},
        {"the third block shares the second's", 5, 3, {0, 6}, {2, 0.5f, 0.5f}},
    };
    for (const Layer2Case& c : cases) {
        BitWriter w;
        w.put(c.allocation0, 4);
        w.put(0, 4);
        w.put(0, 18);
        // A subband without an allocation has no scfsi and no scalefactors in the stream, so
        // writing one here would shift the fields behind it.
        if (c.allocation0 != 0) w.put(c.scfsi, 2);
        for (std::uint32_t sf : c.scalefactors) w.put(sf, 6);
        w.put(0xABCD, 16);  // samples: not read
        FrameHeader header;
        const FrameParams params = layer2_params(header, 2, 1, 32);
        BodyScratch scratch{};
        const FrameLevels levels = frame_levels(w.bytes(), params, scratch);
        EXPECT_EQ(levels.blocks, 3) << c.what;
        EXPECT_EQ(levels.block_samples, 384) << c.what;
        for (std::size_t b = 0; b < 3; ++b) EXPECT_FLOAT_EQ(levels.peak[b], c.expected[b]) << c.what;
    }
}

TEST(Layer2Levels, AddSubbandsInSquaresAndTakeTheLouderChannel) {
    // two channels, bound 4 of table 2: subbands 0 and 1 coded in channel 0,
    // subband 1 in channel 1; every scfsi 2
    BitWriter w;
    w.put(1, 4);
    w.put(0, 4);  // sb 0: ch0, ch1
    w.put(1, 4);
    w.put(1, 4);  // sb 1
    w.put(0, 6 + 6);  // sb 2, 3 (3 bits each, both channels)
    // From the bound on, both channels share one allocation field, hence four fields of 3 bits and
    // not eight.
    w.put(0, 3 * 4);  // sb 4 to 7, shared
    w.put(2, 2);
    w.put(2, 2);
    w.put(2, 2);  // scfsi: (0,0) (1,0) (1,1)
    w.put(3, 6);
    w.put(3, 6);
    // Scalefactors follow the scfsi order, subband first and channel within it, so this third one
    // belongs to subband 1 of channel 1.
    w.put(0, 6);  // scalefactors: 1.0, 1.0 in channel 0; 2.0 in channel 1
    FrameHeader header;
    const FrameParams params = layer2_params(header, 2, 2, 4);
    BodyScratch scratch{};
    const FrameLevels levels = frame_levels(w.bytes(), params, scratch);
    EXPECT_FLOAT_EQ(levels.peak[0], 2.0f);  // channel 1 louder than sqrt 2
}

TEST(Layer1Levels, OneBlockFromTheScalefactors) {
    BitWriter w;
    w.put(3, 4);
    for (int sb = 1; sb < 32; ++sb) w.put(sb == 5 ? 2 : 0, 4);
    w.put(3, 6);
    w.put(3, 6);
    FrameHeader header{};
    header.layer = 1;
    const FrameParams params{&header, nullptr, 1, 32, 32, 0};
    BodyScratch scratch{};
    const FrameLevels levels = frame_levels(w.bytes(), params, scratch);
    EXPECT_EQ(levels.blocks, 1);
    EXPECT_FLOAT_EQ(levels.peak[0], std::sqrt(2.0f));
}

// One MPEG-1 mono granule pair of side information.
std::vector<std::uint8_t> layer3_side(const GranuleSide& g0, const GranuleSide& g1) {
    BitWriter w;
    w.put(0, 9 + 5 + 4);
    for (const GranuleSide* g : {&g0, &g1}) {
        w.put(static_cast<std::uint32_t>(g->part2_3_length), 12);
        w.put(static_cast<std::uint32_t>(g->big_values), 9);
        w.put(static_cast<std::uint32_t>(g->global_gain), 8);
        w.put(0, 4);
        // Window switching off: only then do three table numbers of 5 bits follow.
        w.put(0, 1);
        for (std::int32_t t : g->table_select) w.put(static_cast<std::uint32_t>(t), 5);
        w.put(0, 4 + 3 + 1 + 1 + 1);
    }
    return w.bytes();
}

// The step is 2^((global_gain - 210) / 4), so a gain of 202 gives 2^-2. A granule with no main
// data bits is silent.
TEST(Layer3Levels, FromGlobalGainAndTheLargestValueOfTheTables) {
    FrameHeader header{};
    header.layer = 3;
    header.version = mpeg1;
    header.mode = 3;
    const FrameParams params{&header, nullptr, 1, 32, 32, 0};
    GranuleSide silent{};
    GranuleSide ones{};
    ones.part2_3_length = 40;
    ones.global_gain = 210;  // a step of 1
    GranuleSide big{};
    big.part2_3_length = 400;
    // Counted in pairs: 8 pairs are 16 values, the source of the 16^0.25 in the expected peak.
    big.big_values = 8;
    big.global_gain = 202;  // a step of 1/4
    // The largest value over the regions' tables counts: 15 from table 13, not 1 from table 1.
    big.table_select = {13, 1, 0};
    const Layer3Side side = read_layer3_side(layer3_side(silent, ones), params);
    EXPECT_EQ(side.granules, 2);
    // Shows that the second granule is read at the bit where layer3_side wrote it, before the
    // levels rely on it.
    EXPECT_EQ(side.granule[1][0].part2_3_length, 40);
    BodyScratch scratch{};
    const FrameLevels a = frame_levels(layer3_side(silent, ones), params, scratch);
    EXPECT_EQ(a.blocks, 2);
    EXPECT_EQ(a.block_samples, 576);
    EXPECT_EQ(a.peak[0], 0.0f);
    EXPECT_FLOAT_EQ(a.peak[1], 1.0f);  // count1 values only: at most 1
    const FrameLevels b = frame_levels(layer3_side(big, silent), params, scratch);
    EXPECT_FLOAT_EQ(b.peak[0],
                    static_cast<float>(0.25 * std::pow(15.0, 4.0 / 3.0) * std::pow(16.0, 0.25)));
}

// Tables from 16 on extend the value 15 by extra bits, n of them adding up to 2^n - 1: table 24
// has 4, so 15 + 15 = 30, and table 31 has 13.
TEST(HuffmanTableMax, LargestValueOfEachTable) {
    EXPECT_EQ(huffman_table_max(0), 0);
    EXPECT_EQ(huffman_table_max(1), 1);
    EXPECT_EQ(huffman_table_max(13), 15);
    EXPECT_EQ(huffman_table_max(16), 16);
    EXPECT_EQ(huffman_table_max(24), 30);
    EXPECT_EQ(huffman_table_max(31), 15 + 8191);
}

}  // namespace
}  // namespace velmo::test
