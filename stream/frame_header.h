#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "stream/alloc_tables.h"
#include "stream/bit_reader.h"

namespace velmo {

// The MPEG-1 audio frame header, 32 bits, most significant bit first:
//
//   AAAAAAAA AAAABCCD EEEEFFGH IIJJKLMM
//
//   A  syncword, twelve ones           G  padding_bit
//   B  id                              H  private_bit
//   C  layer field (3: I, 2: II, 1: III, 0: reserved)
//   D  protection_bit (0: a crc_check word follows)
//   E  bitrate_index                   I  mode
//   F  sampling_frequency              J  mode_extension
//                                      K  copyright
//                                      L  original
//                                      M  emphasis
//
// Nothing is validated: reserved and forbidden values are kept as read, and
// every table below has an entry for them.
struct FrameHeader {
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

// What the body walks need of a frame, derived from its header.
struct FrameParams {
    FrameHeader* header;
    const AllocTable* alloc_table;  // set by Layer II frames only
    std::int32_t channels;
    std::int32_t joint_bound;    // not clamped to subband_limit
    std::int32_t subband_limit;  // 27, 30, 8 or 12 for Layer II, else 32
};

// Bitrate in kbps by layer (rows 1 to 4, index layer - 1) and bitrate_index.
// Index 0 is free format. The reserved layer and the forbidden index 15 have
// rows and columns of 0, as free format: they give no rate and no length.
inline constexpr std::array<std::array<std::int32_t, 16>, 4> bitrate_table{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {},
}};

// By sampling_frequency; the reserved value 3 has entries of 0.
inline constexpr std::array<double, 4> sampling_rate_khz{44.1, 48.0, 32.0, 0.0};
inline constexpr std::array<std::uint32_t, 4> sampling_rate_hz{44100, 48000, 32000, 0};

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

// Reads the 20 header bits behind a syncword into *params.header and derives
// channels, subband_limit, joint_bound and, for Layer II, alloc_table.
void decode_frame_header(BitReader& reader, FrameParams& params);

// The Layer II table rule, from the per-channel bitrate and the sampling rate:
// sets alloc_table and returns the table's subband limit.
std::int32_t choose_alloc_table(FrameParams& params);

// Writes the stream description line of the frame and flushes the stream.
void print_music_specs(const FrameParams& params, std::FILE* stream);

// The length in bytes, counted from the syncword, that a frame's header
// declares: 0 when the header declares none (free format, index 15, a
// reserved rate or layer, or id 0).
std::uint32_t declared_frame_length(const FrameHeader& header);

}  // namespace velmo
