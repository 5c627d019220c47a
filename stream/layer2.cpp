// Layer II audio data: allocations, scfsi, scalefactors, 12 granules, in the
// order of the stream syntax, with the widths the frame's allocation table
// and its own allocation and scfsi values decide. Nothing is decoded; the
// walk only moves the reader exactly behind the last codeword.
//
// Only the allocations and the scfsi are consulted again (they decide which
// fields follow and how wide they are). Where the buffer holds the whole
// frame, the walk reads and stores those two and advances over the rest by
// its summed width: the scalefactors take 6 bits times 3, 2, 1 or 2 fields
// by scfsi, and every one of the 12 granules has the same width, fixed by the
// allocations. Reading each of those fields would leave the reader on the
// same bit. This fast walk runs where the buffer holds the largest body a
// frame can have. Near the end of the input, where it cannot, every field is
// read and stored as it stands, the scalefactors and the codewords of the
// last granule included; so is a frame with a table or limit not the
// frame's own, which no header gives. The fast walk's scfsi reads are here
// one slot at a time, and in layer2_scfsi_x86.cpp sixteen at a time where
// the processor has SSSE3.

#include <algorithm>

#include "stream/bit_cursor.h"
#include "stream/body_walk.h"
#include "stream/layer12_fields.h"
#include "stream/layer2_widths.h"

