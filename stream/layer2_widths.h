#pragma once

// The widths the fast Layer II walk sums, shared by its portable and its
// x86 vector form.

#include <array>
#include <cstdint>

#include "stream/alloc_tables.h"
#include "stream/body_walk.h"

namespace velmo {

// By row and allocation value, for one table: the bits one granule's slot
// takes, one grouped codeword or three; 0 for allocation 0.
using SlotBits = std::array<std::array<std::uint8_t, 16>, 32>;

constexpr SlotBits slot_bits(const AllocTable& table) {
    SlotBits bits{};
    for (std::size_t sb = 0; sb < 32; ++sb) {
        for (std::size_t a = 1; a < 16; ++a) {
            const QuantClass c = table[sb].quant_class[a - 1];
            const std::int32_t codewords = grouping_levels[c] != 0 ? 1 : 3;
            bits[sb][a] = static_cast<std::uint8_t>(codewords * codeword_bits[c]);
        }
    }
    return bits;
}

inline constexpr std::array<SlotBits, 5> all_slot_bits{
    slot_bits(alloc_tables[0]), slot_bits(alloc_tables[1]), slot_bits(alloc_tables[2]),
    slot_bits(alloc_tables[3]), slot_bits(alloc_tables[4])};
static_assert(all_slot_bits.size() == alloc_tables.size());

// The bits of one slot's scalefactors, by scfsi.
inline constexpr std::array<std::uint8_t, 4> scalefactor_bits{18, 12, 6, 12};

// The most a Layer II frame's audio data can take (layer2.cpp tells how);
// the fast walk runs where the buffer holds that much.
inline constexpr std::int32_t layer2_body_bytes_at_most = 4494;

// What a frame's scalefactors and one of its granules take.
struct BodyBits {
    std::uint32_t scalefactors;
    std::uint32_t granule;
};

// True where the x86 form runs on this processor (SSSE3 and POPCNT).
bool scfsi_vector_form_runs();

// The x86 form of the scfsi reads for the fast walk of a frame of table t
// with its own limit, the allocations stored: stores the scfsi of every
// coded slot, leaves the others alone, and moves position, a bit position
// counted from buffer[0] that the buffer holds the frame's body from, behind
// the last scfsi field. Returns the widths that follow.
BodyBits read_scfsi_vector(const BitReader& reader, std::uint64_t& position,
                           const FrameParams& params, std::size_t t, BodyScratch& scratch);

}  // namespace velmo
