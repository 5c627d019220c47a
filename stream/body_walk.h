#pragma once

#include <array>
#include <cstdint>

#include "stream/bit_reader.h"
#include "stream/frame_header.h"

namespace velmo {

// [channel][position 0..2][subband]; 384 bytes, obtained once at start.
using SampleArea = std::array<std::array<std::array<std::uint16_t, 32>, 3>, 2>;
static_assert(sizeof(SampleArea) == 384);

// Where the body walks store what they read. Every entry a walk consults was
// written earlier in the same frame, so the record is never cleared.
struct BodyScratch {
    std::array<std::array<std::uint8_t, 32>, 2> allocation;                  // [ch][sb]
    std::array<std::array<std::uint8_t, 32>, 2> scfsi;                       // [ch][sb], Layer II
    std::array<std::array<std::array<std::uint8_t, 32>, 3>, 2> scalefactor;  // [ch][part][sb]
    SampleArea* sample;
    // Layer II: where the fast walk found the scalefactors, a bit position
    // in the reader's buffer; 0 where the walk read and stored every field
    std::uint64_t scalefactor_bits;
};

// Reads a Layer I frame's allocations, scalefactors and 12 sample sets,
// leaving the reader right behind the last sample. The reader stands behind
// the header, or behind the crc_check word when there is one.
void walk_layer1_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch);

// How the fast Layer II walk reads the scfsi: best takes the x86 vector form
// where the processor has it, portable one slot at a time everywhere. Both
// leave the same state; the tests walk with each.
enum class ScfsiForm { best, portable };

// Reads a Layer II frame's allocations, scfsi, scalefactors and 12 granules,
// leaving the reader right behind the last codeword of granule 11.
void walk_layer2_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch,
                      ScfsiForm form = ScfsiForm::best);

}  // namespace velmo
