#include "tests/literal_reader.h"

#include <cstdio>

namespace velmo::test {

namespace {

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// One read request of buffer_size bytes into the start of the buffer, each
// time the buffer is used up.
bool literal_refill(BitReader& reader) {
    // A short read marks the file as exhausted but its bytes still count: with a buffer of 4096
    // and 100 bytes delivered, this call succeeds and the one after those 100 fails. If nothing is
    // delivered, the loop comes round once more and returns false.
    while (reader.read_pos >= reader.fill) {
        if (reader.file_exhausted) return false;
        const std::size_t delivered =
            std::fread(reader.buffer, 1, static_cast<std::size_t>(reader.buffer_size), reader.file);
        reader.fill = static_cast<std::int32_t>(delivered);
        reader.read_pos = 0;
        if (reader.fill < reader.buffer_size) reader.file_exhausted = 1;
    }
    return true;
}

// Meant for fields of at most 8 bits; the cast would drop the rest.
std::uint8_t read_u8(BitReader& reader, std::int32_t n) {
    return static_cast<std::uint8_t>(literal_read_bits(reader, n));
}

std::int32_t field(BitReader& reader, std::int32_t n) {
    return static_cast<std::int32_t>(literal_read_bits(reader, n));
}

void read_sample(BitReader& reader, std::uint8_t allocation, std::uint16_t& sample) {
    if (allocation != 0) {
        sample = static_cast<std::uint16_t>(literal_read_bits(reader, allocation + 1));
    }
}

void layer1_sample_set(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    SampleArea& sample = *scratch.sample;
    const auto& allocation = scratch.allocation;
    // Mono gets bound 0, so the first loop is skipped and the second reads all 32 subbands into
    // channel 0. In stereo, subbands from the bound on carry one sample for both channels, stored
    // under channel 0 alone.
    const std::int32_t bound = params.channels == 1 ? 0 : params.joint_bound;
    for (std::int32_t sb = 0; sb < bound; ++sb) {
        read_sample(reader, allocation[0][at(sb)], sample[0][0][at(sb)]);
        read_sample(reader, allocation[1][at(sb)], sample[1][0][at(sb)]);
    }
    for (std::int32_t sb = bound; sb < 32; ++sb) {
        read_sample(reader, allocation[0][at(sb)], sample[0][0][at(sb)]);
    }
}

void scalefactor_parts(BitReader& reader, std::uint8_t scfsi,
                       std::array<std::array<std::uint8_t, 32>, 3>& parts, std::size_t sb) {
    // The selection code tells which of the three parts share a scalefactor: 0 sends three (18
    // bits), 1 and 3 send two (12 bits), 2 sends one (6 bits). A wrong branch would shift every
    // field behind it.
    switch (scfsi) {
        case 0:
            parts[0][sb] = read_u8(reader, 6);
            parts[1][sb] = read_u8(reader, 6);
            parts[2][sb] = read_u8(reader, 6);
            break;
        case 1:
            parts[0][sb] = parts[1][sb] = read_u8(reader, 6);
            parts[2][sb] = read_u8(reader, 6);
            break;
        case 2:
            parts[0][sb] = parts[1][sb] = parts[2][sb] = read_u8(reader, 6);
            break;
        default:
            parts[0][sb] = read_u8(reader, 6);
            parts[1][sb] = parts[2][sb] = read_u8(reader, 6);
            break;
    }
}

void codewords(BitReader& reader, const AllocRow& row, std::uint8_t allocation,
               std::array<std::array<std::uint16_t, 32>, 3>& positions, std::size_t sb) {
    if (allocation == 0) return;
    // Allocation 0 has no class, so the row's list starts at allocation 1, kept in entry 0.
    const QuantClass c = row.quant_class[allocation - 1u];
    const std::int32_t width = codeword_bits[c];
    positions[0][sb] = static_cast<std::uint16_t>(literal_read_bits(reader, width));
    // In a grouped class one codeword stands for three samples. It is stored as read in the first
    // position, and the other two keep what they held.
    if (grouping_levels[c] != 0) return;
    positions[1][sb] = static_cast<std::uint16_t>(literal_read_bits(reader, width));
    positions[2][sb] = static_cast<std::uint16_t>(literal_read_bits(reader, width));
}

// Each call writes the same three positions per subband, so after a whole body only the last
// granule's codewords remain.
void layer2_granule(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    const AllocTable& table = *params.alloc_table;
    SampleArea& sample = *scratch.sample;
    const auto& allocation = scratch.allocation;
    const std::int32_t bound = params.channels == 1 ? 0 : params.joint_bound;
    for (std::int32_t sb = 0; sb < bound; ++sb) {
        codewords(reader, table[at(sb)], allocation[0][at(sb)], sample[0], at(sb));
        codewords(reader, table[at(sb)], allocation[1][at(sb)], sample[1], at(sb));
    }
    for (std::int32_t sb = bound; sb < params.subband_limit; ++sb) {
        codewords(reader, table[at(sb)], allocation[0][at(sb)], sample[0], at(sb));
    }
}

}  // namespace

std::uint32_t literal_read_bits(BitReader& reader, std::int32_t n) {
    // Takes whole bytes until n bits are there: with 3 bits left and n = 12 it loads two bytes,
    // has 19, and leaves 7.
    while (reader.bits_left < n) {
        if (reader.read_pos >= reader.fill && !literal_refill(reader)) {
            // Leftover bits are dropped as well, so a field cut off by the end reads as 0 rather
            // than as its first part, and later reads give 0 too.
            reader.end_of_stream = 1;
            reader.bits_left = 0;
            return 0;
        }
        reader.accumulator = (reader.accumulator << 8) | reader.buffer[reader.read_pos++];
        reader.bits_left += 8;
        ++reader.bytes_consumed;
    }
    reader.bits_left -= n;
    // Bits already handed out stay in the accumulator above bits_left, so the mask has to remove
    // them. The sync check and the header decoder rely on their still being there.
    return (reader.accumulator >> reader.bits_left) & bit_masks[static_cast<std::size_t>(n)];
}

namespace {

// Behind a window of 0xFF and 0xE (eleven ones and the first version bit 0),
// with the rest of that byte unread: whether it is an MPEG-2.5 syncword,
// which takes 0x2 or 0x3 there and a valid byte behind. The byte behind is
// looked at where it lies in the buffer, read in first when the buffer is
// used up.
bool literal_mpeg25_sync(BitReader& reader, std::uint32_t window) {
    // The low four bits of the accumulator are the unread id, layer and protection bits. Masked
    // with 0xE they must be 0x2: id 0 and layer field 1, which is Layer III, with either
    // protection bit.
    if ((window & 0xFFF) != 0xFFE || (reader.accumulator & 0xE) != 0x2) return false;
    // Refilling here loses nothing, since the four unread bits are in the accumulator and not in
    // the buffer.
    if (reader.read_pos >= reader.fill && !literal_refill(reader)) return false;
    // read_pos does not move, so the header decoder still gets this byte.
    const std::uint8_t third = reader.buffer[reader.read_pos];
    const unsigned bitrate_index = third >> 4u;
    const unsigned sampling_frequency = (third >> 2u) & 3u;
    return bitrate_index >= 1 && bitrate_index <= 14 && sampling_frequency <= 2;
}

bool sync_window(BitReader& reader, std::uint32_t window) {
    return (window & 0xFFF) == 0xFFF || literal_mpeg25_sync(reader, window);
}

}  // namespace

bool literal_find_sync(BitReader& reader) {
    // Drops a partly read byte so that the search runs on byte boundaries. The first read leaves
    // four bits over and each step takes eight more, so a window always ends in the middle of a
    // byte. For the bytes 00 FF FB it is 0x00F, then 0x00FFF, whose low twelve bits match.
    reader.bits_left = 0;
    std::uint32_t window = literal_read_bits(reader, 12);
    if (reader.end_of_stream) return false;
    while (!sync_window(reader, window)) {
        window = (window << 8) | literal_read_bits(reader, 8);
        if (reader.end_of_stream) return false;
    }
    return true;
}

std::uint32_t literal_read_crc_word(BitReader& reader, std::int32_t& out) {
    const std::uint32_t word = literal_read_bits(reader, 16);
    out = static_cast<std::int32_t>(word);
    return word;
}

void literal_skip_to_offset(BitReader& reader, std::uint32_t target) {
    reader.bits_left = 0;
    // Only moves forward: if target is already passed, nothing is read and just the rest of the
    // current byte is dropped. The test for the end is needed because bytes_consumed stops growing
    // there.
    while (reader.bytes_consumed < target && !reader.end_of_stream) {
        literal_read_bits(reader, 8);
    }
    reader.bits_left = 0;
}

void literal_decode_frame_header(BitReader& reader, FrameParams& params) {
    FrameHeader& header = *params.header;
    // the syncword's twelfth bit is 0 only in MPEG-2.5's
    const bool mpeg25_sync = ((reader.accumulator >> reader.bits_left) & 1u) == 0;
    header.id = field(reader, 1);
    // The field counts downwards: 3 is Layer I, 2 is Layer II and 1 is Layer III.
    header.layer = 4 - field(reader, 2);
    // The bit is inverted in the stream; 0 means that a CRC word follows the header.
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
    header.version = mpeg25_sync ? mpeg25 : (header.id == 1 ? mpeg1 : mpeg2);

    params.channels = header.mode == 3 ? 1 : 2;
    // choose_alloc_table is given params, so the header fields and the channel count are filled in
    // first; its result is the number of subbands sent.
    params.subband_limit = header.layer == 2 ? choose_alloc_table(params) : 32;
    // Only joint stereo (mode 1) has a bound from the table. Otherwise it equals the subband
    // limit, which leaves the loops over shared subbands empty in stereo.
    params.joint_bound = header.mode == 1
                             ? joint_bound_table[at(header.layer - 1)][at(header.mode_extension)]
                             : params.subband_limit;
}

void literal_walk_layer1_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    auto& allocation = scratch.allocation;
    if (params.channels == 1) {
        for (std::int32_t sb = 0; sb < 32; ++sb)
            allocation[0][at(sb)] = read_u8(reader, 4);
    } else {
        for (std::int32_t sb = 0; sb < params.joint_bound; ++sb) {
            allocation[0][at(sb)] = read_u8(reader, 4);
            allocation[1][at(sb)] = read_u8(reader, 4);
        }
        for (std::int32_t sb = params.joint_bound; sb < 32; ++sb) {
            // One allocation is sent for both channels, yet it is stored in both, because each
            // channel still has its own scalefactor in the loop below.
            allocation[0][at(sb)] = allocation[1][at(sb)] = read_u8(reader, 4);
        }
    }
    for (std::int32_t sb = 0; sb < 32; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (allocation[at(ch)][at(sb)] != 0) {
                scratch.scalefactor[at(ch)][0][at(sb)] = read_u8(reader, 6);
            }
        }
    }
    // Twelve sets of one sample per subband make up the body, each overwriting the set before it.
    for (std::int32_t set = 0; set < 12; ++set)
        layer1_sample_set(reader, params, scratch);
}

