// Layer III side information: frames built field by field, and every frame
// of the committed lame streams.

#include "stream/layer3_side_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stream/frame_header.h"
#include "tests/bit_writer.h"
#include "tests/e2e_support.h"
#include "tests/frame_builder.h"

namespace velmo {
namespace {

using velmo::test::BitWriter;
using velmo::test::Bytes;
using velmo::test::HeaderFields;

// Builds Layer III frames from known field values, then checks that the readers return those
// values and that the writer gives back the same bits. A Kind sets the header and the expected
// sizes; build turns it into bytes through granule_for and put_granule and keeps the values beside
// them as the expected result. Further tests change single header bytes to see frames refused,
// compare two ways to get a frame's length over many headers, and walk stream files by the frame
// offsets listed next to them.
struct Kind {
    const char* name;
    // Twelve bits; 0xFFE, with the last bit 0, is what marks MPEG-2.5.
    int sync;
    int id;
    int sampling_frequency;
    int bitrate_index;
    int mode;
    bool crc;
    std::int32_t version;
    // Whole bytes, rounded down: 144 * 128000 / 44100 gives 417. The MPEG-2 and 2.5 kinds use 72
    // instead of 144, as their frames hold one granule.
    std::uint32_t length;
    // Header, CRC word if there is one, and side information: 4 + 32 = 36 for MPEG-1 stereo, 4 + 2
    // + 17 = 23 for MPEG-1 mono with a CRC.
    std::size_t main_data_offset;
};

// 44.1 kHz at 128 kbps, 22.05 kHz at 64, 8 kHz at 16.
constexpr Kind kinds[] = {
    {"mpeg1 stereo", 0xFFF, 1, 0, 9, 1, false, mpeg1, 417, 36},
    {"mpeg1 mono crc", 0xFFF, 1, 0, 9, 3, true, mpeg1, 417, 23},
    {"mpeg2 stereo crc", 0xFFF, 0, 0, 8, 0, true, mpeg2, 208, 23},
    {"mpeg2 mono", 0xFFF, 0, 0, 8, 3, false, mpeg2, 208, 13},
    {"mpeg25 stereo", 0xFFE, 0, 2, 2, 2, false, mpeg25, 144, 21},
    {"mpeg25 mono", 0xFFE, 0, 2, 2, 3, false, mpeg25, 144, 13},
};

// A granule's fields as the bitstream sends them, with distinct values so
// that a field read from a neighbour's bits shows.
Layer3Granule granule_for(std::size_t gr, std::size_t ch, bool mpeg1) {
    // Numbers the granules 0 to 3 within a frame, two for each gr. The values below stay inside
    // their field widths over that range, so check the widths when changing one.
    const auto k = static_cast<std::uint8_t>(gr * 2 + ch);
    Layer3Granule g;
    g.part2_3_length = static_cast<std::uint16_t>(0xA5C - k);
    g.big_values = static_cast<std::uint16_t>(0x123 + k);
    g.global_gain = static_cast<std::uint8_t>(0xD2 - k);
    g.scalefac_compress = static_cast<std::uint16_t>(mpeg1 ? 0x9 + k : 0x1A7 + k);
    // Odd k means the second channel, so the mono kinds never cover window switching.
    g.window_switching_flag = (k % 2) == 1;
    if (g.window_switching_flag) {
        // k = 1 becomes a mixed short block (type 2) and k = 3 a block of type 3. Type 0 is not
        // used here, since it does not go with window switching.
        g.block_type = static_cast<std::uint8_t>(k == 1 ? 2 : 3);
        g.mixed_block_flag = k == 1;
        // Only two tables are sent with window switching, so the third stays 0. The region counts
        // are not sent either and keep their defaults, which the reader has to match because the
        // whole structure is compared.
        g.table_select = {static_cast<std::uint8_t>(17 + k), static_cast<std::uint8_t>(30 - k), 0};
        g.subblock_gain = {5, static_cast<std::uint8_t>(k), 6};
    } else {
        g.table_select = {static_cast<std::uint8_t>(1 + k), 13, static_cast<std::uint8_t>(31 - k)};
        g.region0_count = static_cast<std::uint8_t>(9 + k);
        g.region1_count = static_cast<std::uint8_t>(5 - k);
    }
    // Only MPEG-1 sends this bit, so for the other versions the expected value is false.
    g.preflag = mpeg1 && k != 2;
    g.scalefac_scale = k != 3;
    g.count1table_select = k == 0 || k == 3;
    return g;
}

// The order and widths are the bitstream's own. Both branches write 22 bits (2 + 1 + 10 + 9, or 15
// + 4 + 3), so a granule takes 59 bits in MPEG-1 and 63 otherwise, whatever its window switching
// flag.
void put_granule(BitWriter& w, const Layer3Granule& g, bool mpeg1) {
    w.put(g.part2_3_length, 12);
    w.put(g.big_values, 9);
    w.put(g.global_gain, 8);
    w.put(g.scalefac_compress, mpeg1 ? 4 : 9);
    w.put(g.window_switching_flag, 1);
    if (g.window_switching_flag) {
        w.put(g.block_type, 2);
        w.put(g.mixed_block_flag, 1);
        w.put(g.table_select[0], 5);
        w.put(g.table_select[1], 5);
        for (auto gain : g.subblock_gain) w.put(gain, 3);
    } else {
        for (auto table : g.table_select) w.put(table, 5);
        w.put(g.region0_count, 4);
        w.put(g.region1_count, 3);
    }
    if (mpeg1) w.put(g.preflag, 1);
    w.put(g.scalefac_scale, 1);
    w.put(g.count1table_select, 1);
}

struct Built {
    Bytes frame;
    Layer3SideInfo info;
    // In bytes from the start of the frame: 4, or 6 behind a CRC word.
    std::size_t side_info_begin;
};

Built build(const Kind& kind) {
    // The local name hides the constant from here on, its own initializer included, so the
    // constant has to be qualified.
    const bool mpeg1 = kind.version == velmo::mpeg1;
    const std::size_t channels = kind.mode == 3 ? 1 : 2;
    Built built;
    // 0x1C3 needs all nine bits of the MPEG-1 field and 0xB7 all eight of the other, so a read one
    // bit short shows.
    built.info.main_data_begin = mpeg1 ? 0x1C3 : 0xB7;
    built.info.private_bits = mpeg1 ? (channels == 1 ? 0x15 : 0x5) : (channels == 1 ? 1 : 2);
    BitWriter w;
    put_header(w, HeaderFields{.sync = kind.sync, .id = kind.id, .layer_field = 1,
                               .protection_bit = kind.crc ? 0 : 1,
                               .bitrate_index = kind.bitrate_index,
                               .sampling_frequency = kind.sampling_frequency, .mode = kind.mode});
    // The word is not computed from the frame; these tests check only that its presence is
    // reported and that the side information moves two bytes back.
    if (kind.crc) w.put(0xBEEF, 16);
    built.side_info_begin = w.bit_count() / 8;
    w.put(built.info.main_data_begin, mpeg1 ? 9 : 8);
    w.put(built.info.private_bits, mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (mpeg1) {
        for (std::size_t ch = 0; ch < channels; ++ch) {
            for (std::size_t band = 0; band < 4; ++band) {
                // Gives the bands 1001 in the first channel and 0010 in the second, so swapped
                // channels or a reversed band order in the second show up.
                built.info.scfsi[ch][band] = (band + ch) % 3 == 0;
                w.put(built.info.scfsi[ch][band], 1);
            }
        }
    }
    for (std::size_t gr = 0; gr < (mpeg1 ? 2u : 1u); ++gr) {
        for (std::size_t ch = 0; ch < channels; ++ch) {
            built.info.granule[gr][ch] = granule_for(gr, ch, mpeg1);
            put_granule(w, built.info.granule[gr][ch], mpeg1);
        }
    }
    // The fields already add up to whole bytes, for example 9 + 3 + 8 + 4 * 59 = 256 bits in
    // MPEG-1 stereo.
    w.align();
    built.frame = w.bytes();
    // Main data is filler that is not zero, so a reader running past the side information picks up
    // set bits.
    built.frame.resize(kind.length, 0x5A);
    return built;
}

TEST(Layer3SideInfo, EveryFieldOfFramesBuiltFieldByField) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Built built = build(kind);
        const std::optional<Layer3Frame> frame = read_layer3_frame(built.frame);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->version, kind.version);
        EXPECT_EQ(frame->length, kind.length);
        EXPECT_EQ(frame->crc_word, kind.crc);
        EXPECT_EQ(layer3_main_data_offset(*frame), kind.main_data_offset);
        EXPECT_EQ(layer3_main_data_size(*frame), kind.length - kind.main_data_offset);
        // the side information ends exactly where the main data begins
        EXPECT_EQ(built.side_info_begin + layer3_side_info_size(frame->version, frame->channels),
                  kind.main_data_offset);
        const std::optional<Layer3SideInfo> info = read_layer3_side_info(built.frame);
        ASSERT_TRUE(info);
        EXPECT_EQ(*info, built.info);
        // and written back, the same bits
        const Bytes side = write_layer3_side_info(*frame, *info);
        EXPECT_EQ(side, Bytes(built.frame.begin() + static_cast<std::ptrdiff_t>(built.side_info_begin),
                              built.frame.begin() + static_cast<std::ptrdiff_t>(kind.main_data_offset)));
    }
}

