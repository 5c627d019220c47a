#pragma once

// The fields of Layer I and II audio data in front of the samples, field by
// field in the order of the stream syntax, from any source of bits: the walks
// read them from the input (BitReader), the frame levels from a frame's bytes
// in memory. A source b gives its next n bits (0 to 16) as read_field(b, n),
// found beside its type.

#include <array>
#include <cstddef>
#include <cstdint>

#include "stream/bit_reader.h"
#include "stream/body_walk.h"

namespace velmo {

namespace layer12 {

using Allocation = std::array<std::array<std::uint8_t, 32>, 2>;

constexpr std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

}  // namespace layer12

inline std::uint8_t read_field(BitReader& reader, std::int32_t n) {
    return static_cast<std::uint8_t>(read_bits(reader, n));
}

// Layer I: 4 bits per subband and channel, one field for both channels at
// and above the bound.
template <class Bits>
void read_layer1_allocation_fields(Bits& bits, const FrameParams& params,
                                   layer12::Allocation& allocation) {
    using layer12::at;
    if (params.channels == 1) {
        for (std::int32_t sb = 0; sb < 32; ++sb)
            allocation[0][at(sb)] = read_field(bits, 4);
        return;
    }
    for (std::int32_t sb = 0; sb < params.joint_bound; ++sb) {
        allocation[0][at(sb)] = read_field(bits, 4);
        allocation[1][at(sb)] = read_field(bits, 4);
    }
    for (std::int32_t sb = params.joint_bound; sb < 32; ++sb)
        allocation[0][at(sb)] = allocation[1][at(sb)] = read_field(bits, 4);
}

// Layer I: a 6-bit scalefactor per coded subband of each channel (no bound:
// each channel has its own, also above it).
template <class Bits>
void read_layer1_scalefactor_fields(Bits& bits, const FrameParams& params, BodyScratch& scratch) {
    using layer12::at;
    for (std::int32_t sb = 0; sb < 32; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (scratch.allocation[at(ch)][at(sb)] != 0)
                scratch.scalefactor[at(ch)][0][at(sb)] = read_field(bits, 6);
        }
    }
}

// Layer II: nbal bits per subband of the table up to the limit, one field for
// both channels at and above the bound.
template <class Bits>
void read_layer2_allocation_fields(Bits& bits, const FrameParams& params,
                                   layer12::Allocation& allocation) {
    using layer12::at;
    const AllocTable& table = *params.alloc_table;
    if (params.channels == 1) {
        for (std::int32_t sb = 0; sb < params.subband_limit; ++sb)
            allocation[0][at(sb)] = read_field(bits, table[at(sb)].nbal);
        return;
    }
    // a bound past the limit runs on over rows of nbal 0: no bits, allocation 0
    for (std::int32_t sb = 0; sb < params.joint_bound; ++sb) {
        allocation[0][at(sb)] = read_field(bits, table[at(sb)].nbal);
        allocation[1][at(sb)] = read_field(bits, table[at(sb)].nbal);
    }
    for (std::int32_t sb = params.joint_bound; sb < params.subband_limit; ++sb)
        allocation[0][at(sb)] = allocation[1][at(sb)] = read_field(bits, table[at(sb)].nbal);
}

// Layer II scfsi 0: three scalefactors; 1: parts 0 and 1 share the first; 2:
// one for all three parts; 3: parts 1 and 2 share the second.
template <class Bits>
void read_scalefactor_parts(Bits& bits, std::uint8_t scfsi,
                            std::array<std::array<std::uint8_t, 32>, 3>& parts, std::size_t sb) {
    switch (scfsi) {
        case 0:
            parts[0][sb] = read_field(bits, 6);
            parts[1][sb] = read_field(bits, 6);
            parts[2][sb] = read_field(bits, 6);
            break;
        case 1:
            parts[0][sb] = parts[1][sb] = read_field(bits, 6);
            parts[2][sb] = read_field(bits, 6);
            break;
        case 2:
            parts[0][sb] = parts[1][sb] = parts[2][sb] = read_field(bits, 6);
            break;
        default:
            parts[0][sb] = read_field(bits, 6);
            parts[1][sb] = parts[2][sb] = read_field(bits, 6);
            break;
    }
}

// Layer II: every scfsi field of the frame, then the scalefactors (no bound:
// each channel has its own).
template <class Bits>
void read_layer2_scalefactor_fields(Bits& bits, const FrameParams& params, BodyScratch& scratch) {
    using layer12::at;
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (scratch.allocation[at(ch)][at(sb)] != 0)
                scratch.scfsi[at(ch)][at(sb)] = read_field(bits, 2);
        }
    }
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (scratch.allocation[at(ch)][at(sb)] != 0) {
                read_scalefactor_parts(bits, scratch.scfsi[at(ch)][at(sb)],
                                       scratch.scalefactor[at(ch)], at(sb));
            }
        }
    }
}

}  // namespace velmo
