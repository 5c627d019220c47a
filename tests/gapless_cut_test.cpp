// The made parts of a gapless Layer III cut: the reservoir the copied frames
// reach back to, the made frames that hold it, and the LAME tag's trim. The
// decoders' side of it (that ffmpeg and mpg123 decode such cuts to exactly
// the input's samples) is shown by tests/gapless/prove.py.

#include "stream/gapless_cut.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/e2e_support.h"

namespace velmo {
namespace {

using velmo::test::Bytes;

// The two kinds of Layer III frame the arithmetic tells apart: MPEG-1's two
// granules of 1152 samples, and the half-rate and MPEG-2.5 one of 576.
Layer3Frame kind_of(std::uint8_t granules, std::uint32_t samples) {
    Layer3Frame kind;
    kind.granules = granules;
    kind.samples = samples;
    return kind;
}

const Layer3Frame mpeg1_kind = kind_of(2, 1152);
const Layer3Frame half_rate = kind_of(1, 576);

// Frames of the given main data areas, each behind a 36-byte header and
// side information, one after the other from offset 1000.
std::vector<FrameSpan> frames_of(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& areas) {
    std::vector<FrameSpan> frames;
    std::uint64_t at = 1000;
    for (const auto& [area, main_data_begin] : areas) {
        frames.push_back({at, 36 + area, 36, main_data_begin});
        at += 36 + area;
    }
    return frames;
}

TEST(GaplessCut, ReservoirReachIsTheFarthestAnyCopiedFramePointsBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> copied;  // area, main_data_begin
        std::uint32_t reach;
    };
    const Case cases[] = {
        {"no reservoir", {{100, 0}, {100, 0}}, 0},
        {"the first frame", {{100, 200}, {100, 50}}, 200},
        {"a later frame past the first one's area", {{100, 30}, {100, 150}}, 50},
        {"past two small areas", {{20, 10}, {20, 5}, {300, 90}}, 50},
        {"within the copied frames", {{400, 10}, {100, 390}}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reservoir_reach(frames_of(c.copied)), c.reach);
    }
}

TEST(GaplessCut, ReservoirRangesAreTheLastMainDataBytesWithoutHeaders) {
    // areas at 1036..1136, 1172..1192, 1228..1528
    const std::vector<FrameSpan> before = frames_of({{100, 0}, {20, 0}, {300, 0}});
    EXPECT_EQ(reservoir_ranges(before, 0), std::vector<ByteSpan>{});
    EXPECT_EQ(reservoir_ranges(before, 300), (std::vector<ByteSpan>{{1228, 300}}));
    EXPECT_EQ(reservoir_ranges(before, 330),
              (std::vector<ByteSpan>{{1126, 10}, {1172, 20}, {1228, 300}}));
    // more than the stream holds: what there is
    EXPECT_EQ(reservoir_ranges(before, 500),
              (std::vector<ByteSpan>{{1036, 100}, {1172, 20}, {1228, 300}}));
}

TEST(GaplessCut, OverlapIsTwoGranulesOrTheFramesBeforeTheRange) {
    EXPECT_EQ(overlap_frames(mpeg1_kind, 0), 0u);
    EXPECT_EQ(overlap_frames(mpeg1_kind, 5), 1u);
    EXPECT_EQ(overlap_frames(half_rate, 1), 1u);
    EXPECT_EQ(overlap_frames(half_rate, 5), 2u);
}

struct MadeKind {
    const char* name;
    std::array<std::uint8_t, 4> header;  // of an input frame
    std::vector<std::uint32_t> reservoirs;
};

// The reservoir a decoder holds after the made frames: every main data area
// joined, less what a frame's main_data_begin does not keep of the frames
// before it.
Bytes decoder_reservoir(const std::vector<Bytes>& made) {
    Bytes joined;
    for (const Bytes& frame : made) {
        const Layer3Frame kind = *read_layer3_frame(frame);
        const Layer3SideInfo info = *read_layer3_side_info(frame);
        joined.erase(joined.begin(), joined.end() - std::min<std::ptrdiff_t>(
                                                        static_cast<std::ptrdiff_t>(joined.size()),
                                                        info.main_data_begin));
        joined.insert(joined.end(), frame.begin() + static_cast<std::ptrdiff_t>(layer3_main_data_offset(kind)),
                      frame.end());
    }
    return joined;
}

TEST(GaplessCut, MadeFramesAreSilentFramesOfTheInputsKindHoldingTheReservoir) {
    const MadeKind kinds[] = {
        // 44.1 kHz joint stereo with CRC word, copyright and original set
        {"mpeg1 44.1k stereo", {0xFF, 0xFA, 0x92, 0x6C}, {1, 68, 69, 300, 486, 487, 511}},
        {"mpeg1 32k mono", {0xFF, 0xFB, 0x58, 0xC4}, {10, 400, 511}},
        {"mpeg2 22.05k stereo", {0xFF, 0xF3, 0x80, 0x04}, {1, 100, 255}},
        {"mpeg25 8k mono", {0xFF, 0xE3, 0x18, 0xC4}, {1, 40, 255}},
    };
    for (const MadeKind& kind : kinds) {
        const Layer3Frame input = *read_layer3_frame(kind.header);
        for (const std::uint32_t size : kind.reservoirs) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(size) + " bytes");
            Bytes reservoir(size);
            std::iota(reservoir.begin(), reservoir.end(), std::uint8_t{1});
            const std::vector<Bytes> made = make_reservoir_frames(kind.header, reservoir);
            ASSERT_FALSE(made.empty());
            for (const Bytes& frame : made) {
                const std::optional<Layer3Frame> f = read_layer3_frame(frame);
                ASSERT_TRUE(f);
                ASSERT_EQ(frame.size(), f->length);
                EXPECT_EQ(f->version, input.version);
                EXPECT_EQ(f->sampling_frequency, input.sampling_frequency);
                EXPECT_EQ(f->mode, input.mode);
                EXPECT_FALSE(f->crc_word);
                EXPECT_EQ(f->padding_bit, 0);
                EXPECT_EQ(frame[3] & 0x0F, kind.header[3] & 0x0F);  // copyright, original, emphasis
                EXPECT_LE(layer3_main_data_size(*f), reservoir_keep_max);
                Layer3SideInfo silent = *read_layer3_side_info(frame);
                silent.main_data_begin = 0;
                EXPECT_EQ(silent, Layer3SideInfo{});
            }
            EXPECT_EQ(read_layer3_side_info(made[0])->main_data_begin, 0);
            const Bytes held = decoder_reservoir(made);
            ASSERT_GE(held.size(), size);
            EXPECT_EQ(Bytes(held.end() - size, held.end()), reservoir);
            if (made.size() == 1) {
                // the lowest bitrate that holds it
                const Layer3Frame f = *read_layer3_frame(made[0]);
                std::array<std::uint8_t, 4> lower{made[0][0], made[0][1], made[0][2], made[0][3]};
                lower[2] = static_cast<std::uint8_t>(lower[2] - 0x10);
                if (f.bitrate_index > 1) {
                    EXPECT_LT(layer3_main_data_size(*read_layer3_frame(lower)), size);
                }
            }
        }
        EXPECT_TRUE(make_reservoir_frames(kind.header, {}).empty());
        // silent frames of the lowest bitrate go in front
        const std::vector<Bytes> silent = make_reservoir_frames(kind.header, Bytes(5, 7), 2);
        ASSERT_EQ(silent.size(), 3u);
        EXPECT_EQ(read_layer3_frame(silent[0])->bitrate_index, 1);
        EXPECT_EQ(silent[0], silent[1]);
        EXPECT_EQ(decoder_reservoir(silent).size() - decoder_reservoir({silent[2]}).size(), 0u);
        EXPECT_EQ(Bytes(silent[2].end() - 5, silent[2].end()), Bytes(5, 7));
    }
}

