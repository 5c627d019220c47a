// Layer I audio data: allocations, scalefactors, 12 sample sets, in the order
// of the stream syntax. Nothing is decoded; the walk only moves the reader
// exactly behind the last sample.
//
// Every allocation and scalefactor is read and stored. Of the samples only
// set 11 is read: all 12 sets of a frame have the same width, fixed by the
// allocations, so sets 0 to 10 are skipped as 11 times that width, and set 11
// overwrites each stored sample last, as it would after reading all 12. The
// reader ends where reading every field would leave it, also when the input
// ends inside the frame (skip_bits ends the stream there, and set 11 then
// reads 0 throughout).

#include <algorithm>

#include "stream/bit_cursor.h"
#include "stream/body_walk.h"

namespace velmo {

namespace {

constexpr std::int32_t layer1_subbands = 32;  // always 32: subband_limit is not consulted
constexpr std::int32_t sample_sets = 12;

using Allocation = std::array<std::array<std::uint8_t, 32>, 2>;

// The most the allocations and scalefactors can take (two channels, every
// subband coded), and the most one sample set can (64 samples of 16 bits).
constexpr std::int32_t head_bytes_at_most = (64 * 4 + 64 * 6 + 7) / 8;
constexpr std::int32_t sample_set_bytes_at_most = 64 * 16 / 8 + 1;
static_assert(head_bytes_at_most <= reader_window_bytes);
static_assert(sample_set_bytes_at_most <= reader_window_bytes);

std::uint8_t read_u8(BitReader& reader, std::int32_t n) {
    return static_cast<std::uint8_t>(read_bits(reader, n));
}

constexpr std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// The (channel, subband) slots with allocation not 0, each as ch * 32 + sb:
// in pairs every one, subbands outer and channel 0 before channel 1 (the
// order of the scalefactors); in samples the slots of one sample set, which
// from the bound on are channel 0's alone.
struct CodedSlots {
    std::array<std::uint8_t, 64> pairs;
    std::array<std::uint8_t, 64> samples;
    std::int32_t pair_count;
    std::int32_t sample_count;
    std::uint64_t set_bits;
};

std::uint8_t slot(std::int32_t ch, std::int32_t sb) { return static_cast<std::uint8_t>(ch * 32 + sb); }

void collect_slots(const FrameParams& params, const Allocation& allocation, CodedSlots& coded) {
    coded.pair_count = 0;
    coded.sample_count = 0;
    coded.set_bits = 0;
    const std::int32_t bound = params.channels == 1 ? 0 : params.joint_bound;
    for (std::int32_t sb = 0; sb < layer1_subbands; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            const std::uint8_t a = allocation[at(ch)][at(sb)];
            if (a == 0) continue;
            coded.pairs[at(coded.pair_count++)] = slot(ch, sb);
            if (ch == 1 && sb >= bound) continue;  // one sample per subband from the bound on
            coded.samples[at(coded.sample_count++)] = slot(ch, sb);
            coded.set_bits += a + 1u;
        }
    }
}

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

// -- the same reads through a cursor, where the buffer holds them all ----------

void cursor_allocation(BitCursor& cursor, const FrameParams& params, Allocation& allocation) {
    if (params.channels == 1) {
        for (std::int32_t sb = 0; sb < layer1_subbands; ++sb) {
            if (cursor.count < 4) cursor_refill(cursor);
            allocation[0][at(sb)] = static_cast<std::uint8_t>(cursor_take(cursor, 4));
        }
        return;
    }
    const std::int32_t bound = std::clamp(params.joint_bound, 0, layer1_subbands);
    for (std::int32_t sb = 0; sb < bound; ++sb) {
        if (cursor.count < 8) cursor_refill(cursor);
        const std::uint32_t pair = cursor_take(cursor, 8);
        allocation[0][at(sb)] = static_cast<std::uint8_t>(pair >> 4);
        allocation[1][at(sb)] = static_cast<std::uint8_t>(pair & 15);
    }
    for (std::int32_t sb = bound; sb < layer1_subbands; ++sb) {
        if (cursor.count < 4) cursor_refill(cursor);
        allocation[0][at(sb)] = allocation[1][at(sb)] = static_cast<std::uint8_t>(cursor_take(cursor, 4));
    }
}

void cursor_scalefactors(BitCursor& cursor, const CodedSlots& coded, BodyScratch& scratch) {
    for (std::int32_t i = 0; i < coded.pair_count; ++i) {
        const std::uint8_t s = coded.pairs[at(i)];
        if (cursor.count < 6) cursor_refill(cursor);
        scratch.scalefactor[s >> 5][0][s & 31u] = static_cast<std::uint8_t>(cursor_take(cursor, 6));
    }
}

void cursor_sample_set(BitCursor& cursor, const CodedSlots& coded, BodyScratch& scratch) {
    SampleArea& sample = *scratch.sample;
    for (std::int32_t i = 0; i < coded.sample_count; ++i) {
        const std::uint8_t s = coded.samples[at(i)];
        const std::size_t ch = s >> 5;
        const std::size_t sb = s & 31u;
        if (cursor.count < 16) cursor_refill(cursor);
        sample[ch][0][sb] = static_cast<std::uint16_t>(cursor_take(cursor, scratch.allocation[ch][sb] + 1));
    }
}

}  // namespace

void walk_layer1_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    CodedSlots coded;
    if (top_up(reader, head_bytes_at_most)) {
        BitCursor cursor = cursor_open(reader);
        cursor_allocation(cursor, params, scratch.allocation);
        collect_slots(params, scratch.allocation, coded);
        cursor_scalefactors(cursor, coded, scratch);
        cursor_close(reader, cursor);
    } else {
        read_layer1_allocation(reader, params, scratch.allocation);
        collect_slots(params, scratch.allocation, coded);
        read_layer1_scalefactors(reader, params, scratch);
    }

    // sets 0 to 10: the same width as set 11, which is read
    skip_bits(reader, std::uint64_t{sample_sets - 1} * coded.set_bits);
    if (top_up(reader, sample_set_bytes_at_most)) {
        BitCursor cursor = cursor_open(reader);
        cursor_sample_set(cursor, coded, scratch);
        cursor_close(reader, cursor);
    } else {
        read_layer1_sample_set(reader, params, scratch);
    }
}

}  // namespace velmo