TEST(Layer3SideInfo, RefusesWhatIsNotALayer3FrameWithALength) {
    const Bytes good = build(kinds[0]).frame;
    // Works on a copy, so each case differs from the accepted frame in one byte only. That frame
    // begins 0xFF 0xFB, followed by a byte with bitrate index 9.
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes frame = good;
        frame[at] = value;
        return frame;
    };
    // Side information ends at byte 36 in this kind. One byte less must fail, while exactly 36 is
    // enough although the main data is absent.
    EXPECT_FALSE(read_layer3_side_info(Bytes(good.begin(), good.begin() + 35)));  // side info cut
    EXPECT_TRUE(read_layer3_side_info(Bytes(good.begin(), good.begin() + 36)));
    EXPECT_FALSE(read_layer3_frame(with(1, 0xFD)));  // Layer II
    // 0xEB clears the twelfth sync bit but leaves the id bit at 1, a combination no version has.
    EXPECT_FALSE(read_layer3_frame(with(1, 0xEB)));  // reserved version
    EXPECT_FALSE(read_layer3_frame(with(2, 0x00)));  // free format
    EXPECT_FALSE(read_layer3_frame(with(2, 0xF0)));  // bitrate index 15
    EXPECT_FALSE(read_layer3_frame(with(2, 0x9C)));  // reserved rate
    EXPECT_FALSE(read_layer3_frame(with(0, 0xFE)));  // no syncword
}

