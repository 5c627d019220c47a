/*
 * Decodes MPEG audio headers held in memory and checks three things: the fields read, the values
 * derived from them and the specs line printed for them. A test builds its header bytes by hand or
 * from named fields, and a helper finds the syncword, decodes what follows and hands back header,
 * parameters and byte count together. The syncword must be consumed first, since decoding starts
 * at the bits behind it. Most state is fresh per header. One test shares a single header and
 * parameter record over a run of headers, to show that nothing from an earlier one leaks into a
 * later one.
 */
#include "cli/scan_lines.h"
#include "stream/frame_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/frame_builder.h"
#include "tests/memory_reader.h"

namespace velmo {
namespace {

using test::header_bytes;
using test::HeaderFields;
using test::MemoryReader;

// What one decode leaves behind. All members start zeroed, so a value seen in a check was put
// there by the decode or by the helper's own setup.
struct Decoded {
    FrameHeader header{};
    FrameParams params{};
    // Counted from the start of the input with the two syncword bytes included, so a whole header
    // gives 4.
    std::uint32_t bytes_consumed = 0;
};

// Decodes the header that follows the syncword at the start of bytes.
Decoded decode(std::vector<std::uint8_t> bytes, const AllocTable* previous_table = nullptr) {
    MemoryReader m(std::move(bytes));
    Decoded d;
    // The decoder writes the header fields through this pointer, so it has to be set before
    // decode_frame_header runs.
    d.params.header = &d.header;
    // Stands for the table an earlier frame left behind. With the default null, a Layer II check
    // on the table passes only if this header chose one itself.
    d.params.alloc_table = previous_table;
    EXPECT_TRUE(find_sync(m.reader));
    decode_frame_header(m.reader, d.params);
    d.bytes_consumed = m.reader.bytes_consumed;
    return d;
}

// Captures the printed line by way of a temporary file, because print_music_specs writes to a FILE
// and returns no text. The rewind between writing and reading is needed, or fgets would start at
// the end of the file. fgets keeps the newline, which is why the expected strings end in one, and
// the zeroed buffer gives an empty string if nothing was printed.
std::string specs_line(const Decoded& d) {
    std::FILE* file = std::tmpfile();
    print_music_specs(d.params, file);
    std::rewind(file);
    char line[200] = {};
    std::fgets(line, sizeof line, file);
    std::fclose(file);
    return line;
}

// The bytes split as follows: 0xFD ends the syncword and holds id 1, layer bits 10 and
// protection_bit 1; 0xA0 holds bitrate index 10 and rate index 0; 0x44 holds mode 1, extension 0
// and the original bit. error_protection is the inverse of the stream's bit, so a set bit reads as
// 0. In joint stereo the bound comes from the extension, (0 + 1) * 4 = 4, while the limit of 30
// comes from the table.
TEST(FrameHeaderTest, JointStereoLayerTwoHeader) {
    const Decoded d = decode({0xFF, 0xFD, 0xA0, 0x44});
    const FrameHeader& h = d.header;
    EXPECT_EQ(h.id, 1);
    EXPECT_EQ(h.layer, 2);
    EXPECT_EQ(h.error_protection, 0);
    EXPECT_EQ(h.bitrate_index, 10);
    EXPECT_EQ(h.sampling_frequency, 0);
    EXPECT_EQ(h.padding_bit, 0);
    EXPECT_EQ(h.private_bit, 0);
    EXPECT_EQ(h.mode, 1);
    EXPECT_EQ(h.mode_extension, 0);
    EXPECT_EQ(h.copyright, 0);
    EXPECT_EQ(h.original, 1);
    EXPECT_EQ(h.emphasis, 0);
    EXPECT_EQ(d.bytes_consumed, 4u);  // the header ends on a byte boundary
    EXPECT_EQ(d.params.channels, 2);
    EXPECT_EQ(d.params.alloc_table, &alloc_tables[1]);
    EXPECT_EQ(d.params.subband_limit, 30);
    EXPECT_EQ(d.params.joint_bound, 4);
    EXPECT_EQ(specs_line(d), "  music specs: layerII, joint-stereo, 192kbps, 44100Hz\n");
}

// 0xFC has the protection bit clear, which reads as error_protection 1. One channel gets the whole
// 96 kbps, and at 48000 Hz that selects table 0 with 27 subbands. Outside joint stereo the bound
// equals the limit.
TEST(FrameHeaderTest, ProtectedSingleChannelHeader) {
    const Decoded d = decode({0xFF, 0xFC, 0x64, 0xC0});
    EXPECT_EQ(d.header.layer, 2);
    EXPECT_EQ(d.header.error_protection, 1);
    EXPECT_EQ(d.header.bitrate_index, 6);
    EXPECT_EQ(d.header.sampling_frequency, 1);
    EXPECT_EQ(d.header.mode, 3);
    EXPECT_EQ(d.params.channels, 1);
    EXPECT_EQ(d.params.alloc_table, &alloc_tables[0]);
    EXPECT_EQ(d.params.subband_limit, 27);
    EXPECT_EQ(d.params.joint_bound, 27);
    EXPECT_EQ(specs_line(d), "  music specs: layerII, single-channel, 96kbps, 48000Hz\n");
}

// One Layer II header and what must follow from it. Fields a row leaves out keep the HeaderFields
// defaults: MPEG-1, Layer II, no crc_check, stereo, 44100 Hz. The table member is an index into
// alloc_tables.
struct TableCase {
    const char* name;
    HeaderFields fields;
    int table;
    int subband_limit;
    int joint_bound;
};

// The choice rests on kbps per channel, then on the rate. Stereo at 96 kbps is 48 per channel:
// table 3 at 32000 Hz, table 2 at the other two rates. Stereo at 192 kbps is 96 per channel: table
// 0 at 48000 Hz, table 1 otherwise. Joint stereo sets the bound to (mode_extension + 1) * 4, so
// extension 3 gives 16 even where the table has just 8 subbands.
TEST(FrameHeaderTest, LayerTwoTableRule) {
    const TableCase cases[] = {
        // stereo 96 kbps: 48 per channel
        {"Stereo96At32k", {.bitrate_index = 6, .sampling_frequency = 2}, 3, 12, 12},
        {"Stereo96At44k", {.bitrate_index = 6, .sampling_frequency = 0}, 2, 8, 8},
        {"Stereo96At48k", {.bitrate_index = 6, .sampling_frequency = 1}, 2, 8, 8},
        // stereo 192 kbps: 96 per channel
        {"Stereo192At48k", {.bitrate_index = 10, .sampling_frequency = 1}, 0, 27, 27},
        {"Stereo192At44k", {.bitrate_index = 10, .sampling_frequency = 0}, 1, 30, 30},
        {"Stereo192At32k", {.bitrate_index = 10, .sampling_frequency = 2}, 1, 30, 30},
        // 56 to 80 per channel: table 0 at any rate
        {"Stereo128At44k", {.bitrate_index = 8, .sampling_frequency = 0}, 0, 27, 27},
        {"Mono80At32k", {.bitrate_index = 5, .sampling_frequency = 2, .mode = 3}, 0, 27, 27},
        {"Mono56At44k", {.bitrate_index = 3, .sampling_frequency = 0, .mode = 3}, 0, 27, 27},
        // just below and above the edges
        {"Mono48At44k", {.bitrate_index = 2, .sampling_frequency = 0, .mode = 3}, 2, 8, 8},
        {"Mono96At44k", {.bitrate_index = 6, .sampling_frequency = 0, .mode = 3}, 1, 30, 30},
        {"Stereo112At44k", {.bitrate_index = 7, .sampling_frequency = 0}, 0, 27, 27},
        {"Mono384At48k", {.bitrate_index = 14, .sampling_frequency = 1, .mode = 3}, 0, 27, 27},
        // the bound is not clamped to the limit
        {"Joint64At44kExt3", {.bitrate_index = 4, .mode = 1, .mode_extension = 3}, 2, 8, 16},
        {"Joint96At32kExt2", {.bitrate_index = 6, .sampling_frequency = 2, .mode = 1, .mode_extension = 2}, 3, 12, 12},
        {"FreeFormatAt32k", {.bitrate_index = 0, .sampling_frequency = 2}, 3, 12, 12},
        {"FreeFormatAt48k", {.bitrate_index = 0, .sampling_frequency = 1}, 2, 8, 8},
        // reserved rate: the per-channel bitrate alone decides
        {"ReservedRate192", {.bitrate_index = 10, .sampling_frequency = 3}, 1, 30, 30},
        {"ReservedRate64", {.bitrate_index = 4, .sampling_frequency = 3}, 2, 8, 8},
        // forbidden index 15 counts as no bitrate
        {"Index15At32k", {.bitrate_index = 15, .sampling_frequency = 2}, 3, 12, 12},
        {"Index15At44k", {.bitrate_index = 15, .sampling_frequency = 0}, 2, 8, 8},
        // a half-rate frame has its own table whatever the bitrate and rate
        {"HalfRateStereo96At22k", {.id = 0, .bitrate_index = 10}, 4, 30, 30},
        {"HalfRateMono160At16k", {.id = 0, .bitrate_index = 14, .sampling_frequency = 2, .mode = 3}, 4, 30, 30},
        {"HalfRateFreeFormat", {.id = 0, .bitrate_index = 0, .sampling_frequency = 1}, 4, 30, 30},
        {"HalfRateJointExt2", {.id = 0, .bitrate_index = 6, .mode = 1, .mode_extension = 2}, 4, 30, 12},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(header_bytes(c.fields));
        // Compares addresses, so the decoder must point into alloc_tables itself; a copy with
        // equal contents would fail.
        EXPECT_EQ(d.params.alloc_table, &alloc_tables[static_cast<std::size_t>(c.table)]);
        EXPECT_EQ(d.params.subband_limit, c.subband_limit);
        EXPECT_EQ(d.params.joint_bound, c.joint_bound);
    }
}

TEST(FrameHeaderTest, OtherLayersKeepTheLastTable) {
    struct Case {
        const char* name;
        HeaderFields fields;
        int joint_bound;
    } const cases[] = {
        {"LayerOneStereo", {.layer_field = 3, .bitrate_index = 4}, 32},
        {"LayerOneJointExt2", {.layer_field = 3, .bitrate_index = 4, .mode = 1, .mode_extension = 2}, 12},
        {"LayerThreeStereo", {.layer_field = 1, .bitrate_index = 9}, 32},
        {"LayerThreeJointExt0", {.layer_field = 1, .bitrate_index = 9, .mode = 1}, 0},
        {"LayerThreeJointExt1", {.layer_field = 1, .bitrate_index = 9, .mode = 1, .mode_extension = 1}, 4},
        {"ReservedLayerJoint", {.layer_field = 0, .bitrate_index = 9, .mode = 1, .mode_extension = 3}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Table 3 is a telling start value: Layer II picks it for low bitrates at 32000 Hz, and no
        // row here has that rate, so a decoder that applied the Layer II rule to these headers
        // would replace it.
        const Decoded d = decode(header_bytes(c.fields), &alloc_tables[3]);
        EXPECT_EQ(d.params.subband_limit, 32);
        EXPECT_EQ(d.params.joint_bound, c.joint_bound);
        EXPECT_EQ(d.params.alloc_table, &alloc_tables[3]);
    }
}

TEST(FrameHeaderTest, SpecsLineForEveryHeader) {
    struct Case {
        const char* name;
        HeaderFields fields;
        const char* line;
    } const cases[] = {
        {"LayerOne", {.layer_field = 3, .bitrate_index = 14, .sampling_frequency = 2, .mode = 2},
         "  music specs: layerI, dual-channel, 448kbps, 32000Hz\n"},
        {"LayerThree", {.layer_field = 1, .bitrate_index = 9, .mode = 3},
         "  music specs: layerIII, single-channel, 128kbps, 44100Hz\n"},
        {"FreeFormat", {.bitrate_index = 0, .sampling_frequency = 1},
         "  music specs: layerII, stereo, 0kbps, 48000Hz\n"},
        {"ReservedRate", {.bitrate_index = 10, .sampling_frequency = 3},
         "  music specs: layerII, stereo, 192kbps,     0Hz\n"},
        {"ReservedLayer", {.layer_field = 0, .bitrate_index = 9},
         "  music specs: layer?, stereo, 0kbps, 44100Hz\n"},
        {"ForbiddenBitrate", {.bitrate_index = 15},
         "  music specs: layerII, stereo, 0kbps, 44100Hz\n"},
        {"HalfRateLayerOne", {.id = 0, .layer_field = 3, .bitrate_index = 14, .sampling_frequency = 1},
         "  music specs: layerI, stereo, 256kbps, 24000Hz\n"},
        {"HalfRateLayerTwo", {.id = 0, .bitrate_index = 14, .sampling_frequency = 2, .mode = 3},
         "  music specs: layerII, single-channel, 160kbps, 16000Hz\n"},
        {"HalfRateLayerThree", {.id = 0, .layer_field = 1, .bitrate_index = 8, .mode = 1},
         "  music specs: layerIII, joint-stereo, 64kbps, 22050Hz\n"},
        {"HalfRateReservedRate", {.id = 0, .layer_field = 1, .bitrate_index = 1, .sampling_frequency = 3},
         "  music specs: layerIII, stereo, 8kbps,     0Hz\n"},
        {"Mpeg25", {.sync = 0xFFE, .id = 0, .layer_field = 1, .bitrate_index = 2, .sampling_frequency = 2, .mode = 3},
         "  music specs: layerIII, single-channel, 16kbps,  8000Hz\n"},
        {"Mpeg25At11k", {.sync = 0xFFE, .id = 0, .layer_field = 1, .bitrate_index = 14, .sampling_frequency = 0},
         "  music specs: layerIII, stereo, 160kbps, 11025Hz\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(specs_line(decode(header_bytes(c.fields))), c.line);
    }
}

// The kind of frame comes from the syncword's last bit and the id: MPEG-2.5
// has a zero in the syncword and id 0.
TEST(FrameHeaderTest, VersionOfEveryKindOfFrame) {
    struct Case {
        const char* name;
        HeaderFields fields;
        std::int32_t version;
    } const cases[] = {
        {"Mpeg1", {.layer_field = 1, .bitrate_index = 9}, mpeg1},
        {"HalfRate", {.id = 0, .layer_field = 1, .bitrate_index = 9}, mpeg2},
        {"HalfRateLayerTwo", {.id = 0, .bitrate_index = 9}, mpeg2},
        {"Mpeg25", {.sync = 0xFFE, .id = 0, .layer_field = 1, .bitrate_index = 9}, mpeg25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(header_bytes(c.fields));
        // The id alone cannot tell MPEG-2 from MPEG-2.5, as both carry 0; the version has to keep
        // the syncword's last bit.
        EXPECT_EQ(d.header.version, c.version);
        EXPECT_EQ(d.header.id, c.fields.id);
        EXPECT_EQ(d.bytes_consumed, 4u);
    }
}

// One FrameParams decodes a run of headers, as the scan's does: each header
// reads as it does into fresh records, whether it repeats the one before,
// differs from it in the padding_bit or the syncword's last bit alone, or
// follows a header cut off by the input's end.
TEST(FrameHeaderTest, HeaderAfterHeaderReadsAsAlone) {
    // Syncword, id 0, Layer II and bitrate index 9, with the fourth byte absent, so mode and the
    // fields behind it have no bits to read.
    const std::vector<std::uint8_t> cut_off = {0xFF, 0xF5, 0x90};
    const HeaderFields layer2 = {.bitrate_index = 10, .mode = 1, .mode_extension = 2};
    HeaderFields padded = layer2;
    padded.padding_bit = 1;
    // Differs from layer2 in the last header byte alone; its bound is 16 where layer2 has 12, so a
    // stale bound would show.
    HeaderFields other_bound = layer2;
    other_bound.mode_extension = 3;
    const HeaderFields half_rate = {.id = 0, .layer_field = 1, .bitrate_index = 9};
    HeaderFields quarter_rate = half_rate;
    quarter_rate.sync = 0xFFE;
    // a frame's first body bytes behind each header, as in a stream
    const auto framed = [](const HeaderFields& fields) {
        std::vector<std::uint8_t> bytes = header_bytes(fields);
        bytes.insert(bytes.end(), {0x55, 0xAA});
        return bytes;
    };
    // The order matters, since each entry is tested against what the one before left: a repeat, a
    // change of one bit and back, a change of layer and back, then a full header behind the
    // cut-off one.
    const std::vector<std::vector<std::uint8_t>> run = {
        framed(layer2),      framed(layer2),    framed(padded),       framed(layer2),
        framed(other_bound), framed(half_rate), framed(quarter_rate), framed(half_rate),
        framed(layer2),      cut_off,           framed(layer2),
    };
    // These two records live through the whole loop while the reader is new for each header, so
    // whatever carries over does so through them.
    FrameHeader header{};
    FrameParams params{};
    params.header = &header;
    for (std::size_t i = 0; i < run.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "header " << i);
        // Must come before the shared decode. It starts from the table the run holds at this
        // point, because a Layer III header keeps that table; started from null, the two would
        // differ for a correct decoder.
        const Decoded alone = decode(run[i], params.alloc_table);
        MemoryReader m(run[i]);
        ASSERT_TRUE(find_sync(m.reader));
        decode_frame_header(m.reader, params);
        // Compares the whole record, so a field left over from an earlier header is caught even if
        // no check names it.
        EXPECT_EQ(std::memcmp(&header, &alone.header, sizeof header), 0);
        EXPECT_EQ(params.alloc_table, alone.params.alloc_table);
        EXPECT_EQ(params.channels, alone.params.channels);
        EXPECT_EQ(params.joint_bound, alone.params.joint_bound);
        EXPECT_EQ(params.subband_limit, alone.params.subband_limit);
        EXPECT_EQ(m.reader.bytes_consumed, alone.bytes_consumed);
    }
}

// The first test's header without its last byte. What the three bytes hold still reads as before,
// while mode and original, both 1 there, come out as 0.
TEST(FrameHeaderTest, CutOffHeaderReadsAsZero) {
    const Decoded d = decode({0xFF, 0xFD, 0xA0});
    EXPECT_EQ(d.header.layer, 2);
    EXPECT_EQ(d.header.bitrate_index, 10);
    EXPECT_EQ(d.header.mode, 0);
    EXPECT_EQ(d.header.original, 0);
}

TEST(FrameHeaderTest, DeclaredFrameLength) {
    struct Case {
        const char* name;
        HeaderFields fields;
        std::uint32_t length;
    } const cases[] = {
        {"LayerTwo192At44k", {.bitrate_index = 10}, 626},
        {"LayerTwo192At44kPadded", {.bitrate_index = 10, .padding_bit = 1}, 627},
        {"LayerTwo64At48k", {.bitrate_index = 4, .sampling_frequency = 1}, 192},
        {"LayerThree128At44k", {.layer_field = 1, .bitrate_index = 9}, 417},
        {"LayerThree32At32kPadded", {.layer_field = 1, .bitrate_index = 1, .sampling_frequency = 2, .padding_bit = 1}, 145},
        {"LayerOne32At32k", {.layer_field = 3, .bitrate_index = 1, .sampling_frequency = 2}, 48},
        {"LayerOne384At44kPadded", {.layer_field = 3, .bitrate_index = 12, .padding_bit = 1}, 420},
        {"FreeFormat", {.bitrate_index = 0}, 0},
        {"ForbiddenIndex", {.bitrate_index = 15}, 0},
        {"ReservedRate", {.bitrate_index = 10, .sampling_frequency = 3}, 0},
        {"ReservedLayer", {.layer_field = 0, .bitrate_index = 10}, 0},
        {"HalfRateLayerOne32At24k", {.id = 0, .layer_field = 3, .bitrate_index = 1, .sampling_frequency = 1}, 64},
        {"HalfRateLayerTwo96At22k", {.id = 0, .bitrate_index = 10}, 626},
        {"HalfRateLayerThree64At22k", {.id = 0, .layer_field = 1, .bitrate_index = 8}, 208},
        {"HalfRateLayerThree8At16kPadded", {.id = 0, .layer_field = 1, .bitrate_index = 1, .sampling_frequency = 2, .padding_bit = 1}, 37},
        {"HalfRateFreeFormat", {.id = 0, .bitrate_index = 0}, 0},
        {"HalfRateReservedRate", {.id = 0, .bitrate_index = 10, .sampling_frequency = 3}, 0},
        {"Mpeg25LayerThree16At8k", {.sync = 0xFFE, .id = 0, .layer_field = 1, .bitrate_index = 2, .sampling_frequency = 2}, 144},
        {"Mpeg25LayerThree64At11k", {.sync = 0xFFE, .id = 0, .layer_field = 1, .bitrate_index = 8}, 417},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(declared_frame_length(decode(header_bytes(c.fields)).header), c.length);
    }
}

}  // namespace
}  // namespace velmo