namespace velmo {

namespace {

constexpr std::int32_t granules = 12;

using Allocation = std::array<std::array<std::uint8_t, 32>, 2>;
using Positions = std::array<std::array<std::uint16_t, 32>, 3>;

constexpr std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// -- the field-by-field reads, used near the end of the input ------------------

// One slot of a granule: a grouped codeword for classes 1, 2 and 4, else
// three codewords.
void read_codewords(BitReader& reader, const AllocRow& row, std::uint8_t allocation,
                    Positions& positions, std::size_t sb) {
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

void read_every_field(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    read_layer2_allocation_fields(reader, params, scratch.allocation);
    read_layer2_scalefactor_fields(reader, params, scratch);
    for (std::int32_t granule = 0; granule < granules; ++granule) {
        read_layer2_granule(reader, params, scratch);
    }
}

// -- the fast walk --------------------------------------------------------------

// First row of each table whose allocation field is narrower than 4 bits,
// and narrower than 3 bits; the rows' nbal fall from 4 to 3 to 2 (to 0).
struct NbalRuns {
    std::int32_t end4;
    std::int32_t end3;
};

constexpr NbalRuns nbal_runs(const AllocTable& table) {
    std::int32_t sb = 0;
    while (sb < 32 && table[at(sb)].nbal == 4)
        ++sb;
    const std::int32_t end4 = sb;
    while (sb < 32 && table[at(sb)].nbal == 3)
        ++sb;
    return NbalRuns{end4, sb};
}

constexpr std::array<NbalRuns, 5> all_nbal_runs{
    nbal_runs(alloc_tables[0]), nbal_runs(alloc_tables[1]), nbal_runs(alloc_tables[2]),
    nbal_runs(alloc_tables[3]), nbal_runs(alloc_tables[4])};
static_assert(all_nbal_runs.size() == alloc_tables.size());

constexpr bool runs_cover_each_table() {
    for (std::size_t t = 0; t < alloc_tables.size(); ++t) {
        std::int32_t sb = all_nbal_runs[t].end3;
        while (sb < table_subband_limit[t] && alloc_tables[t][at(sb)].nbal == 2)
            ++sb;
        if (sb != table_subband_limit[t]) return false;
    }
    return true;
}
static_assert(runs_cover_each_table());

// The most a frame's audio data can take: table 1, two channels, every slot
// coded with scfsi 0 and three 16-bit codewords (the half-rate table's 30
// rows have narrower fields and codewords of at most 14 bits). The fast walk runs where
// the buffer holds that much, so that it never meets the end of the buffer.
constexpr std::int32_t body_bytes_at_most = layer2_body_bytes_at_most;
static_assert(body_bytes_at_most == (2 * 94 + 60 * (2 + 18) + granules * 60 * 48 + 7) / 8);
static_assert(body_bytes_at_most <= reader_window_bytes);

// The table of the frame among the five, or -1 for any other.
std::int32_t table_number(const AllocTable* table) {
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(alloc_tables.size()); ++t) {
        if (table == &alloc_tables[at(t)]) return t;
    }
    return -1;
}

template <unsigned N>
void allocation_run(const BitReader& reader, std::uint64_t& position, Allocation& allocation,
                    std::int32_t from, std::int32_t to, std::int32_t bound, bool two_channels) {
    const std::int32_t split = std::clamp(bound, from, std::max(from, to));
    allocation_pairs<N>(reader, position, allocation, from, split);
    allocation_singles<N>(reader, position, allocation, split, to, two_channels);
}

// The allocations, from a bit position counted from buffer[0] on. The rows
// from the limit on are not the frame's: what the stores of the last group
// put there is set back to what it was, so that the record holds what the
// reads of the fields would leave in it.
void read_allocation(const BitReader& reader, std::uint64_t& position, const FrameParams& params,
                     const NbalRuns& runs, Allocation& allocation) {
    const bool two_channels = params.channels == 2;
    const std::int32_t limit = params.subband_limit;
    const std::int32_t bound = two_channels ? std::min(params.joint_bound, limit) : 0;
    const std::int32_t behind = std::min(limit, 24);
    const std::uint64_t saved0 = load_bytes(allocation[0].data() + behind);
    const std::uint64_t saved1 = load_bytes(allocation[1].data() + behind);
    allocation_run<4>(reader, position, allocation, 0, std::min(runs.end4, limit), bound,
                      two_channels);
    allocation_run<3>(reader, position, allocation, runs.end4, std::min(runs.end3, limit), bound,
                      two_channels);
    allocation_run<2>(reader, position, allocation, runs.end3, limit, bound, two_channels);
    const std::uint64_t past_limit = ~std::uint64_t{0} << (8 * (limit - behind));
    const std::uint64_t now0 = load_bytes(allocation[0].data() + behind);
    const std::uint64_t now1 = load_bytes(allocation[1].data() + behind);
    store_bytes(allocation[0].data() + behind, (now0 & ~past_limit) | (saved0 & past_limit));
    store_bytes(allocation[1].data() + behind, (now1 & ~past_limit) | (saved1 & past_limit));
    // a bound past the limit: its 0-bit fields leave allocation 0 in both channels
    for (std::int32_t sb = limit; two_channels && sb < params.joint_bound; ++sb) {
        allocation[0][at(sb)] = allocation[1][at(sb)] = 0;
    }
}

// The bits of two slots' scalefactors, by their two scfsi fields (the first
// in the upper two bits).
constexpr std::array<std::uint8_t, 16> pair_scalefactor_bits = [] {
    std::array<std::uint8_t, 16> bits{};
    for (std::size_t two = 0; two < 16; ++two) {
        bits[two] =
            static_cast<std::uint8_t>(scalefactor_bits[two >> 2] + scalefactor_bits[two & 3]);
    }
    return bits;
}();

// The scfsi of every coded slot of one channel, and the widths that follow
// from them and the allocations. The cursor is kept in a local: the stores
// of bytes into scfsi could otherwise stand for it.
[[gnu::always_inline]] inline BodyBits read_scfsi_one_channel(BitCursor& c,
                                                              const FrameParams& params,
                                                              const SlotBits& bits,
                                                              BodyScratch& scratch) {
    BitCursor cursor = c;
    std::uint32_t scalefactors = 0;
    std::uint32_t granule = 0;
    const std::int32_t limit = params.subband_limit;
    for (std::int32_t sb = 0; sb < limit; ++sb) {
        const std::uint8_t a = scratch.allocation[0][at(sb)];
        if (a == 0) continue;
        if (cursor.count < 2) cursor_refill(cursor);
        const std::uint32_t scfsi = cursor_take(cursor, 2);
        scratch.scfsi[0][at(sb)] = static_cast<std::uint8_t>(scfsi);
        scalefactors += scalefactor_bits[scfsi];
        granule += bits[at(sb)][a];
    }
    c = cursor;
    return BodyBits{scalefactors, granule};
}

// The same for two channels, channel 0 before channel 1 within a subband.
// Where both slots of a subband are coded, their two fields are taken at
// once. From the bound on both channels have the same allocation; each has
// its own scfsi and scalefactors, but they share one slot in a granule.
[[gnu::always_inline]] inline BodyBits read_scfsi_two_channels(BitCursor& c,
                                                               const FrameParams& params,
                                                               const SlotBits& bits,
                                                               BodyScratch& scratch) {
    BitCursor cursor = c;
    std::uint32_t scalefactors = 0;
    std::uint32_t granule = 0;
    auto& scfsi = scratch.scfsi;
    const auto& allocation = scratch.allocation;
    const std::int32_t limit = params.subband_limit;
    const std::int32_t bound = std::min(params.joint_bound, limit);
    for (std::int32_t sb = 0; sb < bound; ++sb) {
        const std::uint8_t a0 = allocation[0][at(sb)];
        const std::uint8_t a1 = allocation[1][at(sb)];
        if (cursor.count < 4) cursor_refill(cursor);
        if (a0 != 0 && a1 != 0) {
            const std::uint32_t two = cursor_take(cursor, 4);
            scfsi[0][at(sb)] = static_cast<std::uint8_t>(two >> 2);
            scfsi[1][at(sb)] = static_cast<std::uint8_t>(two & 3);
            scalefactors += pair_scalefactor_bits[two];
            granule += std::uint32_t{bits[at(sb)][a0]} + bits[at(sb)][a1];
            continue;
        }
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const std::uint8_t a = allocation[ch][at(sb)];
            if (a == 0) continue;
            const std::uint32_t one = cursor_take(cursor, 2);
            scfsi[ch][at(sb)] = static_cast<std::uint8_t>(one);
            scalefactors += scalefactor_bits[one];
            granule += bits[at(sb)][a];
        }
    }
    for (std::int32_t sb = bound; sb < limit; ++sb) {
        const std::uint8_t a = allocation[0][at(sb)];
        if (a == 0) continue;
        if (cursor.count < 4) cursor_refill(cursor);
        const std::uint32_t two = cursor_take(cursor, 4);
        scfsi[0][at(sb)] = static_cast<std::uint8_t>(two >> 2);
        scfsi[1][at(sb)] = static_cast<std::uint8_t>(two & 3);
        scalefactors += pair_scalefactor_bits[two];
        granule += bits[at(sb)][a];
    }
    c = cursor;
    return BodyBits{scalefactors, granule};
}

// The scfsi one slot at a time, from a bit position that moves behind them.
BodyBits read_scfsi(const BitReader& reader, std::uint64_t& position, const FrameParams& params,
                    const SlotBits& bits, BodyScratch& scratch) {
    BitCursor cursor;
    cursor_seek(cursor, reader, position);
    const BodyBits body = params.channels == 1
                              ? read_scfsi_one_channel(cursor, params, bits, scratch)
                              : read_scfsi_two_channels(cursor, params, bits, scratch);
    position = cursor_position(reader, cursor);
    return body;
}

}  // namespace

void walk_layer2_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch,
                      ScfsiForm form) {
    const std::int32_t t = table_number(params.alloc_table);
    if (t < 0 || params.subband_limit != table_subband_limit[at(t)] ||
        !top_up(reader, body_bytes_at_most)) {
        // another table than the five, or a limit not its own, or the end of
        // the input near
        read_every_field(reader, params, scratch);
        scratch.scalefactor_bits = 0;
        return;
    }
    std::uint64_t position = reader_position(reader);
    read_allocation(reader, position, params, all_nbal_runs[at(t)], scratch.allocation);
    const BodyBits body = form == ScfsiForm::best && scfsi_vector_form_runs()
                              ? read_scfsi_vector(reader, position, params, at(t), scratch)
                              : read_scfsi(reader, position, params, all_slot_bits[at(t)], scratch);
    // the scalefactors and the 12 granules, advanced over; they end in the buffer
    scratch.scalefactor_bits = position;
    reader_seek(reader, position + body.scalefactors + std::uint64_t{granules} * body.granule);
}

}  // namespace velmo