// At 44.1 kHz stereo no area within what ffmpeg keeps holds more than 486
// bytes (160 kbps): two frames then.
TEST(GaplessCut, ReservoirBeyondTheLargestKeptAreaTakesTwoFrames) {
    const std::array<std::uint8_t, 4> header{0xFF, 0xFB, 0x90, 0x44};
    EXPECT_EQ(make_reservoir_frames(header, Bytes(486)).size(), 1u);
    EXPECT_EQ(make_reservoir_frames(header, Bytes(487)).size(), 2u);
}

TEST(GaplessCut, LeadFramesKeepTheSynthesisPhaseAndRoomForTheDecoderDelay) {
    struct Case {
        const char* name;
        const Layer3Frame& kind;
        std::uint64_t first, n;
        std::uint32_t least;
        std::uint64_t play_offset;
        std::uint32_t phase;
        std::uint32_t lead;
    };
    const Case cases[] = {
        {"MPEG-1: 36 slots a frame keep every phase of 4", mpeg1_kind, 41, 10, 2, 0, 4, 2},
        {"half rate: an even shift of frames", half_rate, 41, 10, 3, 0, 4, 3},
        {"half rate: one more frame for an odd shift", half_rate, 40, 10, 3, 0, 4, 4},
        {"16 slots: MPEG-1 shifts by 4 frames", mpeg1_kind, 41, 10, 2, 0, 16, 5},
        {"16 slots: half rate by 8", half_rate, 40, 10, 3, 0, 16, 8},
        {"from frame 0 without a tag: room for the decoder delay", mpeg1_kind, 0, 10, 0, 0, 4, 1},
        {"from frame 0 with lame's delay", mpeg1_kind, 0, 10, 0, 1105, 4, 0},
        {"half rate from frame 0 without a tag", half_rate, 0, 10, 0, 0, 4, 2},
        {"a single frame from frame 0", mpeg1_kind, 0, 1, 0, 1105, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lead_frames(c.kind, c.first, c.n, c.least, c.play_offset, c.phase), c.lead);
    }
}

