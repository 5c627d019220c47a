#include "stream/frame_header.h"

namespace velmo {

namespace {

std::size_t index(std::int32_t value) {
    return static_cast<std::size_t>(value);
}

std::int32_t field(BitReader& reader, std::int32_t n) {
    return static_cast<std::int32_t>(read_bits(reader, n));
}

// The Layer II table rule, from the per-channel bitrate and the rate in kHz.
constexpr std::int32_t table_for(std::int32_t per_channel, std::int32_t rate) {
    if ((rate == 48 && per_channel > 55) || (per_channel >= 56 && per_channel <= 80)) return 0;
    if (rate != 48 && per_channel > 95) return 1;
    if (rate == 32 || per_channel > 48) return 3;
    return 2;
}

// The table rule for every Layer II header of two channels and of one, by
// bitrate_index and sampling_frequency: computed once, at compile time.
constexpr auto layer2_tables = [] {
    std::array<std::array<std::array<std::int32_t, 4>, 16>, 2> tables{};
    for (std::size_t mono = 0; mono < 2; ++mono) {
        for (std::size_t bitrate = 0; bitrate < 16; ++bitrate) {
            for (std::size_t rate = 0; rate < 4; ++rate) {
                const std::int32_t per_channel = bitrate_table[1][bitrate] / (mono == 1 ? 1 : 2);
                const auto khz = static_cast<std::int32_t>(sampling_rate_khz[rate]);
                tables[mono][bitrate][rate] = table_for(per_channel, khz);
            }
        }
    }
    return tables;
}();

}  // namespace

std::int32_t bitrate_kbps(const FrameHeader& header) {
    const auto& table = header.version == mpeg1 ? bitrate_table : half_rate_bitrate_table;
    return table[index(header.layer - 1)][index(header.bitrate_index)];
}

std::uint32_t sampling_rate(const FrameHeader& header) {
    return version_sampling_rate_hz[index(header.version)][index(header.sampling_frequency)];
}

std::int32_t choose_alloc_table(FrameParams& params) {
    const FrameHeader& header = *params.header;
    const std::size_t channels = params.channels == 1 ? 1 : 0;
    // a half-rate frame has its one table whatever the bitrate
    const std::int32_t table = header.version != mpeg1
                                   ? static_cast<std::int32_t>(half_rate_table)
                                   : layer2_tables[channels][index(header.bitrate_index)]
                                                  [index(header.sampling_frequency)];
    const AllocChoice choice = select_alloc_table(table);
    params.alloc_table = choice.table;
    return choice.subband_limit;
}

namespace {

// The twelve fields one read at a time: where the input may end inside the
// header, the fields before the end keep their values and the rest read 0.
void read_header_fields(BitReader& reader, FrameHeader& header) {
    header.id = field(reader, 1);
    header.layer = 4 - field(reader, 2);
    header.error_protection = field(reader, 1) == 0 ? 1 : 0;
    header.bitrate_index = field(reader, 4);
    header.sampling_frequency = field(reader, 2);
    header.padding_bit = field(reader, 1);
    header.private_bit = field(reader, 1);
    header.mode = field(reader, 2);
    header.mode_extension = field(reader, 2);
    header.copyright = field(reader, 1);
    header.original = field(reader, 1);
    header.emphasis = field(reader, 2);
}

// BCCDEEEE FFGHIIJJ KLMM of the picture above, in the low 20 bits of bits.
void split_header_fields(std::uint32_t bits, FrameHeader& header) {
    const auto part = [bits](int shift, std::uint32_t mask) {
        return static_cast<std::int32_t>((bits >> shift) & mask);
    };
    header.id = part(19, 1);
    header.layer = 4 - part(17, 3);
    header.error_protection = part(16, 1) ^ 1;
    header.bitrate_index = part(12, 15);
    header.sampling_frequency = part(10, 3);
    header.padding_bit = part(9, 1);
    header.private_bit = part(8, 1);
    header.mode = part(6, 3);
    header.mode_extension = part(4, 3);
    header.copyright = part(3, 1);
    header.original = part(2, 1);
    header.emphasis = part(0, 3);
}

// The version by the syncword's last bit (0 only for MPEG-2.5) and the id.
std::int32_t frame_version(std::uint32_t last_sync_bit, std::int32_t id) {
    if (last_sync_bit == 0) return mpeg25;
    return id == 1 ? mpeg1 : mpeg2;
}

void derive_params(std::uint32_t last_sync_bit, FrameParams& params) {
    FrameHeader& header = *params.header;
    header.version = frame_version(last_sync_bit, header.id);
    params.channels = header.mode == 3 ? 1 : 2;
    params.subband_limit = header.layer == 2 ? choose_alloc_table(params) : 32;
    // not clamped: a Layer II bound past the limit meets rows with 0-bit fields
    params.joint_bound =
        header.mode == 1 ? joint_bound_table[index(header.layer - 1)][index(header.mode_extension)]
                         : params.subband_limit;
}

}  // namespace

void decode_new_header(std::uint32_t fields, std::uint32_t key, FrameParams& params) {
    params.header_key = key;
    split_header_fields(fields, *params.header);
    derive_params(key >> 20 & 1u, params);
}

void decode_cut_off_header(BitReader& reader, FrameParams& params) {
    const std::uint32_t last_sync_bit = (reader.accumulator >> reader.bits_left) & 1u;
    params.header_key = 0;
    read_header_fields(reader, *params.header);
    derive_params(last_sync_bit, params);
}

}  // namespace velmo
