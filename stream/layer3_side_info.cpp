/*
 * Turns the first bytes of a Layer III frame into header facts and side information, and turns
 * side information back into bytes. Reading goes in steps: the header gives version, channels and
 * CRC word, these fix where the side information starts and how long it is, and only then are its
 * fields read. Reader and writer offer the same field call, so a single templated walk sets the
 * field order and widths for both directions. Nothing is kept between calls.
 */
#include "stream/layer3_side_info.h"

#include <utility>

#include "stream/frame_header.h"

namespace velmo {

namespace {

constexpr std::size_t header_size = 4;
constexpr std::size_t crc_word_size = 2;

// Reads fields most significant bit first from a span that is known to hold
// them all.
struct FieldReader {
    // Starts at the side information itself, so bit 0 is the top bit of its first byte. No read is
    // bounds-checked here; read_layer3_side_info checks the size beforehand.
    std::span<const std::uint8_t> bytes;
    std::size_t bit = 0;

    template <class T>
    void field(T& value, int width) {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i, ++bit) {
            // With bit at 9 this takes byte 1 shifted right by 6, its second highest bit.
            v = (v << 1) | ((std::uint32_t{bytes[bit / 8]} >> (7 - bit % 8)) & 1u);
        }
        value = static_cast<T>(v);
    }
};

struct FieldWriter {
    std::vector<std::uint8_t> bytes;
    std::size_t bit = 0;

    template <class T>
    void field(const T& value, int width) {
        const auto v = static_cast<std::uint32_t>(value);
        // Only the low width bits go out, so a value too large for its field loses its upper bits.
        for (int i = width - 1; i >= 0; --i, ++bit) {
            // A byte is added when its first bit is due, which keeps back() the byte being filled.
            if (bit % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1u) bytes.back() = static_cast<std::uint8_t>(bytes.back() | 0x80u >> bit % 8);
        }
    }
};

template <class Io, class Granule>
void granule_fields(Io& io, bool mpeg1, Granule& g) {
    io.field(g.part2_3_length, 12);
    io.field(g.big_values, 9);
    io.field(g.global_gain, 8);
    io.field(g.scalefac_compress, mpeg1 ? 4 : 9);
    io.field(g.window_switching_flag, 1);
    // When reading, the flag was filled in by the call just above, so it must come before this
    // branch. Both branches take 22 bits, which keeps the side information's size independent of
    // the flag.
    if (g.window_switching_flag) {
        io.field(g.block_type, 2);
        io.field(g.mixed_block_flag, 1);
        for (int i = 0; i < 2; ++i) io.field(g.table_select[static_cast<std::size_t>(i)], 5);
        for (auto& gain : g.subblock_gain) io.field(gain, 3);
    } else {
        for (auto& table : g.table_select) io.field(table, 5);
        io.field(g.region0_count, 4);
        io.field(g.region1_count, 3);
    }
    if (mpeg1) io.field(g.preflag, 1);
    io.field(g.scalefac_scale, 1);
    io.field(g.count1table_select, 1);
}

// Every field in the order of the bitstream; Info is Layer3SideInfo or its
// const form, for reading and writing by one walk.
template <class Io, class Info>
void side_info_fields(Io& io, const Layer3Frame& frame, Info& info) {
    // Qualified because the local mpeg1 already hides the namespace's constant in its own
    // initializer.
    const bool mpeg1 = frame.version == velmo::mpeg1;
    const bool mono = frame.channels == 1;
    io.field(info.main_data_begin, mpeg1 ? 9 : 8);
    io.field(info.private_bits, mpeg1 ? (mono ? 5 : 3) : (mono ? 1 : 2));
    const auto channels = static_cast<std::size_t>(frame.channels);
    if (mpeg1) {
        for (std::size_t ch = 0; ch < channels; ++ch)
            for (auto& band : info.scfsi[ch]) io.field(band, 1);
    }
    for (std::size_t gr = 0; gr < static_cast<std::size_t>(frame.granules); ++gr)
        for (std::size_t ch = 0; ch < channels; ++ch) granule_fields(io, mpeg1, info.granule[gr][ch]);
}

}  // namespace