// Expects params.alloc_table to be set for this frame, as it gives both the width of each
// allocation field and the class of each codeword.
void literal_walk_layer2_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    const AllocTable& table = *params.alloc_table;
    auto& allocation = scratch.allocation;
    if (params.channels == 1) {
        for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
            allocation[0][at(sb)] = read_u8(reader, table[at(sb)].nbal);
        }
    } else {
        for (std::int32_t sb = 0; sb < params.joint_bound; ++sb) {
            allocation[0][at(sb)] = read_u8(reader, table[at(sb)].nbal);
            allocation[1][at(sb)] = read_u8(reader, table[at(sb)].nbal);
        }
        for (std::int32_t sb = params.joint_bound; sb < params.subband_limit; ++sb) {
            allocation[0][at(sb)] = allocation[1][at(sb)] = read_u8(reader, table[at(sb)].nbal);
        }
    }
    // The stream sends the selection codes of all subbands before the first scalefactor, so this
    // loop cannot be merged with the next one.
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (allocation[at(ch)][at(sb)] != 0) scratch.scfsi[at(ch)][at(sb)] = read_u8(reader, 2);
        }
    }
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (allocation[at(ch)][at(sb)] != 0) {
                scalefactor_parts(reader, scratch.scfsi[at(ch)][at(sb)],
                                  scratch.scalefactor[at(ch)], at(sb));
            }
        }
    }
    // Twelve granules of three samples per subband make 36, or 1152 samples a channel over 32
    // subbands.
    for (std::int32_t granule = 0; granule < 12; ++granule)
        layer2_granule(reader, params, scratch);
}

}  // namespace velmo::test
