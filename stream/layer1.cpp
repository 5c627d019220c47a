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

std::uint8_t read_u8(BitReader& reader, std::int32_t n) {
    return static_cast<std::uint8_t>(read_bits(reader, n));
}

constexpr std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// -- the field-by-field reads, used near the end of the input ------------------

void read_layer1_allocation(BitReader& reader, const FrameParams& params, Allocation& allocation) {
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

void read_every_field(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    read_layer1_allocation(reader, params, scratch.allocation);
    read_layer1_scalefactors(reader, params, scratch);
    for (std::int32_t set = 0; set < sample_sets; ++set) {
        read_layer1_sample_set(reader, params, scratch);
    }
}

// -- the fast walk --------------------------------------------------------------

// What a frame's scalefactors and one of its sample sets take.
struct BodyBits {
    std::uint32_t scalefactors;
    std::uint32_t sample_set;
};

// The allocations, and the widths that follow from them: a scalefactor per
// channel and coded subband, a sample per coded subband and channel below
// the bound and one per coded subband from the bound on. The cursor is kept
// in a local: the stores of bytes into allocation could otherwise stand for
// it.
BodyBits cursor_allocation(BitCursor& c, const FrameParams& params, Allocation& allocation) {
    BitCursor cursor = c;
    std::uint32_t coded = 0;
    std::uint32_t sample_set = 0;
    const std::int32_t bound =
        params.channels == 1 ? 0 : std::clamp(params.joint_bound, 0, layer1_subbands);
    for (std::int32_t sb = 0; sb < bound; ++sb) {
        if (cursor.count < 8) cursor_refill(cursor);
        const std::uint32_t pair = cursor_take(cursor, 8);
        const std::uint32_t a0 = pair >> 4;
        const std::uint32_t a1 = pair & 15;
        allocation[0][at(sb)] = static_cast<std::uint8_t>(a0);
        allocation[1][at(sb)] = static_cast<std::uint8_t>(a1);
        const std::uint32_t coded0 = a0 != 0 ? 1 : 0;
        const std::uint32_t coded1 = a1 != 0 ? 1 : 0;
        coded += coded0 + coded1;
        sample_set += a0 + coded0 + a1 + coded1;  // allocation + 1 bits per coded sample
    }
    const std::uint32_t channels = params.channels == 1 ? 1 : 2;
    for (std::int32_t sb = bound; sb < layer1_subbands; ++sb) {
        if (cursor.count < 4) cursor_refill(cursor);
        const std::uint32_t a = cursor_take(cursor, 4);
        allocation[0][at(sb)] = static_cast<std::uint8_t>(a);
        if (channels == 2) allocation[1][at(sb)] = static_cast<std::uint8_t>(a);
        const std::uint32_t coded_here = a != 0 ? 1 : 0;
        coded += channels * coded_here;
        sample_set += a + coded_here;
    }
    c = cursor;
    return BodyBits{6 * coded, sample_set};
}

}  // namespace

void walk_layer1_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    if (!top_up(reader, body_bytes_at_most)) {
        // the end of the input near
        read_every_field(reader, params, scratch);
        return;
    }
    BitCursor cursor = cursor_open(reader);
    const BodyBits body = cursor_allocation(cursor, params, scratch.allocation);
    // the scalefactors and the 12 sample sets, advanced over; they end in the buffer
    reader_seek(reader, cursor_position(reader, cursor) + body.scalefactors +
                            std::uint64_t{sample_sets} * body.sample_set);
}

}  // namespace velmo
