// The header frame's tag: where its fields lie, and their rewrite, on frames
// built from fields and on lame's own header frames.

#include "output/header_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/header_frame_plan.h"
#include "stream/layer3_side_info.h"
#include "tests/e2e_support.h"
#include "tests/tag_fields.h"

namespace velmo {
namespace {

using velmo::test::Bytes;
using velmo::test::crc16_bitwise;
using velmo::test::get_be;
using velmo::test::read_file;
using velmo::test::test_data;

// The defaults give the header FF FB 90 40: MPEG-1, Layer III, joint stereo, no CRC word. Each
// case names only the fields that differ. size is independent of the others, so a changed version
// or mode still leaves 417 bytes.
struct FrameFields {
    std::int32_t version_field = 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    std::int32_t layer_field = 1;    // Layer III
    bool crc_word = false;
    std::int32_t mode = 1;  // joint stereo
    std::size_t size = 417;
};

// A frame of fields.size zero bytes behind a header of the given fields
// (128 kbps, 44.1 kHz or its half or quarter).
Bytes frame_of(const FrameFields& f) {
    Bytes frame(f.size, 0);
    frame[0] = 0xFF;
    // The last header bit is inverted: 0 announces a CRC word, 1 says there is none. With the
    // defaults 0xE0 | 0x18 | 0x02 | 1 gives 0xFB, and with crc_word set it gives 0xFA.
    frame[1] = static_cast<std::uint8_t>(0xE0 | f.version_field << 3 | f.layer_field << 1 |
                                         (f.crc_word ? 0 : 1));
    // Bitrate index 9 sits in the high nibble; the sampling rate index and the padding bit below
    // it are 0.
    frame[2] = 0x90;
    // The mode fills the top two bits: 1 gives 0x40 (joint stereo), 3 gives 0xC0 (one channel),
    // which shortens the side information and so moves the tag.
    frame[3] = static_cast<std::uint8_t>(f.mode << 6);
    return frame;
}

// Writes the characters without a terminator and without a bounds check: at + text.size() must not
// exceed the frame's size.
void put_text(Bytes& frame, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        frame[at + i] = static_cast<std::uint8_t>(text[i]);
}

// Fills the field from its last byte backwards, taking the low byte of value each time. Bytes of
// value that do not fit in size are dropped; 10000 in two bytes becomes 27 10. The caller keeps
// the field inside the frame.
void put_be(Bytes& frame, std::size_t at, std::size_t size, std::uint32_t value) {
    for (std::size_t i = size; i-- > 0; value >>= 8)
        frame[at + i] = static_cast<std::uint8_t>(value);
}



TEST(Crc16, EveryLengthAndSplitAsBitByBit) {
    const Bytes stream = read_file(test_data / "l3_joint_44k_v2_xing.mp3");
    for (std::size_t length = 0; length < 40; ++length) {
        SCOPED_TRACE(length);
        const std::span<const std::uint8_t> head(stream.data() + 3, length);
        // The reference works bit by bit on the half-open byte range from 3 to 3 + length. Length
        // 0 checks the sum of no bytes.
        EXPECT_EQ(crc16(head), crc16_bitwise(stream, 3, 3 + length));
        // a sum carried from one piece into the next
        for (std::size_t split = 0; split <= length; split += 3) {
            // The sum of the first piece goes in as the starting value for the second. Split 0
            // makes the first piece empty, and a length divisible by 3 also makes the second one
            // empty at the last split.
            EXPECT_EQ(crc16(head.subspan(split), crc16(head.first(split))), crc16(head));
        }
    }
}

// Folded with carry-less products where the processor has them: every
// length around the lanes' 64 and 256 bytes and the 16-byte block left, from
// every alignment, with a sum carried in.
TEST(Crc16, FoldedAsByTheTable) {
    const Bytes stream = read_file(test_data / "l3_joint_44k_v2_xing.mp3");
    const std::span<const std::uint8_t> all(stream);
    for (std::size_t from = 0; from < 16; ++from) {
        // The stream must hold at least 15 + 1099 = 1114 bytes, since subspan does not check its
        // range.
        for (std::size_t length = 0; length < 1100; ++length) {
            SCOPED_TRACE(std::to_string(from) + " " + std::to_string(length));
            const std::span<const std::uint8_t> part = all.subspan(from, length);
            // ASSERT rather than EXPECT, so that a broken folding stops at its first mismatch
            // instead of reporting up to 17600 pairs.
            ASSERT_EQ(crc16_folded(part), crc16(part));
            ASSERT_EQ(crc16_folded(part, 0xBEEF), crc16(part, 0xBEEF));
        }
    }
    EXPECT_EQ(crc16_folded(all.subspan(1), 7), crc16(all.subspan(1), 7));
}

TEST(Crc16, StretchesSummedApartCombineToTheWhole) {
    const Bytes stream = read_file(test_data / "l3_joint_44k_v2_xing.mp3");
    const std::span<const std::uint8_t> all(stream);
    // The splits 0 and stream.size() leave one side empty, and 1 and stream.size() - 1 leave a
    // single byte on one side.
    for (const std::size_t split :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{417}, stream.size() / 3,
          stream.size() - 1, stream.size()}) {
        SCOPED_TRACE(split);
        const std::span<const std::uint8_t> second = all.subspan(split);
        // Combining needs the length of the second stretch, because the first sum has to be moved
        // on past that many bytes before the two are joined.
        EXPECT_EQ(crc16_combine(crc16(all.first(split)), crc16(second), second.size()), crc16(all));
    }
    // three stretches, the shift of the one length made once
    const std::size_t third = stream.size() / 3;
    const Crc16Shift shift = crc16_shift(third);
    std::uint16_t sum = 0;
    // Each pass moves the running sum past third bytes and joins the next stretch to it by
    // exclusive or. One shift serves all passes because the stretches are equally long; the one or
    // two bytes a division by 3 may leave over are not summed, hence third * 3 below.
    for (std::size_t at = 0; at + third <= stream.size(); at += third)
        sum = static_cast<std::uint16_t>(crc16_shifted(shift, sum) ^ crc16(all.subspan(at, third)));
    EXPECT_EQ(sum, crc16(all.first(third * 3)));
}

// These sizes decide where a Xing tag lies: behind the 4 header bytes they give offset 36 for 32
// bytes, 21 for 17 and 13 for 9, and a CRC word adds 2 to each.
TEST(SideInfoSize, ByVersionAndChannels) {
    struct Case {
        std::int32_t version;
        std::int32_t channels;
        std::size_t size;
    };
    constexpr Case cases[] = {
        {mpeg1, 2, 32}, {mpeg1, 1, 17},  {mpeg2, 2, 17},
        {mpeg2, 1, 9},  {mpeg25, 2, 17}, {mpeg25, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "version " << c.version << ", channels " << c.channels);
        EXPECT_EQ(layer3_side_info_size(c.version, c.channels), c.size);
    }
}

// ---------------------------------------------------------------------------
// Finding the tag

struct FindCase {
    // Also becomes the end of the test's name, so it must be unique in the table and made of
    // letters and digits only.
    const char* name;
    FrameFields fields;
    std::size_t text_at;  // where the tag's name is written
    std::string_view text;
    // Written behind the name for Xing and Info only; a VBRI row's value is ignored.
    std::uint32_t flags;
    // An offset of 0 means that the field is absent, which is unambiguous because byte 0 belongs
    // to the frame header.
    HeaderFrameTag expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

// The offsets when the frame count, byte count and table are all flagged: 4 bytes of name and 4 of
// flags come first, then two counts of 4 bytes. For a tag at 36 that is 44, 48 and 52. The LAME
// offset is 0 because these frames hold only zeros behind the tag's fields.
constexpr HeaderFrameTag xing_at(std::size_t at, HeaderFrameKind kind = HeaderFrameKind::xing) {
    return {kind, at + 8, at + 12, at + 16, 0, 0};
}

// Flag bits 1, 2, 4 and 8 stand for frame count, byte count, table and quality. An unflagged field
// takes no room, so with 2 | 8 the byte count moves up to 44, and with 4 alone the table does. The
// fields with flags 7 end at 36 + 8 + 4 + 4 + 100 = 152: a frame of 151 bytes yields no tag, one
// of 152 does. VBRI stays at 36 whatever the mode, and its fixed part ends at 62, so 61 bytes are
// too few.
const FindCase find_cases[] = {
    {"Mpeg1TwoChannels", {}, 36, "Xing", 15, xing_at(36)},
    {"Mpeg1InfoFrame", {}, 36, "Info", 15, xing_at(36, HeaderFrameKind::info)},
    {"Mpeg1OneChannel", {.mode = 3}, 21, "Xing", 15, xing_at(21)},
    {"Mpeg1BehindACrcWord", {.crc_word = true}, 38, "Xing", 15, xing_at(38)},
    {"Mpeg2TwoChannels", {.version_field = 2}, 21, "Xing", 15, xing_at(21)},
    {"Mpeg2OneChannel",
     {.version_field = 2, .mode = 3},
     13,
     "Info",
     15,
     xing_at(13, HeaderFrameKind::info)},
    {"Mpeg25OneChannelBehindACrcWord",
     {.version_field = 0, .crc_word = true, .mode = 3},
     15,
     "Xing",
     15,
     xing_at(15)},
    {"OnlyTheFlaggedFields", {}, 36, "Xing", 2 | 8, {HeaderFrameKind::xing, 0, 44, 0, 0, 0}},
    {"TableWithoutCounts", {}, 36, "Xing", 4, {HeaderFrameKind::xing, 0, 0, 44, 0, 0}},
    {"NoFlags", {}, 36, "Xing", 0, {HeaderFrameKind::xing, 0, 0, 0, 0, 0}},
    {"VbriBehindTheHeader", {}, 36, "VBRI", 0, {HeaderFrameKind::vbri, 50, 46, 0, 0, 54}},
    {"VbriIgnoresTheSideInformation",
     {.version_field = 2, .mode = 3},
     36,
     "VBRI",
     0,
     {HeaderFrameKind::vbri, 50, 46, 0, 0, 54}},
    {"XingWhereMonoWouldHaveIt", {}, 21, "Xing", 15, {}},
    {"XingOfMpeg1WithoutItsCrcWord", {.crc_word = true}, 36, "Xing", 15, {}},
    {"LayerII", {.layer_field = 2}, 36, "Xing", 15, {}},
    {"ReservedLayer", {.layer_field = 0}, 36, "Xing", 15, {}},
    {"ReservedVersion", {.version_field = 1}, 36, "Xing", 15, {}},
    {"LowerCase", {}, 36, "xing", 15, {}},
    {"FieldsPastTheFrame", {.size = 36 + 8 + 4 + 4 + 99}, 36, "Xing", 7, {}},
    {"FieldsToTheFramesEnd", {.size = 36 + 8 + 4 + 4 + 100}, 36, "Xing", 7, xing_at(36)},
    {"VbriPastTheFrame", {.size = 36 + 25}, 36, "VBRI", 0, {}},
};

// The instantiated suite is named Frames/FindTag, so the plain TEST(FindTag, ...) cases further
// down form a suite of their own and do not clash with this fixture.
class FindTag : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTag, FieldsWhereTheFrameHoldsThem) {
    const FindCase& c = GetParam();
    Bytes frame = frame_of(c.fields);
    put_text(frame, c.text_at, c.text);
    // VBRI has no flags word; its version number follows the name, so flags must not be written
    // there.
    if (c.text != "VBRI") put_be(frame, c.text_at + 4, 4, c.flags);
    const HeaderFrameTag tag = find_header_frame_tag(frame);
    EXPECT_EQ(tag.kind, c.expected.kind);
    EXPECT_EQ(tag.frames, c.expected.frames);
    EXPECT_EQ(tag.bytes, c.expected.bytes);
    EXPECT_EQ(tag.toc, c.expected.toc);
    EXPECT_EQ(tag.lame, c.expected.lame);
    EXPECT_EQ(tag.vbri_table, c.expected.vbri_table);
}

INSTANTIATE_TEST_SUITE_P(Frames, FindTag, ::testing::ValuesIn(find_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A Xing tag of every field at 36, then 36 bytes that may be a LAME tag.
Bytes xing_frame_with_lame(std::string_view encoder) {
    // With all four flags set the fields take 4 + 4 + 100 + 4 bytes behind the name and flags, so
    // they end at 36 + 8 + 112 = 156, where the encoder's name goes. The tag's own CRC at 190
    // stays zero.
    Bytes frame = frame_of({});
    put_text(frame, 36, "Xing");
    put_be(frame, 40, 4, 15);
    put_text(frame, 156, encoder);
    return frame;
}

// The made Xing frame: the lowest bitrate whose frame holds the Xing
// fields (12 bytes and a 100-entry table behind "Xing" and its flags) and
// the 36-byte LAME tag behind the side information; no CRC word.
struct MadeXingCase {
    const char* name;
    std::array<std::uint8_t, 4> first;  // the first audio frame's header
    // Only the bitrate index is chosen anew. The sampling rate bits stay and the padding bit is
    // cleared: 0xB2 becomes 0x50, 0x94 becomes 0x54.
    std::uint8_t bitrate_byte;          // the made frame's third byte
    std::size_t length;                 // its bytes
};

const MadeXingCase made_xing_cases[] = {
    // 4 + 32 + 152 = 188: 56 kbps gives 182 bytes, 64 kbps 208
    {"Mpeg1JointStereo44k", {0xFF, 0xFB, 0xB2, 0x64}, 0x50, 208},
    // a protected frame: the made one has no CRC word
    {"Mpeg1ProtectedStereo44k", {0xFF, 0xFA, 0xE0, 0x04}, 0x50, 208},
    // 4 + 17 + 152 = 173: 56 kbps gives 168 bytes, 64 kbps 192
    {"Mpeg1Mono48k", {0xFF, 0xFB, 0x94, 0xC4}, 0x54, 192},
    // 4 + 17 + 152 = 173: 48 kbps gives 156 bytes, 56 kbps 182
    {"Mpeg2Stereo22k", {0xFF, 0xF3, 0x80, 0x00}, 0x70, 182},
    // 4 + 9 + 152 = 165: 16 kbps gives 144 bytes, 24 kbps 216
    {"Mpeg25Mono8k", {0xFF, 0xE3, 0x38, 0xC0}, 0x38, 216},
};

class MadeXing : public ::testing::TestWithParam<MadeXingCase> {};

TEST_P(MadeXing, LowestBitrateThatHoldsBothTags) {
    const MadeXingCase& c = GetParam();
    HeaderFrameTag tag;
    const std::vector<std::uint8_t> bytes = xing_frame_bytes(c.first, tag);
    ASSERT_EQ(bytes.size(), c.length);
    EXPECT_EQ(bytes[1], c.first[1] | 1) << "no CRC word";
    EXPECT_EQ(bytes[2], c.bitrate_byte);
    // The mode must survive, since it sets the side information's size and with it the place where
    // a decoder looks for the tag.
    EXPECT_EQ(bytes[3], c.first[3]);
    // Reads the made frame back with the finder, so the offsets that the maker reports in tag are
    // checked against the bytes themselves.
    const HeaderFrameTag found = find_header_frame_tag(bytes);
    EXPECT_EQ(found.kind, HeaderFrameKind::xing);
    EXPECT_EQ(found.toc, tag.toc);
    ASSERT_NE(found.lame, 0u) << "the LAME tag's CRC checks";
    EXPECT_EQ(found.lame, tag.lame);
}

INSTANTIATE_TEST_SUITE_P(Headers, MadeXing, ::testing::ValuesIn(made_xing_cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MadeXing, NoneBehindALayerIiFrame) {
    HeaderFrameTag tag;
    // In 0xFD the layer bits are 10, Layer II. The refusal shows twice: no bytes are returned and
    // the tag's kind is none.
    EXPECT_TRUE(xing_frame_bytes({0xFF, 0xFD, 0x94, 0x04}, tag).empty());
    EXPECT_EQ(tag.kind, HeaderFrameKind::none);
}

TEST(FindTag, LameTagNamedByItsEncoder) {
    for (const std::string_view encoder : {"LAME3.100", "Lavf58.76", "Lavc60.31"}) {
        SCOPED_TRACE(encoder);
        // Nothing fills in the CRC at 190 here, so these encoders are accepted by name. GOGO below
        // is not, and its zero CRC does not match either.
        EXPECT_EQ(find_header_frame_tag(xing_frame_with_lame(encoder)).lame, 156u);
    }
    EXPECT_EQ(find_header_frame_tag(xing_frame_with_lame("GOGO1.0")).lame, 0u);
}

TEST(FindTag, LameTagOfAnyEncoderWhoseCrcChecks) {
    Bytes frame = xing_frame_with_lame("GOGO1.0");
    // The CRC lies 34 bytes into the LAME tag, at 156 + 34 = 190, and covers every byte before it.
    // It must be computed after the encoder's name is written.
    put_be(frame, 190, 2, crc16_bitwise(frame, 0, 190));
    EXPECT_EQ(find_header_frame_tag(frame).lame, 156u);
}

TEST(FindTag, LameTagMustFitInTheFrame) {
    Bytes frame = xing_frame_with_lame("LAME3.100");
    // The 36-byte LAME tag would end at 192, so this cuts off just its last byte. The Xing fields
    // end at 156 and are still found.
    frame.resize(191);
    EXPECT_EQ(find_header_frame_tag(frame).lame, 0u);
    EXPECT_EQ(find_header_frame_tag(frame).kind, HeaderFrameKind::xing);
}

// ---------------------------------------------------------------------------
// lame's own header frames

struct LameStream {
    const char* file;
    std::size_t xing;  // where lame put "Xing" or "Info"
};

const LameStream lame_streams[] = {
    {"l3_joint_44k_v2_xing.mp3", 36}, {"l3_joint_44k_64_info.mp3", 36},
    {"l3_mono_48k_v6_xing.mp3", 21},  {"l3_joint_22k_v5_xing.mp3", 21},
    {"l3_mono_24k_v7_xing.mp3", 13},
};

TEST(LameHeaderFrame, TagAndCrcsAsLameWroteThem) {
    for (const LameStream& s : lame_streams) {
        SCOPED_TRACE(s.file);
        const Bytes stream = read_file(test_data / s.file);
        // Only the frame offsets are wanted from the fixture, so its specs and frame time are left
        // blank.
        const auto offsets = velmo::test::Fixture{s.file, "", 0}.offsets();
        const HeaderFrameTag tag = find_header_frame_tag(
            std::span<const std::uint8_t>(stream.data(), header_frame_prefix_size));
        // Name, flags and the two counts take 16 bytes. The table's 100 and the quality's 4 then
        // put the LAME tag at 120. Both are asserted because the reads below depend on these
        // offsets.
        ASSERT_EQ(tag.toc, s.xing + 16);
        ASSERT_EQ(tag.lame, s.xing + 120);
        // lame counts the frames behind its own, and every byte
        EXPECT_EQ(get_be(stream, tag.frames, 4), offsets.size() - 1);
        EXPECT_EQ(get_be(stream, tag.bytes, 4), stream.size());
        EXPECT_EQ(get_be(stream, tag.lame + 28, 4), stream.size());
        // The music CRC leaves out lame's own header frame: it starts at the second frame and runs
        // to the end of the file.
        const std::span<const std::uint8_t> music(stream.begin() + offsets[1], stream.end());
        EXPECT_EQ(crc16(music), get_be(stream, tag.lame + 32, 2));
        EXPECT_EQ(crc16(music), crc16_bitwise(stream, offsets[1], stream.size()));
        const std::size_t tag_crc = tag.lame + 34;
        // The tag's CRC covers everything from the frame's first byte up to the CRC itself, header
        // and side information included.
        EXPECT_EQ(crc16(std::span<const std::uint8_t>(stream.data(), tag_crc)),
                  get_be(stream, tag_crc, 2));
    }
}

TEST(LameHeaderFrame, RewriteChangesOnlyTheFields) {
    const Bytes stream = read_file(test_data / "l3_joint_44k_v2_xing.mp3");
    const Bytes before(stream.begin(), stream.begin() + header_frame_prefix_size);
    Bytes after = before;
    const HeaderFrameTag tag = find_header_frame_tag(after);
    CutDescription cut;
    // All the bytes differ, so a swapped byte order or a count written to the other's place shows
    // up.
    cut.frames = 0x01020304;
    cut.bytes = 0x0A0B0C0D;
    // The values run from 1 to 199: they fit in a byte, are all different, and none is 0.
    for (std::size_t i = 0; i < toc_entries; ++i)
        cut.toc[i] = static_cast<std::uint8_t>(2 * i + 1);
    cut.music_crc = 0xBEEF;
    rewrite_header_frame(after, tag, cut);

    EXPECT_EQ(get_be(after, 44, 4), cut.frames);
    EXPECT_EQ(get_be(after, 48, 4), cut.bytes);
    for (std::size_t i = 0; i < toc_entries; ++i)
        EXPECT_EQ(after[52 + i], cut.toc[i]) << "entry " << i;
    EXPECT_EQ(get_be(after, 156 + 28, 4), cut.bytes);
    EXPECT_EQ(get_be(after, 156 + 32, 2), cut.music_crc);
    // the encoder delay stays, the end padding goes
    EXPECT_EQ(get_be(after, 156 + 21, 3) >> 12, get_be(before, 156 + 21, 3) >> 12);
    // The three bytes at 177 hold two 12-bit numbers, the delay above and the padding below.
    EXPECT_EQ(get_be(after, 156 + 21, 3) & 0xFFF, 0u);
    // This holds only if the tag's CRC is computed last, over the fields already rewritten.
    EXPECT_EQ(get_be(after, 190, 2), crc16_bitwise(after, 0, 190));
    // everything else as lame wrote it
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The fields are the counts and the table (44 to 151), the two bytes that hold the padding
        // (178 and 179), and the music length with both CRCs (184 to 191). Byte 178 shares its
        // high nibble with the delay, which is checked above. The quality at 152 to 155 must stay.
        const bool field = (i >= 44 && i < 152) || (i >= 156 + 22 && i < 156 + 24) ||
                           (i >= 156 + 28 && i < 156 + 36);
        if (!field) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

TEST(VbriHeaderFrame, RewriteSetsCountsAndEmptiesTheTable) {
    Bytes frame = frame_of({});
    put_text(frame, 36, "VBRI");
    put_be(frame, 40, 2, 1);      // version
    put_be(frame, 46, 4, 99999);  // bytes
    put_be(frame, 50, 4, 999);    // frames
    put_be(frame, 54, 2, 10);     // entries
    put_be(frame, 56, 2, 1);      // scale
    put_be(frame, 58, 2, 2);      // entry size
    put_be(frame, 60, 2, 100);    // frames per entry
    for (std::size_t i = 0; i < 10; ++i)
        put_be(frame, 62 + 2 * i, 2, 10000);
    const Bytes before = frame;
    CutDescription cut;
    cut.frames = 19;
    cut.bytes = 8000;
    rewrite_header_frame(frame, find_header_frame_tag(frame), cut);
    EXPECT_EQ(get_be(frame, 46, 4), 8000u);
    EXPECT_EQ(get_be(frame, 50, 4), 19u);
    // The table is emptied by its entry count alone. The old entries stay in place, as the loop
    // below checks, and the frame keeps its size.
    EXPECT_EQ(get_be(frame, 54, 2), 0u);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Bytes 46 to 55 are the byte count, the frame count and the entry count; nothing else may
        // change.
        if (i < 46 || i >= 56) {
            EXPECT_EQ(frame[i], before[i]) << "byte " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// The table of contents

TEST(TocEntry, RoundsDownAndStopsAt255) {
    // An entry is the position in 256ths of the whole, rounded down: 3 * 256 / 1000 is 0.77 and
    // gives 0, 4 gives 1.02 and so 1. The full 1000 would give 256, which does not fit in a byte
    // and is held at 255. The last case needs a product wider than 32 bits.
    EXPECT_EQ(toc_entry(0, 1000), 0);
    EXPECT_EQ(toc_entry(3, 1000), 0);
    EXPECT_EQ(toc_entry(4, 1000), 1);
    EXPECT_EQ(toc_entry(500, 1000), 128);
    EXPECT_EQ(toc_entry(999, 1000), 255);
    EXPECT_EQ(toc_entry(1000, 1000), 255);
    EXPECT_EQ(toc_entry(4000000000u, 4000000001u), 255);
}

// Runs a builder over frames of the given lengths, each 100 bytes long,
// the first at 100 (behind a header frame of 100 bytes).
std::array<std::uint8_t, toc_entries> toc_of(const std::vector<std::uint64_t>& lengths) {
    TocBuilder builder;
    builder.frames = static_cast<std::uint32_t>(lengths.size());
    // One more than the frames, for the header frame in front.
    builder.bytes = static_cast<std::uint32_t>(100 * (lengths.size() + 1));
    // The total must be complete before the first frame is added, because each entry stands for a
    // fraction of it.
    for (const std::uint64_t length : lengths)
        builder.total += length;
    std::uint32_t position = 100;
    for (const std::uint64_t length : lengths) {
        toc_add_frame(builder, length, position);
        position += 100;
    }
    // next has to reach the end of the table, or the last entries would never have been filled.
    EXPECT_EQ(builder.next, toc_entries);
    return builder.toc;
}

// The total is 350 units, so entry i stands for 3.5 * i. Entry 3 is at 10.5, inside the second
// frame, which starts at byte 200: 200 * 256 / 5100 rounds down to 10.
TEST(TocBuilder, EqualFramesSplitTheTimeEvenly) {
    // 50 frames: entry i is frame i / 2, at 100 + 100 * (i / 2) of 5100 bytes
    const auto toc = toc_of(std::vector<std::uint64_t>(50, 7));
    for (std::size_t i = 0; i < toc_entries; ++i)
        EXPECT_EQ(toc[i], toc_entry(static_cast<std::uint32_t>(100 + 100 * (i / 2)), 5100)) << i;
}

// An instant on a boundary belongs to the later frame: entry 90 is at exactly 9 of 10 units and
// already points to byte 200, giving 170 instead of 85.
TEST(TocBuilder, LongerFramesHoldMoreInstants) {
    // one frame of 9 units, then one of 1: entries 0 to 89 fall in the first
    const auto toc = toc_of({9, 1});
    for (std::size_t i = 0; i < toc_entries; ++i)
        EXPECT_EQ(toc[i], toc_entry(i < 90 ? 100 : 200, 300)) << i;
}

// With a total of 0 there is no time to divide, so the frames share the table by count: four
// frames get 25 entries each, and entry 25 is the first to point to byte 200.
TEST(TocBuilder, FramesWithoutLengthCountAlike) {
    const auto toc = toc_of({0, 0, 0, 0});
    for (std::size_t i = 0; i < toc_entries; ++i)
        EXPECT_EQ(toc[i], toc_entry(static_cast<std::uint32_t>(100 + 100 * (i / 25)), 500)) << i;
}

}  // namespace
}  // namespace velmo
