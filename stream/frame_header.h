#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "stream/alloc_tables.h"
#include "stream/bit_reader.h"

namespace velmo {

// The MPEG audio frame header, 32 bits, most significant bit first:
//
//   AAAAAAAA AAAABCCD EEEEFFGH IIJJKLMM
//
//   A  syncword, twelve ones           G  padding_bit
//   B  id (1: MPEG-1, 0: MPEG-2)       H  private_bit
//   C  layer field (3: I, 2: II, 1: III, 0: reserved)
//   D  protection_bit (0: a crc_check word follows)
//   E  bitrate_index                   I  mode
//   F  sampling_frequency              J  mode_extension
//                                      K  copyright
//                                      L  original
//                                      M  emphasis
//
// An MPEG-2.5 frame has eleven ones and a zero in A, then id 0 and Layer III;
// the sync search takes it only where its bitrate_index and sampling_frequency
// are valid. Its header reads as an MPEG-2 one with rates halved again.
//
// Nothing else is validated: reserved and forbidden values are kept as read,
// and every table below has an entry for them.
struct FrameHeader {
    std::int32_t version;  // frame_version: mpeg1, mpeg2 (half rate) or mpeg25
    std::int32_t id;
    std::int32_t layer;             // 4 minus the field: 1 to 4
    std::int32_t error_protection;  // 1 when the protection_bit is 0
    std::int32_t bitrate_index;
    std::int32_t sampling_frequency;
    std::int32_t padding_bit;
    std::int32_t private_bit;
    std::int32_t mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    std::int32_t mode_extension;
    std::int32_t copyright;
    std::int32_t original;
    std::int32_t emphasis;
};

// Which tables a frame's header is read with: MPEG-1 (id 1), the MPEG-2
// half-rate frames (id 0) and the MPEG-2.5 frames (id 0 behind the
// eleven-bit syncword).
inline constexpr std::int32_t mpeg1 = 0;
inline constexpr std::int32_t mpeg2 = 1;
inline constexpr std::int32_t mpeg25 = 2;

// What the body walks need of a frame, derived from its header.
struct FrameParams {
    FrameHeader* header;
    const AllocTable* alloc_table;  // set by Layer II frames only
    std::int32_t channels;
    std::int32_t joint_bound;    // not clamped to subband_limit
    std::int32_t subband_limit;  // 27, 30, 8, 12 or (half rate) 30 for Layer II, else 32
    // The header bits (but the padding_bit) that *header and the fields above
    // were last read from, with the syncword's last bit and a marker bit
    // above them; 0 when none. Most frames repeat the header before them, and
    // their fields are then not split and derived again.
    std::uint32_t header_key;
};

// Bitrate in kbps of MPEG-1 frames by layer (rows 1 to 4, index layer - 1)
// and bitrate_index. Index 0 is free format. The reserved layer and the
// forbidden index 15 have rows and columns of 0, as free format: they give no
// rate and no length.
inline constexpr std::array<std::array<std::int32_t, 16>, 4> bitrate_table{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {},
}};

// The same for the half-rate and MPEG-2.5 frames (ISO/IEC 13818-3): Layers II
// and III share a row.
inline constexpr std::array<std::array<std::int32_t, 16>, 4> half_rate_bitrate_table{{
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {},
}};

// MPEG-1 rates by sampling_frequency; the reserved value 3 has entries of 0.
inline constexpr std::array<double, 4> sampling_rate_khz{44.1, 48.0, 32.0, 0.0};
inline constexpr std::array<std::uint32_t, 4> sampling_rate_hz{44100, 48000, 32000, 0};

// Rates by version and sampling_frequency: each is the MPEG-1 rate of the same
// index halved (MPEG-2) or quartered (MPEG-2.5).
inline constexpr std::array<std::array<std::uint32_t, 4>, 3> version_sampling_rate_hz{{
    {44100, 48000, 32000, 0},
    {22050, 24000, 16000, 0},
    {11025, 12000, 8000, 0},
}};

// By version: the samples at the MPEG-1 rate of the same sampling_frequency
// that one sample of the frame's own rate stands for, exactly.
inline constexpr std::array<std::int32_t, 3> clock_sample_scale{1, 2, 4};

inline constexpr std::array<const char*, 4> mode_names{"stereo", "joint-stereo", "dual-channel",
                                                       "single-channel"};

// By layer, index layer - 1; the reserved layer shows as "?".
inline constexpr std::array<const char*, 4> layer_names{"I", "II", "III", "?"};

// First jointly coded subband by layer (index layer - 1) and mode_extension.
// The reserved layer is never walked; its row keeps every subband separate.
inline constexpr std::array<std::array<std::int32_t, 4>, 4> joint_bound_table{{
    {4, 8, 12, 16},
    {4, 8, 12, 16},
    {0, 4, 8, 16},
    {32, 32, 32, 32},
}};

// decode_frame_header's header that does not repeat the one before: its 20
// bits, and its key (see FrameParams::header_key).
void decode_new_header(std::uint32_t fields, std::uint32_t key, FrameParams& params);

// decode_frame_header's header that the reader may end inside: the fields
// read one at a time.
void decode_cut_off_header(BitReader& reader, FrameParams& params);

