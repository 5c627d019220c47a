// Layer I audio data: allocations, scalefactors, 12 sample sets, in the order
// of the stream syntax. Nothing is decoded; the walk only moves the reader
// exactly behind the last sample.
//
// Only the allocations are consulted again (they decide which fields follow
// and how wide they are). Where the buffer holds them, the walk reads and
// stores the allocations and advances over the rest by its summed width: a
// 6-bit scalefactor per channel and coded subband, and 12 sample sets that
// all have the same width, fixed by the allocations. Reading each of those
// fields would leave the reader on the same bit. This fast walk runs where
// the buffer holds the largest body a frame can have. Near the end of the
// input, where it cannot, every field is read and stored as it stands, the
// scalefactors and the samples of the last set included.

#include <algorithm>

#include "stream/bit_cursor.h"
#include "stream/body_walk.h"
#include "stream/layer12_fields.h"

namespace velmo {

namespace {

constexpr std::int32_t layer1_subbands = 32;  // always 32: subband_limit is not consulted
constexpr std::int32_t sample_sets = 12;

using Allocation = std::array<std::array<std::uint8_t, 32>, 2>;

// The most a frame's audio data can take: two channels, no joint stereo,
// every subband coded with 16-bit samples. The fast walk runs where the
// buffer holds that much, so that it never meets the end of the buffer.
constexpr std::int32_t body_bytes_at_most = (64 * 4 + 64 * 6 + sample_sets * 64 * 16) / 8;
static_assert(body_bytes_at_most <= reader_window_bytes);

constexpr std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// -- the field-by-field reads, used near the end of the input ------------------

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

void read_every_field(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    read_layer1_allocation_fields(reader, params, scratch.allocation);
    read_layer1_scalefactor_fields(reader, params, scratch);
    for (std::int32_t set = 0; set < sample_sets; ++set) {
        read_layer1_sample_set(reader, params, scratch);
    }
}

// -- the fast walk --------------------------------------------------------------

// Over the eight allocations of a word, one to a byte (0 to 15): how many
// are not 0, and their sum.
std::uint32_t coded_in(std::uint64_t rows) {
    const std::uint64_t coded = (rows | (rows >> 1) | (rows >> 2) | (rows >> 3)) & lane_mask(8, 1);
    return static_cast<std::uint32_t>((coded * lane_mask(8, 1)) >> 56);
}

std::uint32_t sum_of(std::uint64_t rows) {
    return static_cast<std::uint32_t>((rows * lane_mask(8, 1)) >> 56);
}

// What a frame's scalefactors and one of its sample sets take.
struct BodyBits {
    std::uint32_t scalefactors;
    std::uint32_t sample_set;
};

// A 6-bit scalefactor per channel and coded subband; in a sample set,
// allocation + 1 bits per coded subband of channel 0, and of channel 1
// below the bound.
BodyBits body_bits(const Allocation& allocation, std::int32_t channels, std::int32_t bound) {
    std::uint32_t coded = 0;
    std::uint32_t sample_set = 0;
    for (std::int32_t word = 0; word < 4; ++word) {
        const std::uint64_t ch0 = load_bytes(allocation[0].data() + 8 * word);
        coded += coded_in(ch0);
        sample_set += sum_of(ch0) + coded_in(ch0);
        if (channels == 1) continue;
        const std::uint64_t ch1 = load_bytes(allocation[1].data() + 8 * word);
        coded += coded_in(ch1);
        const std::int32_t below = std::clamp(bound - 8 * word, 0, 8);
        const std::uint64_t own = below == 8 ? ch1 : ch1 & ((std::uint64_t{1} << (8 * below)) - 1);
        sample_set += sum_of(own) + coded_in(own);
    }
    return BodyBits{6 * coded, sample_set};
}

}  // namespace

void walk_layer1_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    if (!top_up(reader, body_bytes_at_most)) {
        // the end of the input near
        read_every_field(reader, params, scratch);
        return;
    }
    const std::int32_t channels = params.channels == 1 ? 1 : 2;
    const std::int32_t bound =
        channels == 1 ? 0 : std::clamp(params.joint_bound, 0, layer1_subbands);
    std::uint64_t position = reader_position(reader);
    allocation_pairs<4>(reader, position, scratch.allocation, 0, bound);
    allocation_singles<4>(reader, position, scratch.allocation, bound, layer1_subbands,
                          channels == 2);
    const BodyBits body = body_bits(scratch.allocation, channels, bound);
    // the scalefactors and the 12 sample sets, advanced over; they end in the buffer
    reader_seek(reader,
                position + body.scalefactors + std::uint64_t{sample_sets} * body.sample_set);
}

}  // namespace velmo
