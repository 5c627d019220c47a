// Layer II audio data: allocations, scfsi, scalefactors, 12 granules, each
// field read as it stands in the stream, with the widths the frame's
// allocation table and its own allocation and scfsi values decide. Nothing is
// decoded; the walk only moves the reader exactly behind the last codeword.

#include "stream/body_walk.h"

namespace velmo {

namespace {

constexpr std::int32_t granules = 12;

std::uint8_t read_u8(BitReader& reader, std::int32_t n) {
    return static_cast<std::uint8_t>(read_bits(reader, n));
}

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

void read_layer2_allocation(BitReader& reader, const FrameParams& params,
                            std::array<std::array<std::uint8_t, 32>, 2>& allocation) {
    const AllocTable& table = *params.alloc_table;
    if (params.channels == 1) {
        for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
            allocation[0][at(sb)] = read_u8(reader, table[at(sb)].nbal);
        }
        return;
    }
    // a bound past the limit runs on over rows of nbal 0: no bits, allocation 0
    for (std::int32_t sb = 0; sb < params.joint_bound; ++sb) {
        allocation[0][at(sb)] = read_u8(reader, table[at(sb)].nbal);
        allocation[1][at(sb)] = read_u8(reader, table[at(sb)].nbal);
    }
    for (std::int32_t sb = params.joint_bound; sb < params.subband_limit; ++sb) {
        allocation[0][at(sb)] = allocation[1][at(sb)] = read_u8(reader, table[at(sb)].nbal);
    }
}

// scfsi 0: three scalefactors; 1: parts 0 and 1 share the first; 2: one for
// all three parts; 3: parts 1 and 2 share the second.
void read_scalefactor_parts(BitReader& reader, std::uint8_t scfsi,
                            std::array<std::array<std::uint8_t, 32>, 3>& parts, std::size_t sb) {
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

void read_layer2_scalefactors(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    // no bound here: each channel has its own scfsi and scalefactors
    // every scfsi field of the frame comes before its first scalefactor
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (scratch.allocation[at(ch)][at(sb)] != 0) {
                scratch.scfsi[at(ch)][at(sb)] = read_u8(reader, 2);
            }
        }
    }
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (scratch.allocation[at(ch)][at(sb)] != 0) {
                read_scalefactor_parts(reader, scratch.scfsi[at(ch)][at(sb)],
                                       scratch.scalefactor[at(ch)], at(sb));
            }
        }
    }
}

// One slot of a granule: a grouped codeword for classes 1, 2 and 4, else
// three codewords.
void read_codewords(BitReader& reader, const AllocRow& row, std::uint8_t allocation,
                    std::array<std::array<std::uint16_t, 32>, 3>& positions, std::size_t sb) {
    if (allocation == 0) return;
    const QuantClass c = row.quant_class[allocation - 1u];
    const std::int32_t width = codeword_bits[c];
    positions[0][sb] = static_cast<std::uint16_t>(read_bits(reader, width));
    if (grouping_levels[c] != 0) return;
    positions[1][sb] = static_cast<std::uint16_t>(read_bits(reader, width));
    positions[2][sb] = static_cast<std::uint16_t>(read_bits(reader, width));
}

void read_layer2_granule(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    const AllocTable& table = *params.alloc_table;
    SampleArea& sample = *scratch.sample;
    const auto& allocation = scratch.allocation;
    const std::int32_t bound = params.channels == 1 ? 0 : params.joint_bound;
    for (std::int32_t sb = 0; sb < bound; ++sb) {
        read_codewords(reader, table[at(sb)], allocation[0][at(sb)], sample[0], at(sb));
        read_codewords(reader, table[at(sb)], allocation[1][at(sb)], sample[1], at(sb));
    }
    // one slot per subband from the bound on, kept in channel 0's entries
    for (std::int32_t sb = bound; sb < params.subband_limit; ++sb) {
        read_codewords(reader, table[at(sb)], allocation[0][at(sb)], sample[0], at(sb));
    }
}

}  // namespace

void walk_layer2_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    read_layer2_allocation(reader, params, scratch.allocation);
    read_layer2_scalefactors(reader, params, scratch);
    for (std::int32_t granule = 0; granule < granules; ++granule) {
        read_layer2_granule(reader, params, scratch);
    }
}

}  // namespace velmo
