#include "stream/body_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/frame_builder.h"
#include "tests/memory_reader.h"

namespace velmo {
namespace {

using test::BitWriter;
using test::describe;
using test::HeaderFields;
using test::MemoryReader;

// All that a walk leaves behind. walk_frames makes params.header and scratch.sample point at
// members of the same object, so a copy of a walked object would still point into the first one.
struct Walked {
    FrameHeader header{};
    FrameParams params{};
    SampleArea samples{};
    BodyScratch scratch{};
    std::uint64_t body_bits = 0;
    bool end_of_stream = false;
};

// Walks the frames at the start of bytes, one after another; body_bits is the
// last frame's. Trailing bytes make sure a walk that reads too far is seen.
void walk_frames(std::vector<std::uint8_t> bytes, int frames, Walked& w) {
    bytes.insert(bytes.end(), 64, 0xA5);
    MemoryReader m(std::move(bytes));
    // decode_frame_header and the walks get at the header and the samples only through these
    // pointers, so both are set before the first frame. An ASSERT that fails in the loop leaves
    // just this function; the calling test goes on with whatever w holds by then.
    w.params.header = &w.header;
    w.scratch.sample = &w.samples;
    for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(find_sync(m.reader)) << describe(m.reader);
        decode_frame_header(m.reader, w.params);
        std::int32_t crc = 0;
        if (w.header.error_protection) read_crc_word(m.reader, crc);
        // Taken behind the header and the CRC word, so neither counts in body_bits and a protected
        // frame gives the same number as an unprotected one.
        const std::uint64_t start = test::bit_position(m.reader);
        if (w.header.layer == 1) walk_layer1_body(m.reader, w.params, w.scratch);
        if (w.header.layer == 2) walk_layer2_body(m.reader, w.params, w.scratch);
        w.body_bits = test::bit_position(m.reader) - start;
    }
    w.end_of_stream = m.reader.end_of_stream != 0;
}

// Allocation fields of one frame in stream order: two per subband below the
// bound (channel 0, then 1), one from the bound to the limit.
void put_allocations(BitWriter& w, int bound, int limit, const std::function<int(int)>& nbal,
                     const std::function<int(int, int)>& value) {
    // Above the bound value is asked for channel 0 only, as both channels share that field. With
    // 32 subbands of 4 bits and bound 4 this writes 4 * 2 + 28 = 36 fields, 144 bits.
    for (int sb = 0; sb < limit; ++sb) {
        const int fields = sb < bound ? 2 : 1;
        for (int ch = 0; ch < fields; ++ch) w.put(static_cast<std::uint32_t>(value(ch, sb)), nbal(sb));
    }
}

int four_bits(int) { return 4; }
int no_allocation(int, int) { return 0; }

// The first subband whose allocation is written once. A single channel has one field everywhere,
// hence 0; joint stereo gives 4, 8, 12 or 16 by mode_extension; the other modes have two fields in
// all 32 subbands.
int layer1_bound(const HeaderFields& f) {
    if (f.mode == 3) return 0;
    return f.mode == 1 ? 4 + 4 * f.mode_extension : 32;
}

struct EmptyCase {
    const char* name;
    HeaderFields fields;
    // With every allocation 0 no scalefactors or samples follow, so this is the size of the
    // allocation fields alone.
    std::uint64_t bits;
};

TEST(LayerOneWalkTest, AllocationsOnly) {
    const EmptyCase cases[] = {
        {"SingleChannel", {.layer_field = 3, .bitrate_index = 4, .mode = 3}, 128},
        {"Stereo", {.layer_field = 3, .bitrate_index = 4, .mode = 0}, 256},
        {"DualChannel", {.layer_field = 3, .bitrate_index = 4, .mode = 2}, 256},
        {"JointExt0", {.layer_field = 3, .bitrate_index = 4, .mode = 1, .mode_extension = 0}, 144},
        {"JointExt1", {.layer_field = 3, .bitrate_index = 4, .mode = 1, .mode_extension = 1}, 160},
        {"JointExt2", {.layer_field = 3, .bitrate_index = 4, .mode = 1, .mode_extension = 2}, 176},
        {"JointExt3", {.layer_field = 3, .bitrate_index = 4, .mode = 1, .mode_extension = 3}, 192},
        {"ProtectedStereo", {.layer_field = 3, .protection_bit = 0, .bitrate_index = 4}, 256},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        test::put_header(w, c.fields);
        // Nothing here compares the CRC word. If it were not read before the walk, its ones would
        // pass for four allocations of 15 and the bit count would be far too high.
        if (c.fields.protection_bit == 0) w.put(0xFFFF, 16);
        put_allocations(w, layer1_bound(c.fields), 32, four_bits, no_allocation);
        Walked walked;
        walk_frames(w.bytes(), 1, walked);
        EXPECT_EQ(walked.body_bits, c.bits);
    }
}

TEST(LayerOneWalkTest, JointSubbandAboveTheBoundHasOneSampleTwoScalefactors) {
    const HeaderFields f{.layer_field = 3, .bitrate_index = 4, .mode = 1, .mode_extension = 0};
    BitWriter w;
    test::put_header(w, f);
    put_allocations(w, 4, 32, four_bits, [](int, int sb) { return sb == 20 ? 3 : 0; });
    w.put(11, 6);  // channel 0's scalefactor
    w.put(22, 6);  // channel 1's
    // Allocation 3 means samples of 4 bits, one more than the value. The set's number is the
    // sample, so what remains after the walk tells which set was stored last.
    for (int set = 0; set < 12; ++set) w.put(static_cast<std::uint32_t>(set), 4);
    Walked walked;
    walk_frames(w.bytes(), 1, walked);
    // The 64 bits are all that subband 20 takes: its 4-bit allocation, two scalefactors of 6 and
    // twelve samples of 4. The 4 taken off is that same allocation, already in the 144.
    EXPECT_EQ(walked.body_bits, 144u - 4u + 64u);
    // The one allocation field must reach channel 1 too, or its scalefactor would not be read and
    // the samples would start 6 bits early.
    EXPECT_EQ(walked.scratch.allocation[1][20], 3);
    EXPECT_EQ(walked.scratch.scalefactor[0][0][20], 11);
    EXPECT_EQ(walked.scratch.scalefactor[1][0][20], 22);
    EXPECT_EQ(walked.samples[0][0][20], 11);  // the last set's sample, kept in channel 0
}

TEST(LayerOneWalkTest, JointSubbandBelowTheBoundHasTwoOfEverything) {
    const HeaderFields f{.layer_field = 3, .bitrate_index = 4, .mode = 1, .mode_extension = 3};
    BitWriter w;
    test::put_header(w, f);
    put_allocations(w, 16, 32, four_bits, [](int, int sb) { return sb == 2 ? 3 : 0; });
    w.put(5, 6);
    w.put(6, 6);
    for (int set = 0; set < 12; ++set) {
        w.put(1, 4);
        w.put(2, 4);
    }
    Walked walked;
    walk_frames(w.bytes(), 1, walked);
    // Subband 2 takes 116 bits: two allocations of 4, two scalefactors of 6 and twelve sets of two
    // 4-bit samples. The 8 taken off is the pair of allocations already in the 192.
    EXPECT_EQ(walked.body_bits, 192u - 8u + 116u);
    EXPECT_EQ(walked.samples[0][0][2], 1);
    EXPECT_EQ(walked.samples[1][0][2], 2);
}

// The walk does not turn the forbidden value away; it follows the same width rule, 15 + 1 bits, so
// its position in the stream stays defined. The all-ones sample also shows that 16 bits are kept
// without becoming negative.
TEST(LayerOneWalkTest, ForbiddenAllocationFifteenTakesSixteenBitSamples) {
    const HeaderFields f{.layer_field = 3, .bitrate_index = 14, .mode = 3};
    BitWriter w;
    test::put_header(w, f);
    put_allocations(w, 0, 32, four_bits, [](int, int sb) { return sb == 5 ? 15 : 0; });
    w.put(63, 6);
    for (int set = 0; set < 12; ++set) w.put(0xFFFF, 16);
    Walked walked;
    walk_frames(w.bytes(), 1, walked);
    EXPECT_EQ(walked.body_bits, 128u + 6u + 192u);
    EXPECT_EQ(walked.samples[0][0][5], 0xFFFF);
}

TEST(LayerOneWalkTest, SecondFrameDoesNotDependOnTheFirst) {
    const HeaderFields f{.layer_field = 3, .bitrate_index = 4, .mode = 0};
    BitWriter w;
    test::put_header(w, f);
    // Only the first frame has a coded subband. Both frames use the same scratch area, so an
    // allocation left over from here would add 6 + 12 * 8 = 102 bits to the second frame's 256.
    put_allocations(w, 32, 32, four_bits, [](int ch, int sb) { return ch == 1 && sb == 9 ? 7 : 0; });
    w.put(1, 6);
    for (int set = 0; set < 12; ++set) w.put(3, 8);
    // The first frame is 32 + 256 + 6 + 96 = 390 bits long, so two zero bits follow. The search
    // looks at whole bytes and would miss a second header that began inside one.
    w.align();
    test::put_header(w, f);
    put_allocations(w, 32, 32, four_bits, no_allocation);
    Walked walked;
    walk_frames(w.bytes(), 2, walked);
    EXPECT_EQ(walked.body_bits, 256u);
}

int nbal_of(int table, int sb) {
    return alloc_tables[static_cast<std::size_t>(table)][static_cast<std::size_t>(sb)].nbal;
}

struct LayerTwoEmptyCase {
    const char* name;
    HeaderFields fields;
    int table;
    int bound;
    // Given as a number, not summed from the table: the frame is written with the widths of the
    // same table that the walk reads, so a wrong width would otherwise go unnoticed.
    std::uint64_t bits;
};

TEST(LayerTwoWalkTest, AllocationsOnly) {
    const LayerTwoEmptyCase cases[] = {
        {"MonoTable0", {.bitrate_index = 4, .mode = 3}, 0, 0, 88},
        {"MonoTable1", {.bitrate_index = 10, .mode = 3}, 1, 0, 94},
        {"MonoTable2", {.bitrate_index = 1, .mode = 3}, 2, 0, 26},
        {"MonoTable3", {.bitrate_index = 1, .sampling_frequency = 2, .mode = 3}, 3, 0, 38},
        {"StereoTable0", {.bitrate_index = 8}, 0, 27, 176},
        {"StereoTable1", {.bitrate_index = 10}, 1, 30, 188},
        {"DualTable2", {.bitrate_index = 4, .mode = 2}, 2, 8, 52},
        {"StereoTable3", {.bitrate_index = 4, .sampling_frequency = 2}, 3, 12, 76},
        {"JointTable0Ext0", {.bitrate_index = 8, .mode = 1}, 0, 4, 104},
        {"JointTable2Ext0", {.bitrate_index = 4, .mode = 1}, 2, 4, 40},
        {"JointTable2Ext1", {.bitrate_index = 4, .mode = 1, .mode_extension = 1}, 2, 8, 52},
        {"JointTable2Ext2", {.bitrate_index = 4, .mode = 1, .mode_extension = 2}, 2, 12, 52},
        {"JointTable2Ext3", {.bitrate_index = 4, .mode = 1, .mode_extension = 3}, 2, 16, 52},
        {"JointTable3Ext3", {.bitrate_index = 4, .sampling_frequency = 2, .mode = 1, .mode_extension = 3}, 3, 16, 76},
        {"ProtectedMonoTable0", {.protection_bit = 0, .bitrate_index = 4, .mode = 3}, 0, 0, 88},
        // half-rate frames: the fifth table at any bitrate
        {"HalfRateMono", {.id = 0, .bitrate_index = 4, .mode = 3}, 4, 0, 75},
        {"HalfRateStereo", {.id = 0, .bitrate_index = 14, .sampling_frequency = 2}, 4, 30, 150},
        {"HalfRateJointExt1", {.id = 0, .bitrate_index = 10, .mode = 1, .mode_extension = 1}, 4, 8, 103},
        {"HalfRateJointExt3", {.id = 0, .bitrate_index = 1, .mode = 1, .mode_extension = 3}, 4, 16, 122},
    };
    for (const LayerTwoEmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int limit = table_subband_limit[static_cast<std::size_t>(c.table)];
        BitWriter w;
        test::put_header(w, c.fields);
        if (c.fields.protection_bit == 0) w.put(0x1234, 16);
        // Table 2 codes 8 subbands, so bounds 12 and 16 come down to 8 there: each subband has two
        // fields and the frame takes 2 * 26 = 52 bits. With bound 4 only the first four rows, 4 +
        // 4 + 3 + 3 bits, come twice: 26 + 14 = 40.
        put_allocations(w, std::min(c.bound, limit), limit, [&](int sb) { return nbal_of(c.table, sb); },
                        no_allocation);
        Walked walked;
        walk_frames(w.bytes(), 1, walked);
        // The walk gets its table from the header, not from the test, so this shows that bitrate,
        // sampling rate, mode and version led to the one the case names.
        EXPECT_EQ(walked.params.alloc_table, &alloc_tables[static_cast<std::size_t>(c.table)]);
        EXPECT_EQ(walked.body_bits, c.bits);
    }
}

// Single channel, table 2 (mono 32 kbps at 44.1 kHz): one coded subband 0.
struct CodedCase {
    const char* name;
    int allocation;
    int scfsi;
    int sample_width;
    // Codewords for one granule: 1 when three samples are grouped, else 3. The twelve granules
    // thus take 12 * codewords * sample_width bits; GroupedTenBits gives 26 + 2 + 6 + 120 = 154.
    int codewords;
    std::uint64_t bits;
};

TEST(LayerTwoWalkTest, OneCodedSubband) {
    const CodedCase cases[] = {
        {"GroupedFiveBits", 1, 2, 5, 1, 94},
        {"GroupedTenBits", 3, 2, 10, 1, 154},
        {"ThreeCodewordsScfsi0", 4, 0, 4, 3, 26 + 2 + 18 + 12 * 12},
        {"ThreeCodewordsScfsi1", 5, 1, 5, 3, 26 + 2 + 12 + 12 * 15},
        {"ThreeCodewordsScfsi3", 15, 3, 15, 3, 26 + 2 + 12 + 12 * 45},
    };
    for (const CodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        test::put_header(w, {.bitrate_index = 1, .mode = 3});
        put_allocations(w, 0, 8, [](int sb) { return nbal_of(2, sb); },
                        [&](int, int sb) { return sb == 0 ? c.allocation : 0; });
        w.put(static_cast<std::uint32_t>(c.scfsi), 2);
        // scfsi says how many of the three scalefactors are sent: 0 all three, 2 a single one, 1
        // and 3 two of them.
        const int fields = c.scfsi == 0 ? 3 : c.scfsi == 2 ? 1 : 2;
        for (int i = 0; i < fields; ++i) w.put(static_cast<std::uint32_t>(10 + i), 6);
        for (int g = 0; g < 12 * c.codewords; ++g) w.put(1, c.sample_width);
        Walked walked;
        walk_frames(w.bytes(), 1, walked);
        EXPECT_EQ(walked.body_bits, c.bits);
        EXPECT_EQ(walked.scratch.scfsi[0][0], c.scfsi);
    }
}

TEST(LayerTwoWalkTest, ScalefactorsSharedBetweenParts) {
    // mono table 0 (64 kbps at 44.1 kHz), subbands 0 to 3 coded with scfsi 0 to 3
    BitWriter w;
    test::put_header(w, {.bitrate_index = 4, .mode = 3});
    put_allocations(w, 0, 27, [](int sb) { return nbal_of(0, sb); },
                    [](int, int sb) { return sb < 4 ? 1 : 0; });
    // The scfsi of all coded subbands come before the first scalefactor, so the two can't be
    // written in one loop.
    for (int sb = 0; sb < 4; ++sb) w.put(static_cast<std::uint32_t>(sb), 2);
    const int fields[] = {3, 2, 1, 2};
    for (int sb = 0; sb < 4; ++sb) {
        // Each value names its subband and its place there: 12 is the second scalefactor sent for
        // subband 1. A mix-up between subbands or parts shows in the number itself.
        for (int i = 0; i < fields[sb]; ++i) w.put(static_cast<std::uint32_t>(sb * 10 + i + 1), 6);
    }
    for (int g = 0; g < 12 * 4; ++g) w.put(0, 5);
    Walked walked;
    walk_frames(w.bytes(), 1, walked);
    // 88 bits of allocations, four scfsi of 2, eight scalefactors of 6, and in each of 12 granules
    // four grouped codewords of 5.
    EXPECT_EQ(walked.body_bits, 88u + 8u + 6u * 8u + 12u * 20u);
    const auto& sf = walked.scratch.scalefactor[0];
    // scfsi 1 uses the first value for parts 0 and 1, scfsi 2 uses its one value for all three,
    // and scfsi 3 uses the second value for parts 1 and 2.
    const int expected[4][3] = {{1, 2, 3}, {11, 11, 12}, {21, 21, 21}, {31, 32, 32}};
    for (int sb = 0; sb < 4; ++sb) {
        for (int part = 0; part < 3; ++part) {
            EXPECT_EQ(sf[static_cast<std::size_t>(part)][static_cast<std::size_t>(sb)], expected[sb][part])
                << "subband " << sb << " part " << part;
        }
    }
}

TEST(LayerTwoWalkTest, HighestAllocationOfTableZeroTakesSixteenBitCodewords) {
    BitWriter w;
    test::put_header(w, {.bitrate_index = 4, .mode = 3});
    put_allocations(w, 0, 27, [](int sb) { return nbal_of(0, sb); },
                    [](int, int sb) { return sb == 0 ? 15 : 0; });
    w.put(0, 2);
    // Three scalefactors of 6 bits written in one go, all zero, as scfsi 0 calls for.
    w.put(0, 18);
    for (int g = 0; g < 36; ++g) w.put(0xFFFF, 16);
    Walked walked;
    walk_frames(w.bytes(), 1, walked);
    EXPECT_EQ(walked.body_bits, 88u + 2u + 18u + 576u);
    // The middle index is the sample's place in its granule, so 2 is the third codeword; a walk
    // that kept only the first would fail here.
    EXPECT_EQ(walked.samples[0][2][0], 0xFFFF);
}

// Half-rate, single channel: subband 0 at its highest allocation (16383
// steps, three 14-bit codewords), subband 11 at 3 (9 steps, grouped in 10).
TEST(LayerTwoWalkTest, HalfRateWidestAndGroupedCodewords) {
    BitWriter w;
    test::put_header(w, {.id = 0, .bitrate_index = 6, .sampling_frequency = 1, .mode = 3});
    // Row 11 has 2-bit allocations, so 3 is the highest it can carry; row 0 has 4 bits and goes up
    // to 15.
    put_allocations(w, 0, 30, [](int sb) { return nbal_of(4, sb); },
                    [](int, int sb) { return sb == 0 ? 15 : sb == 11 ? 3 : 0; });
    w.put(2, 2);
    w.put(2, 2);
    w.put(5, 6);
    w.put(6, 6);
    // Granules are the outer order: subband 0's three codewords, then subband 11's one, twelve
    // times over. That is 3 * 14 + 10 = 52 bits a granule.
    for (int g = 0; g < 12; ++g) {
        for (int i = 0; i < 3; ++i) w.put(0x3FFF, 14);
        w.put(static_cast<std::uint32_t>(g), 10);
    }
    Walked walked;
    walk_frames(w.bytes(), 1, walked);
    EXPECT_EQ(walked.body_bits, 75u + 4u + 12u + 12u * 52u);
    EXPECT_EQ(walked.samples[0][2][0], 0x3FFF);
    // A grouped codeword is kept whole in the first place, not split into its three samples: 11 is
    // the codeword of the last granule.
    EXPECT_EQ(walked.samples[0][0][11], 11);
}

TEST(LayerTwoWalkTest, JointSubbandAboveTheBound) {
    // joint stereo table 2, bound 4; subband 5 coded: two scfsi and two sets
    // of scalefactors, but one slot of codewords per granule
    BitWriter w;
    test::put_header(w, {.bitrate_index = 4, .mode = 1});
    put_allocations(w, 4, 8, [](int sb) { return nbal_of(2, sb); },
                    [](int, int sb) { return sb == 5 ? 1 : 0; });
    // Both channels' scfsi come first, then channel 0's scalefactor and channel 1's. The value 2
    // means one scalefactor for all parts, so part 2 below must hold it as well.
    w.put(2, 2);
    w.put(2, 2);
    w.put(7, 6);
    w.put(9, 6);
    for (int g = 0; g < 12; ++g) w.put(static_cast<std::uint32_t>(g), 5);
    Walked walked;
    walk_frames(w.bytes(), 1, walked);
    // The 60 bits are twelve codewords of 5; if the channels had their own codewords above the
    // bound, there would be 120.
    EXPECT_EQ(walked.body_bits, 40u + 4u + 12u + 60u);
    EXPECT_EQ(walked.scratch.allocation[1][5], 1);
    EXPECT_EQ(walked.scratch.scalefactor[0][2][5], 7);
    EXPECT_EQ(walked.scratch.scalefactor[1][2][5], 9);
    EXPECT_EQ(walked.samples[0][0][5], 11);
}

TEST(BodyWalkTest, InputEndingInsideTheBodyReadsZeros) {
    for (int layer_field : {3, 2}) {
        SCOPED_TRACE(layer_field);
        BitWriter w;
        test::put_header(w, {.layer_field = layer_field, .bitrate_index = 4, .mode = 3});
        // Header and field make 36 bits, so the last of the five bytes is 0xF0. The second
        // allocation is read from its zero half and the later ones from behind the end. Allocation
        // 15 keeps subband 0 coded, so the walk must also get through its scalefactors and samples
        // without input.
        w.put(0xF, 4);  // the first allocation field, 15: then the input ends
        std::vector<std::uint8_t> bytes = w.bytes();
        // The frame goes to the reader directly because walk_frames would append bytes, and the
        // input would no longer end inside the body.
        MemoryReader m(bytes);
        Walked walked;
        walked.params.header = &walked.header;
        walked.scratch.sample = &walked.samples;
        ASSERT_TRUE(find_sync(m.reader));
        decode_frame_header(m.reader, walked.params);
        if (layer_field == 3) walk_layer1_body(m.reader, walked.params, walked.scratch);
        else walk_layer2_body(m.reader, walked.params, walked.scratch);
        EXPECT_EQ(m.reader.end_of_stream, 1);
        // Reads behind the end don't move the count, so it stops at the input's five bytes however
        // many fields the walk still asks for.
        EXPECT_EQ(m.reader.bytes_consumed, bytes.size());
        EXPECT_EQ(walked.scratch.allocation[0][1], 0);
    }
}

}  // namespace
}  // namespace velmo
