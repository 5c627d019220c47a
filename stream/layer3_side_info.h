#pragma once

// A Layer III frame's header facts and its side information, read from the
// frame's bytes, and the side information written back as bytes. Pure
// functions over byte buffers: nothing here reads a file.
//
// Behind the 4-byte header and the crc_check word (when the protection_bit is
// 0) come the side information's fields, most significant bit first:
//
//                          MPEG-1        half rate and MPEG-2.5
//   main_data_begin        9             8
//   private_bits           5 (1 ch) 3    1 (1 ch) 2
//   scfsi                  4 per ch      -
//   per granule (2 or 1), per channel:
//     part2_3_length       12
//     big_values           9
//     global_gain          8
//     scalefac_compress    4             9
//     window_switching_flag 1
//       when 1: block_type 2, mixed_block_flag 1, table_select 5 x 2,
//               subblock_gain 3 x 3
//       when 0: table_select 5 x 3, region0_count 4, region1_count 3
//     preflag              1             -
//     scalefac_scale       1
//     count1table_select   1
//
// That is 17 or 32 bytes for MPEG-1 (one channel, two), 9 or 17 for the
// others. The main data area, where the granules' audio data and the bit
// reservoir lie, runs from the end of the side information to the end of the
// frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmo {

// What a Layer III frame's header says about its layout.
struct Layer3Frame {
    std::int32_t version = 0;  // mpeg1, mpeg2 or mpeg25 (stream/frame_header.h)
    std::int32_t bitrate_index = 0;
    std::int32_t sampling_frequency = 0;
    std::int32_t padding_bit = 0;
    std::int32_t mode = 0;  // 3: single channel
    std::int32_t mode_extension = 0;
    bool crc_word = false;
    std::int32_t channels = 0;
    std::int32_t granules = 0;  // 2 for MPEG-1, 1 for the others
    std::uint32_t length = 0;   // the frame's bytes, from its syncword
    std::uint32_t samples = 0;  // 1152 or 576

    friend bool operator==(const Layer3Frame&, const Layer3Frame&) = default;
};

// The Layer III side information's size in bytes, by version and channels.
std::size_t layer3_side_info_size(std::int32_t version, std::int32_t channels);

// Where the main data area begins, counted from the frame's first byte.
std::size_t layer3_main_data_offset(const Layer3Frame& frame);

// The bytes of the main data area: the frame's length less header, CRC word
// and side information.
std::uint32_t layer3_main_data_size(const Layer3Frame& frame);

// The header at the start of bytes (4 bytes or more), or nothing unless it is
// a Layer III header; length is 0 where the header declares none (free
// format, the forbidden bitrate index and the reserved rate).
std::optional<Layer3Frame> read_layer3_header(std::span<const std::uint8_t> bytes);

// The same, but nothing for a header that declares no length.
std::optional<Layer3Frame> read_layer3_frame(std::span<const std::uint8_t> bytes);

// One granule of one channel. Fields a frame does not send stay 0: with
// window_switching_flag 1 the region counts (the decoder derives them from
// the block type), table_select[2] and the version's missing preflag.
struct Layer3Granule {
    std::uint16_t part2_3_length = 0;
    std::uint16_t big_values = 0;
    std::uint8_t global_gain = 0;
    std::uint16_t scalefac_compress = 0;
    bool window_switching_flag = false;
    std::uint8_t block_type = 0;  // 0 long, 1 start, 2 short, 3 stop
    bool mixed_block_flag = false;
    std::array<std::uint8_t, 3> table_select{};
    std::array<std::uint8_t, 3> subblock_gain{};
    std::uint8_t region0_count = 0;
    std::uint8_t region1_count = 0;
    bool preflag = false;
    bool scalefac_scale = false;
    bool count1table_select = false;

    friend bool operator==(const Layer3Granule&, const Layer3Granule&) = default;
};

struct Layer3SideInfo {
    std::uint16_t main_data_begin = 0;  // bytes back from the main data area's start
    std::uint8_t private_bits = 0;
    std::array<std::array<bool, 4>, 2> scfsi{};  // [ch][band], MPEG-1 only
    std::array<std::array<Layer3Granule, 2>, 2> granule{};  // [gr][ch]

    friend bool operator==(const Layer3SideInfo&, const Layer3SideInfo&) = default;
};

// The side information of the frame at the start of bytes, which must hold
// the frame's header, CRC word and side information; nothing when it does
// not or the header is not one read_layer3_frame takes.
std::optional<Layer3SideInfo> read_layer3_side_info(std::span<const std::uint8_t> bytes);

// The side information's bytes for a frame of frame's kind (version and
// channels): the fields of info that the kind sends, each cut to its width.
std::vector<std::uint8_t> write_layer3_side_info(const Layer3Frame& frame,
                                                 const Layer3SideInfo& info);

}  // namespace velmo