// The list is text, one number after another, in a file named like the stream with .offsets added.
// If it cannot be opened the result is empty, which the caller asserts against.
std::vector<std::uint64_t> offsets_of(const std::filesystem::path& stream) {
    std::ifstream in(stream.string() + ".offsets");
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t at; in >> at;) offsets.push_back(at);
    return offsets;
}

// Each frame's main_data_begin points back only into main data that the
// frames before it hold, and its granules' bits fit in that reservoir and its
// own area; lame's header frame and the frame behind it point back nowhere.
TEST(Layer3FrameLength, EveryHeaderAsReadLayer3FrameReadsIt) {
    // Covers 2 * 65536 headers. The fourth byte stays fixed, since it carries the channel mode and
    // flags, which have no part in the length.
    for (const std::uint8_t first : {std::uint8_t{0xFF}, std::uint8_t{0xFE}}) {
        for (std::uint32_t second = 0; second < 256; ++second) {
            for (std::uint32_t third = 0; third < 256; ++third) {
                const std::array<std::uint8_t, 4> header{first, static_cast<std::uint8_t>(second),
                                                         static_cast<std::uint8_t>(third), 0xC4};
                const std::optional<Layer3Frame> frame = read_layer3_frame(header);
                ASSERT_EQ(layer3_frame_length(header[0], header[1], header[2]),
                          frame ? frame->length : 0)
                    << std::hex << second << " " << third;
            }
        }
    }
}

