// Layer II audio data: allocations, scfsi, scalefactors, 12 granules, in the
// order of the stream syntax, with the widths the frame's allocation table
// and its own allocation and scfsi values decide. Nothing is decoded; the
// walk only moves the reader exactly behind the last codeword.
//
// Every allocation, scfsi and scalefactor is read and stored. Of the sample
// codewords only granule 11 is read: all 12 granules of a frame have the same
// width, fixed by the allocations, so granules 0 to 10 are skipped as 11
// times that width, and granule 11 overwrites each stored codeword last, as
// it would after reading all 12. The reader ends where reading every field
// would leave it, also when the input ends inside the frame (skip_bits ends
// the stream there, and granule 11 then reads 0 throughout).

#include <algorithm>

#include "stream/bit_cursor.h"
#include "stream/body_walk.h"

namespace velmo {

namespace {

constexpr std::int32_t granules = 12;

using Allocation = std::array<std::array<std::uint8_t, 32>, 2>;
using Positions = std::array<std::array<std::uint16_t, 32>, 3>;

std::uint8_t read_u8(BitReader& reader, std::int32_t n) {
    return static_cast<std::uint8_t>(read_bits(reader, n));
}

constexpr std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// What a coded slot of a granule takes: one codeword of width bits for a
// grouped class, else three.
struct SlotShape {
    std::uint8_t width;
    std::uint8_t codewords;
};

// By row and allocation value, for one table; allocation 0 takes nothing.
using TableShapes = std::array<std::array<SlotShape, 16>, 32>;

constexpr TableShapes table_shapes(const AllocTable& table) {
    TableShapes shapes{};
    for (std::size_t sb = 0; sb < 32; ++sb) {
        for (std::size_t a = 1; a < 16; ++a) {
            const QuantClass c = table[sb].quant_class[a - 1];
            shapes[sb][a] = SlotShape{static_cast<std::uint8_t>(codeword_bits[c]),
                                      static_cast<std::uint8_t>(grouping_levels[c] != 0 ? 1 : 3)};
        }
    }
    return shapes;
}

constexpr std::array<TableShapes, 4> all_table_shapes{
    table_shapes(alloc_tables[0]), table_shapes(alloc_tables[1]), table_shapes(alloc_tables[2]),
    table_shapes(alloc_tables[3])};

// First row of each table whose allocation field is narrower than 4 bits,
// and narrower than 3 bits; the rows' nbal fall from 4 to 3 to 2 (to 0).
struct NbalRuns {
    std::int32_t end4;
    std::int32_t end3;
};

constexpr NbalRuns nbal_runs(const AllocTable& table) {
    std::int32_t sb = 0;
    while (sb < 32 && table[at(sb)].nbal == 4) ++sb;
    const std::int32_t end4 = sb;
    while (sb < 32 && table[at(sb)].nbal == 3) ++sb;
    return NbalRuns{end4, sb};
}

constexpr std::array<NbalRuns, 4> all_nbal_runs{nbal_runs(alloc_tables[0]), nbal_runs(alloc_tables[1]),
                                                nbal_runs(alloc_tables[2]), nbal_runs(alloc_tables[3])};

constexpr bool runs_cover_each_table() {
    for (std::size_t t = 0; t < 4; ++t) {
        std::int32_t sb = all_nbal_runs[t].end3;
        while (sb < table_subband_limit[t] && alloc_tables[t][at(sb)].nbal == 2) ++sb;
        if (sb != table_subband_limit[t]) return false;
    }
    return true;
}
static_assert(runs_cover_each_table());

// The table of the frame among the four, or -1 for any other.
std::int32_t table_number(const AllocTable* table) {
    for (std::int32_t t = 0; t < 4; ++t) {
        if (table == &alloc_tables[at(t)]) return t;
    }
    return -1;
}

// The most a frame's allocations, scfsi and scalefactors can take: table 1,
// two channels, every slot coded with scfsi 0. And the most one granule can
// take: 60 slots of three 16-bit codewords.
constexpr std::int32_t head_bytes_at_most = (2 * 94 + 60 * (2 + 18) + 7) / 8;
constexpr std::int32_t granule_bytes_at_most = (60 * 48 + 7) / 8 + 1;
static_assert(head_bytes_at_most <= reader_window_bytes);
static_assert(granule_bytes_at_most <= reader_window_bytes);

// The (channel, subband) slots with allocation not 0, each as ch * 32 + sb:
// in pairs every one, subbands outer and channel 0 before channel 1 (the
// order of scfsi and scalefactors); in samples the slots of one granule,
// which from the bound on are channel 0's alone.
struct CodedSlots {
    std::array<std::uint8_t, 64> pairs;
    std::array<std::uint8_t, 64> samples;
    std::int32_t pair_count;
    std::int32_t sample_count;
    std::uint64_t granule_bits;
};

std::uint8_t slot(std::int32_t ch, std::int32_t sb) { return static_cast<std::uint8_t>(ch * 32 + sb); }

void collect_slots(const FrameParams& params, const Allocation& allocation, const AllocTable& table,
                   CodedSlots& coded) {
    coded.pair_count = 0;
    coded.sample_count = 0;
    coded.granule_bits = 0;
    const std::int32_t bound =
        params.channels == 1 ? 0 : std::min(params.joint_bound, params.subband_limit);
    for (std::int32_t sb = 0; sb < params.subband_limit; ++sb) {
        for (std::int32_t ch = 0; ch < params.channels; ++ch) {
            const std::uint8_t a = allocation[at(ch)][at(sb)];
            if (a == 0) continue;
            coded.pairs[at(coded.pair_count++)] = slot(ch, sb);
            if (ch == 1 && sb >= bound) continue;  // the bound's shared slot is channel 0's
            coded.samples[at(coded.sample_count++)] = slot(ch, sb);
            const QuantClass c = table[at(sb)].quant_class[a - 1u];
            const auto width = static_cast<std::uint64_t>(codeword_bits[c]);
            coded.granule_bits += grouping_levels[c] != 0 ? width : 3 * width;
        }
    }
}

// -- the field-by-field reads, used near the end of the input ------------------

void read_layer2_allocation(BitReader& reader, const FrameParams& params, Allocation& allocation) {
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

// -- the same reads through a cursor, where the buffer holds them all ----------

// Rows from to to - 1, whose fields are N bits wide: below the bound two
// fields per row (channel 0, then 1), from the bound on one field, stored
// for both channels when there are two.
template <std::int32_t N>
void cursor_allocation_run(BitCursor& cursor, Allocation& allocation, std::int32_t from,
                           std::int32_t to, std::int32_t bound, bool two_channels) {
    const std::int32_t split = std::clamp(bound, from, std::max(from, to));
    for (std::int32_t sb = from; sb < split; ++sb) {
        if (cursor.count < 2 * N) cursor_refill(cursor);
        const std::uint32_t pair = cursor_take(cursor, 2 * N);
        allocation[0][at(sb)] = static_cast<std::uint8_t>(pair >> N);
        allocation[1][at(sb)] = static_cast<std::uint8_t>(pair & ((1u << N) - 1));
    }
    for (std::int32_t sb = split; sb < to; ++sb) {
        if (cursor.count < N) cursor_refill(cursor);
        const auto a = static_cast<std::uint8_t>(cursor_take(cursor, N));
        allocation[0][at(sb)] = a;
        if (two_channels) allocation[1][at(sb)] = a;
    }
}

void cursor_allocation(BitCursor& cursor, const FrameParams& params, const NbalRuns& runs,
                       Allocation& allocation) {
    const bool two_channels = params.channels == 2;
    const std::int32_t limit = params.subband_limit;
    const std::int32_t bound = two_channels ? std::min(params.joint_bound, limit) : 0;
    cursor_allocation_run<4>(cursor, allocation, 0, std::min(runs.end4, limit), bound, two_channels);
    cursor_allocation_run<3>(cursor, allocation, runs.end4, std::min(runs.end3, limit), bound,
                             two_channels);
    cursor_allocation_run<2>(cursor, allocation, runs.end3, limit, bound, two_channels);
    // a bound past the limit: its 0-bit fields leave allocation 0 in both channels
    for (std::int32_t sb = limit; two_channels && sb < params.joint_bound; ++sb) {
        allocation[0][at(sb)] = allocation[1][at(sb)] = 0;
    }
}

void cursor_scalefactors(BitCursor& cursor, const CodedSlots& coded, BodyScratch& scratch) {
    for (std::int32_t i = 0; i < coded.pair_count; ++i) {
        const std::uint8_t s = coded.pairs[at(i)];
        if (cursor.count < 2) cursor_refill(cursor);
        scratch.scfsi[s >> 5][s & 31u] = static_cast<std::uint8_t>(cursor_take(cursor, 2));
    }
    for (std::int32_t i = 0; i < coded.pair_count; ++i) {
        const std::uint8_t s = coded.pairs[at(i)];
        auto& parts = scratch.scalefactor[s >> 5];
        const std::size_t sb = s & 31u;
        if (cursor.count < 18) cursor_refill(cursor);
        switch (scratch.scfsi[s >> 5][sb]) {
            case 0: {
                const std::uint32_t three = cursor_take(cursor, 18);
                parts[0][sb] = static_cast<std::uint8_t>(three >> 12);
                parts[1][sb] = static_cast<std::uint8_t>((three >> 6) & 63);
                parts[2][sb] = static_cast<std::uint8_t>(three & 63);
                break;
            }
            case 1: {
                const std::uint32_t two = cursor_take(cursor, 12);
                parts[0][sb] = parts[1][sb] = static_cast<std::uint8_t>(two >> 6);
                parts[2][sb] = static_cast<std::uint8_t>(two & 63);
                break;
            }
            case 2:
                parts[0][sb] = parts[1][sb] = parts[2][sb] =
                    static_cast<std::uint8_t>(cursor_take(cursor, 6));
                break;
            default: {
                const std::uint32_t two = cursor_take(cursor, 12);
                parts[0][sb] = static_cast<std::uint8_t>(two >> 6);
                parts[1][sb] = parts[2][sb] = static_cast<std::uint8_t>(two & 63);
                break;
            }
        }
    }
}

void cursor_granule(BitCursor& cursor, const TableShapes& shapes, const CodedSlots& coded,
                    BodyScratch& scratch) {
    SampleArea& sample = *scratch.sample;
    for (std::int32_t i = 0; i < coded.sample_count; ++i) {
        const std::uint8_t s = coded.samples[at(i)];
        const std::size_t ch = s >> 5;
        const std::size_t sb = s & 31u;
        const SlotShape shape = shapes[sb][scratch.allocation[ch][sb]];
        const std::int32_t width = shape.width;
        if (cursor.count < 48) cursor_refill(cursor);
        if (shape.codewords == 1) {
            sample[ch][0][sb] = static_cast<std::uint16_t>(cursor_take(cursor, width));
        } else {
            const std::uint64_t three = cursor_take_wide(cursor, 3 * width);
            const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
            sample[ch][0][sb] = static_cast<std::uint16_t>(three >> (2 * width));
            sample[ch][1][sb] = static_cast<std::uint16_t>((three >> width) & mask);
            sample[ch][2][sb] = static_cast<std::uint16_t>(three & mask);
        }
    }
}

// Any other table than the four, or a limit not its own: every field read as
// it stands.
void walk_every_field(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    read_layer2_allocation(reader, params, scratch.allocation);
    read_layer2_scalefactors(reader, params, scratch);
    for (std::int32_t granule = 0; granule < granules; ++granule) {
        read_layer2_granule(reader, params, scratch);
    }
}

}  // namespace

void walk_layer2_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch) {
    const std::int32_t t = table_number(params.alloc_table);
    if (t < 0 || params.subband_limit != table_subband_limit[at(t)]) {
        walk_every_field(reader, params, scratch);
        return;
    }
    CodedSlots coded;
    if (top_up(reader, head_bytes_at_most)) {
        BitCursor cursor = cursor_open(reader);
        cursor_allocation(cursor, params, all_nbal_runs[at(t)], scratch.allocation);
        collect_slots(params, scratch.allocation, *params.alloc_table, coded);
        cursor_scalefactors(cursor, coded, scratch);
        cursor_close(reader, cursor);
    } else {
        read_layer2_allocation(reader, params, scratch.allocation);
        collect_slots(params, scratch.allocation, *params.alloc_table, coded);
        read_layer2_scalefactors(reader, params, scratch);
    }

    // granules 0 to 10: the same width as granule 11, which is read
    skip_bits(reader, std::uint64_t{granules - 1} * coded.granule_bits);
    if (top_up(reader, granule_bytes_at_most)) {
        BitCursor cursor = cursor_open(reader);
        cursor_granule(cursor, all_table_shapes[at(t)], coded, scratch);
        cursor_close(reader, cursor);
    } else {
        read_layer2_granule(reader, params, scratch);
    }
}

}  // namespace velmo