TEST(GaplessCut, ShortCutsGetSilentFramesWithinTheTrimFields) {
    struct Case {
        const char* name;
        const Layer3Frame& kind;
        std::uint32_t lead;
        std::uint64_t n;
        LameTrim trim;
        FillFrames fill;
        bool plays_nothing = false;
    };
    const Case cases[] = {
        {"long enough: nothing added", mpeg1_kind, 2, 4, {1775, 529}, {0, 0}},
        {"behind while the padding holds them", mpeg1_kind, 2, 1, {1775, 529}, {0, 3}},
        {"half rate, behind", half_rate, 2, 1, {623, 529}, {0, 3}},
        {"MPEG-1: the rest in front while the delay holds them", mpeg1_kind, 2, 1, {1775, 2900},
         {2, 1}},
        {"half rate: none in front, where one frame shifts the synthesis phase", half_rate, 2, 1,
         {623, 3800}, {0, 0}},
        {"neither field holds one more frame: fewer", mpeg1_kind, 2, 1, {3500, 3500}, {0, 0}},
        {"a cut that plays nothing: all in front, half rate too", half_rate, 2, 1, {1152, 0}, {3, 0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FillFrames fill = fill_frames(c.kind, c.lead, c.n, c.trim, c.plays_nothing);
        EXPECT_EQ(fill, c.fill);
        EXPECT_LE(c.trim.delay + fill.front * c.kind.samples, lame_trim_max);
        EXPECT_LE(c.trim.padding + fill.back * c.kind.samples, lame_trim_max);
    }
}

TEST(GaplessCut, TrimPlaysTheRequestedSamplesOfTheInput) {
    // lame's 576 samples of delay and 1350 of padding on 128 frames
    const SampleSpan input = played_samples(128, 1152, 576, 1350);
    EXPECT_EQ(input, (SampleSpan{1105, 128 * 1152 - 1350 + 529}));
    struct Case {
        const char* name;
        std::uint64_t first, n;
        std::uint32_t lead;
        SampleSpan play;
        LameTrim trim;
    };
    const Case cases[] = {
        {"frames from the middle", 40, 30, 2, {40 * 1152, 70 * 1152}, {1775, 529}},
        {"from frame 0", 0, 30, 0, {1105, 30 * 1152}, {576, 529}},
        {"to the end", 100, 28, 2, {100 * 1152, input.end}, {1775, 1350}},
        {"inside the first and last frames", 40, 30, 3, {40 * 1152 + 1000, 70 * 1152 - 7},
         {3 * 1152 + 1000 - 529, 536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LameTrim trim = cut_trim(c.first, c.n, 1152, c.lead, c.play);
        EXPECT_EQ(trim, c.trim);
        // what the cut then plays, in the input's raw samples
        const SampleSpan cut = played_samples(c.lead + c.n, 1152, trim.delay, trim.padding);
        const std::uint64_t shift = (c.first - c.lead) * 1152;
        EXPECT_EQ((SampleSpan{cut.begin + shift, cut.end + shift}), c.play);
    }
}

TEST(GaplessCut, TrimBytesAreTwelveBitsEach) {
    EXPECT_EQ(lame_trim_bytes({576, 1350}), (std::array<std::uint8_t, 3>{0x24, 0x05, 0x46}));
    EXPECT_EQ(lame_trim_bytes({4095, 1}), (std::array<std::uint8_t, 3>{0xFF, 0xF0, 0x01}));
    // beyond the fields: their largest value
    EXPECT_EQ(lame_trim_bytes({5000, 4096}), (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace velmo
