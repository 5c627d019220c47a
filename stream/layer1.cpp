// Layer I audio data: allocations, scalefactors, 12 sample sets, each field
// read as it stands in the stream. Nothing is decoded; the walk only moves
// the reader exactly behind the last sample.

#include "stream/body_walk.h"

namespace velmo {

namespace {

constexpr std::int32_t layer1_subbands = 32;  // always 32: subband_limit is not consulted
constexpr std::int32_t sample_sets = 12;

std::uint8_t read_u8(BitReader& reader, std::int32_t n) {
    return static_cast<std::uint8_t>(read_bits(reader, n));
}

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

void read_layer1_allocation(BitReader& reader, const FrameParams& params,
                            std::array<std::array<std::uint8_t, 32>, 2>& allocation) {
    if (params.channels == 1) {
        for (std::int32_t sb = 0; sb < layer1_subbands; ++sb) allocation[0][at(sb)] = read_u8(reader, 4);
        return;
    }
    for (std::int32_t sb = 0; sb < params.joint_bound; ++sb) {
        allocation[0][at(sb)] = read_u8(reader, 4);
        allocation[1][at(sb)] = read_u8(reader, 4);
    }
    // at and above the bound one field serves both channels
    for (std::int32_t sb = params.joint_bound; sb < layer1_subbands; ++sb) {
        allocation[0][at(sb)] = allocation[1][at(sb)] = read_u8(reader, 4);
    }
}

void read_layer1_scalefactors(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    // no bound here: each channel has its own scalefactor, also above the bound
    for (std::int32_t sb = 0; sb < layer1_subbands; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            if (scratch.allocation[at(ch)][at(sb)] != 0) {
                scratch.scalefactor[at(ch)][0][at(sb)] = read_u8(reader, 6);
            }
        }
    }
}

void read_sample(BitReader& reader, std::uint8_t allocation, std::uint16_t& sample) {
    if (allocation != 0) sample = static_cast<std::uint16_t>(read_bits(reader, allocation + 1));
}

void read_layer1_sample_set(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    SampleArea& sample = *scratch.sample;
    const auto& allocation = scratch.allocation;
    const std::int32_t bound = params.channels == 1 ? 0 : params.joint_bound;
    for (std::int32_t sb = 0; sb < bound; ++sb) {
        read_sample(reader, allocation[0][at(sb)], sample[0][0][at(sb)]);
        read_sample(reader, allocation[1][at(sb)], sample[1][0][at(sb)]);
    }
    // one sample per subband from the bound on (and throughout a single channel)
    for (std::int32_t sb = bound; sb < layer1_subbands; ++sb) {
        read_sample(reader, allocation[0][at(sb)], sample[0][0][at(sb)]);
    }
}

}  // namespace

void walk_layer1_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    read_layer1_allocation(reader, params, scratch.allocation);
    read_layer1_scalefactors(reader, params, scratch);
    for (std::int32_t set = 0; set < sample_sets; ++set) {
        read_layer1_sample_set(reader, params, scratch);
    }
}

}  // namespace velmo