std::size_t layer3_side_info_size(std::int32_t version, std::int32_t channels) {
    // For one channel the walk gives 9 + 5 + 4 + 2 * 59 = 136 bits, or 17 bytes.
    if (version == mpeg1) return channels == 1 ? 17 : 32;
    return channels == 1 ? 9 : 17;
}

std::size_t layer3_main_data_offset(const Layer3Frame& frame) {
    return header_size + (frame.crc_word ? crc_word_size : 0) +
           layer3_side_info_size(frame.version, frame.channels);
}

std::uint32_t layer3_main_data_size(const Layer3Frame& frame) {
    // Needs a length no smaller than the offset: the subtraction is unsigned, so a header with
    // length 0 would wrap.
    return frame.length - static_cast<std::uint32_t>(layer3_main_data_offset(frame));
}

std::optional<Layer3Frame> read_layer3_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_size || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return {};
    if (((bytes[1] >> 1) & 3) != 1) return {};  // the layer field of Layer III
    Layer3Frame frame;
    switch ((bytes[1] >> 3) & 3) {
        case 3:
            frame.version = mpeg1;
            break;
        case 2:
            frame.version = mpeg2;
            break;
        case 0:
            frame.version = mpeg25;
            break;
        default:
            return {};  // reserved
    }
    frame.crc_word = (bytes[1] & 1) == 0;
    frame.bitrate_index = bytes[2] >> 4;
    frame.sampling_frequency = (bytes[2] >> 2) & 3;
    frame.padding_bit = (bytes[2] >> 1) & 1;
    frame.mode = bytes[3] >> 6;
    frame.mode_extension = (bytes[3] >> 4) & 3;
    frame.channels = frame.mode == 3 ? 1 : 2;
    frame.granules = frame.version == mpeg1 ? 2 : 1;
    frame.samples = frame.version == mpeg1 ? 1152 : 576;
    const auto v = static_cast<std::size_t>(frame.version);
    const auto rates = frame.version == mpeg1 ? bitrate_table[2] : half_rate_bitrate_table[2];
    const auto kbps = static_cast<std::uint32_t>(rates[static_cast<std::size_t>(frame.bitrate_index)]);
    const std::uint32_t hz = version_sampling_rate_hz[v][static_cast<std::size_t>(frame.sampling_frequency)];
    // A zero rate leaves length at 0 and avoids the division. For MPEG-1 at 128 kbps and 44100 Hz,
    // 144000 * 128 / 44100 rounds down to 417, or 418 with padding.
    if (kbps != 0 && hz != 0)
        frame.length = (frame.samples / 8 * 1000) * kbps / hz + static_cast<std::uint32_t>(frame.padding_bit);
    return frame;
}

std::optional<Layer3Frame> read_layer3_frame(std::span<const std::uint8_t> bytes) {
    std::optional<Layer3Frame> frame = read_layer3_header(bytes);
    if (frame && frame->length == 0) return {};
    return frame;
}

std::optional<Layer3SideInfo> read_layer3_side_info(std::span<const std::uint8_t> bytes) {
    const std::optional<Layer3Frame> frame = read_layer3_frame(bytes);
    // Only the bytes up to the main data area have to be present, not the whole frame.
    if (!frame || bytes.size() < layer3_main_data_offset(*frame)) return {};
    FieldReader reader{bytes.subspan(header_size + (frame->crc_word ? crc_word_size : 0))};
    Layer3SideInfo info;
    side_info_fields(reader, *frame, info);
    return info;
}

std::vector<std::uint8_t> write_layer3_side_info(const Layer3Frame& frame,
                                                 const Layer3SideInfo& info) {
    FieldWriter writer;
    side_info_fields(writer, frame, info);
    writer.bytes.resize(layer3_side_info_size(frame.version, frame.channels), 0);
    // The move is needed because a member of a local is not moved implicitly on return.
    return std::move(writer.bytes);
}

}  // namespace velmo