// Reads the 20 header bits behind a syncword into *params.header and derives
// channels, subband_limit, joint_bound and, for Layer II, alloc_table. The
// version comes from the syncword's last bit, which the reader still holds
// just above the unread bits, and the id. Inline: most headers repeat the
// one before but for the padding_bit, and then only it is read.
inline void decode_frame_header(BitReader& reader, FrameParams& params) {
    constexpr std::int32_t header_bits = 20;
    constexpr std::uint32_t padding_mask = 1u << 9;
    constexpr std::uint32_t key_marker = 1u << 21;
    if (reader.fill - reader.read_pos < 3) {
        decode_cut_off_header(reader, params);
        return;
    }
    // the last bit handed out lies just above the unread ones
    const std::uint32_t last_sync_bit = (reader.accumulator >> reader.bits_left) & 1u;
    // the 20 bits at once: bits_left (0..7) from the accumulator and the two
    // or three bytes that twelve reads would take
    const std::int32_t bytes = (header_bits - reader.bits_left + 7) >> 3;
    const std::uint8_t* next = reader.buffer + reader.read_pos;
    const std::uint32_t three =
        (std::uint32_t{next[0]} << 16) | (std::uint32_t{next[1]} << 8) | next[2];
    const auto shift = static_cast<std::uint32_t>(8 * bytes);
    const std::uint64_t bits =
        (std::uint64_t{reader.accumulator} << shift) | (three >> (24 - shift));
    reader.read_pos += bytes;
    reader.bytes_consumed += static_cast<std::uint32_t>(bytes);
    reader.bits_left += 8 * bytes - header_bits;
    reader.accumulator = static_cast<std::uint32_t>(bits);
    const auto fields = static_cast<std::uint32_t>(bits >> reader.bits_left) & 0xFFFFFu;
    const std::uint32_t key = key_marker | last_sync_bit << 20 | (fields & ~padding_mask);
    if (key != params.header_key) {
        decode_new_header(fields, key, params);
        return;
    }
    params.header->padding_bit = static_cast<std::int32_t>((fields & padding_mask) >> 9);
}

// The Layer II table rule: for MPEG-1, from the per-channel bitrate and the
// sampling rate; every half-rate frame has the half-rate table. Sets
// alloc_table and returns the table's subband limit.
std::int32_t choose_alloc_table(FrameParams& params);

// The frame's bitrate in kbps by its version's table; 0 for free format, the
// forbidden index 15 and the reserved layer.
std::int32_t bitrate_kbps(const FrameHeader& header);

// The frame's sampling rate in Hz; 0 for the reserved sampling_frequency.
std::uint32_t sampling_rate(const FrameHeader& header);

// The length in bytes, counted from the syncword, that a frame's header
// declares: 0 when the header declares none (free format, index 15, a
// reserved rate or layer). Without the padding slot: Layer I has 12 slots of
// 4 bytes per kbps and kHz (12000 / Hz), Layers II and III 144 slots of a
// byte, and half-rate and MPEG-2.5 Layer III frames, with half the samples,
// 72. Every frame asks for it, so it is a table, made by that rule.
inline constexpr auto unpadded_frame_lengths = [] {
    std::array<std::array<std::array<std::array<std::uint16_t, 4>, 16>, 4>, 3> lengths{};
    for (std::size_t version = 0; version < 3; ++version) {
        const auto& kbps_table = version == 0 ? bitrate_table : half_rate_bitrate_table;
        for (std::size_t layer = 1; layer <= 3; ++layer) {
            for (std::size_t index = 0; index < 16; ++index) {
                for (std::size_t rate = 0; rate < 3; ++rate) {
                    const auto kbps = static_cast<std::uint32_t>(kbps_table[layer - 1][index]);
                    const std::uint32_t hz = version_sampling_rate_hz[version][rate];
                    const std::uint32_t slots = layer == 3 && version != 0 ? 72000 : 144000;
                    lengths[version][layer - 1][index][rate] = static_cast<std::uint16_t>(
                        layer == 1 ? 12000 * kbps / hz * 4 : slots * kbps / hz);
                }
            }
        }
    }
    return lengths;
}();

inline std::uint32_t declared_frame_length(const FrameHeader& header) {
    const std::uint32_t unpadded =
        unpadded_frame_lengths[static_cast<std::size_t>(header.version)]
                              [static_cast<std::size_t>(header.layer - 1)]
                              [static_cast<std::size_t>(header.bitrate_index)]
                              [static_cast<std::size_t>(header.sampling_frequency)];
    if (unpadded == 0) return 0;  // free format, index 15, a reserved rate or layer
    const auto padding = static_cast<std::uint32_t>(header.padding_bit);
    return unpadded + (header.layer == 1 ? 4 * padding : padding);
}

// The length of the Layer III frame whose header begins with first (0xFF),
// second and third, as read_layer3_frame (stream/layer3_side_info.h) reads
// it; 0 where that reads no frame. For walks that hop from frame to frame
// and need nothing else.
inline std::uint32_t layer3_frame_length(std::uint8_t first, std::uint8_t second,
                                         std::uint8_t third) {
    constexpr std::array<std::int32_t, 4> versions{mpeg25, -1, mpeg2, mpeg1};  // by the id bits
    const std::int32_t version = versions[(second >> 3) & 3u];
    if (first != 0xFF || (second & 0xE0) != 0xE0 || ((second >> 1) & 3) != 1 || version < 0)
        return 0;
    const std::uint32_t unpadded =
        unpadded_frame_lengths[static_cast<std::size_t>(version)][2][third >> 4][(third >> 2) & 3u];
    return unpadded == 0 ? 0 : unpadded + ((third >> 1) & 1u);
}

}  // namespace velmo