TEST(Layer3SideInfo, CommittedLameStreamsPointBackOnlyIntoMainDataBeforeThem) {
    std::size_t streams = 0;
    for (const auto& entry : std::filesystem::directory_iterator(velmo::test::test_data)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("l3_") || !name.ends_with(".mp3")) continue;
        SCOPED_TRACE(name);
        ++streams;
        const Bytes bytes = velmo::test::read_file(entry.path());
        const std::vector<std::uint64_t> offsets = offsets_of(entry.path());
        ASSERT_FALSE(offsets.empty());
        std::uint64_t before = 0;  // main data bytes of the frames so far
        bool short_blocks = false;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            // Reaches to the end of the file, not of the frame, so the frame's extent is checked
            // separately against the next offset.
            const std::span<const std::uint8_t> at(bytes.data() + offsets[i], bytes.size() - offsets[i]);
            const std::optional<Layer3Frame> frame = read_layer3_frame(at);
            const std::optional<Layer3SideInfo> info = read_layer3_side_info(at);
            ASSERT_TRUE(frame && info) << "frame " << i;
            const std::uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
            ASSERT_LE(offsets[i] + frame->length, end) << "frame " << i;
            // At 417 bytes with main data from byte 36, a frame adds 381 bytes, so the second
            // frame may point back at most 381.
            EXPECT_LE(info->main_data_begin, before) << "frame " << i;
            if (i == 0) {
                EXPECT_EQ(info->main_data_begin, 0);
            }
            std::uint64_t bits = 0;
            for (std::size_t gr = 0; gr < static_cast<std::size_t>(frame->granules); ++gr) {
                for (std::size_t ch = 0; ch < static_cast<std::size_t>(frame->channels); ++ch) {
                    const Layer3Granule& g = info->granule[gr][ch];
                    bits += g.part2_3_length;
                    // Big values are counted in pairs, and 288 pairs fill the 576 lines of a
                    // granule.
                    EXPECT_LE(g.big_values, 288) << "frame " << i;
                    EXPECT_EQ(g.window_switching_flag, g.block_type != 0) << "frame " << i;
                    if (g.mixed_block_flag) {
                        EXPECT_EQ(g.block_type, 2) << "frame " << i;
                    }
                    short_blocks = short_blocks || g.block_type == 2;
                }
            }
            // Pointing back 100 bytes with 381 of its own, a frame has 481 * 8 = 3848 bits for its
            // granules.
            EXPECT_LE(bits, 8 * (info->main_data_begin + layer3_main_data_size(*frame)))
                << "frame " << i;
            // Added after the checks, so that a frame cannot count its own main data as lying
            // before it.
            before += layer3_main_data_size(*frame);
        }
        // some lame streams choose short blocks somewhere; a walk that read the
        // wrong widths would not meet the block type rules above this often
        if (name == "l3_stereo_44k_128.mp3") {
            EXPECT_TRUE(short_blocks);
        }
    }
    // Without this, a directory holding no matching stream would pass with nothing checked.
    EXPECT_GT(streams, 0u);
}

}  // namespace
}  // namespace velmo
