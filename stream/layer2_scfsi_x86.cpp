// The scfsi reads of the fast Layer II walk with SSSE3, where the processor
// has it; elsewhere the walk takes the fields one slot at a time. Without
// branches on the allocations, the vector form runs about a fifth faster on
// real streams.
//
// The slots of a frame, in the order their scfsi fields come (subband by
// subband, channel 0 before channel 1), form a 64-bit mask of the coded
// ones. Sixteen slots at a time: their fields (as many as they have coded
// slots) spread one to a byte, and a byte shuffle chosen by the mask's
// halves puts each where its slot's entry lies, the entries of the uncoded
// slots kept. The widths need no slot order: a granule's is the sum, over
// the coded slots, of a lookup by row and allocation (the rows of a table
// fall into at most four kinds, each one 16-byte lookup), and the
// scalefactors' follows from counting the bits of the scfsi fields.

#include "stream/layer2_widths.h"

#if defined(__x86_64__) && !defined(VELMO_PORTABLE)

#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "stream/bit_cursor.h"

namespace velmo {

namespace {

// The rows below a table's limit grouped by their slot widths: for each
// kind its widths by allocation, and 0xFF in the bytes of its rows.
struct RowKinds {
    std::array<std::array<std::uint8_t, 16>, 4> bits{};
    std::array<std::array<std::uint8_t, 32>, 4> rows{};
    std::size_t count = 0;
};

constexpr RowKinds row_kinds(std::size_t t) {
    RowKinds kinds{};
    const SlotBits& bits = all_slot_bits[t];
    for (std::size_t sb = 0; sb < static_cast<std::size_t>(table_subband_limit[t]); ++sb) {
        std::size_t k = 0;
        while (k < kinds.count && kinds.bits[k] != bits[sb])
            ++k;
        if (k == kinds.count) {
            if (k == kinds.bits.size()) throw "more than four kinds of rows";
            kinds.bits[k] = bits[sb];
            ++kinds.count;
        }
        kinds.rows[k][sb] = 0xFF;
    }
    return kinds;
}

constexpr std::array<RowKinds, 5> all_row_kinds{row_kinds(0), row_kinds(1), row_kinds(2),
                                                row_kinds(3), row_kinds(4)};
static_assert(all_row_kinds.size() == alloc_tables.size());

// For the mask of eight slots: which of their fields each of eight entries
// takes, 0x80 for none (an uncoded slot). The entries of two channels lie at
// positions ch * 4 + slot / 2, of one channel at the slot's own.
using Shuffles = std::array<std::uint64_t, 256>;

constexpr Shuffles shuffles(bool two_channels) {
    Shuffles all{};
    for (std::size_t mask = 0; mask < 256; ++mask) {
        std::uint64_t take = 0x8080808080808080;
        std::uint64_t field = 0;
        for (std::size_t slot = 0; slot < 8; ++slot) {
            if ((mask >> slot & 1) == 0) continue;
            const std::size_t entry = two_channels ? (slot & 1) * 4 + slot / 2 : slot;
            take &= ~(std::uint64_t{0xFF} << (8 * entry));
            take |= field++ << (8 * entry);
        }
        all[mask] = take;
    }
    return all;
}

constexpr Shuffles two_channel_shuffles = shuffles(true);
constexpr Shuffles one_channel_shuffles = shuffles(false);

// The four 2-bit fields of a byte, the first highest, one to a byte of the
// word, the first lowest.
constexpr std::array<std::uint32_t, 256> byte_fields = [] {
    std::array<std::uint32_t, 256> all{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        for (std::uint32_t k = 0; k < 4; ++k)
            all[byte] |= (byte >> (6 - 2 * k) & 3) << (8 * k);
    }
    return all;
}();

__attribute__((target("ssse3"))) inline __m128i load16(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// 0xFF in each byte of a row at or behind from, below 16 * half + 16.
__attribute__((target("ssse3"))) inline __m128i rows_from(std::int32_t from, int half) {
    const __m128i row = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                   14, 15),
                                     _mm_set1_epi8(static_cast<char>(16 * half)));
    return _mm_cmpgt_epi8(row, _mm_set1_epi8(static_cast<char>(from - 1)));
}

// One granule's bits for one channel's 32 allocations; rows at and behind
// skip_from count 0.
__attribute__((target("ssse3"))) std::uint32_t granule_bits(const std::uint8_t* allocation,
                                                            const RowKinds& kinds,
                                                            std::int32_t skip_from) {
    __m128i sum = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half) {
        const __m128i a = load16(allocation + 16 * half);
        __m128i bits = _mm_setzero_si128();
        for (std::size_t k = 0; k < kinds.count; ++k) {
            const __m128i widths = _mm_shuffle_epi8(load16(kinds.bits[k].data()), a);
            bits = _mm_or_si128(bits, _mm_and_si128(widths, load16(kinds.rows[k].data() + 16 * half)));
        }
        bits = _mm_andnot_si128(rows_from(skip_from, half), bits);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(bits, _mm_setzero_si128()));
    }
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum) +
                                      _mm_extract_epi16(sum, 4));
}

// The coded slots of 16 allocations, one bit per byte.
__attribute__((target("ssse3"))) inline std::uint64_t coded(__m128i allocations) {
    const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(allocations, _mm_setzero_si128()));
    return static_cast<std::uint64_t>(~zero & 0xFFFF);
}

// The 64 slots in the order of their fields, the coded ones set.
__attribute__((target("ssse3"))) std::uint64_t coded_slots(const BodyScratch& scratch,
                                                          bool two_channels,
                                                          std::int32_t limit) {
    const __m128i a0 = load16(scratch.allocation[0].data());
    const __m128i a0_high = load16(scratch.allocation[0].data() + 16);
    std::uint64_t slots = 0;
    std::int32_t count = limit;
    if (two_channels) {
        const __m128i a1 = load16(scratch.allocation[1].data());
        const __m128i a1_high = load16(scratch.allocation[1].data() + 16);
        slots = coded(_mm_unpacklo_epi8(a0, a1)) | coded(_mm_unpackhi_epi8(a0, a1)) << 16 |
                coded(_mm_unpacklo_epi8(a0_high, a1_high)) << 32 |
                coded(_mm_unpackhi_epi8(a0_high, a1_high)) << 48;
        count = 2 * limit;
    } else {
        slots = coded(a0) | coded(a0_high) << 16;
    }
    return count >= 64 ? slots : slots & ((std::uint64_t{1} << count) - 1);
}

// How many bits fewer than 18 the scalefactors of the scfsi fields in word
// take, a field in each pair of positions 2i + 1, 2i (zeros where none is):
// 18 for scfsi 0, 12 for 1 and 3, 6 for 2.
__attribute__((target("popcnt"))) inline std::uint32_t scalefactor_bits_saved(std::uint32_t word) {
    constexpr std::uint32_t low = 0x55555555;
    const auto low_set = static_cast<std::uint32_t>(std::popcount(word & low));
    const auto only_high_set = static_cast<std::uint32_t>(std::popcount(word >> 1 & ~word & low));
    return 6 * low_set + 12 * only_high_set;
}

// The fields of sixteen slots, the first of them at the top of word, one to
// a byte in the order they come.
__attribute__((target("ssse3"))) inline __m128i spread_fields16(std::uint32_t word) {
    const std::uint64_t first = byte_fields[word >> 24] |
                                std::uint64_t{byte_fields[word >> 16 & 0xFF]} << 32;
    const std::uint64_t second = byte_fields[word >> 8 & 0xFF] |
                                 std::uint64_t{byte_fields[word & 0xFF]} << 32;
    return _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
}

// Sixteen slots' entries: with two channels eight subbands', channel 0's in
// bytes 0-7 and channel 1's in 8-15; with one, sixteen subbands'.
template <bool Two>
__attribute__((target("ssse3"))) inline __m128i load_entries(const BodyScratch& scratch,
                                                             std::size_t run) {
    if constexpr (!Two) return load16(scratch.scfsi[0].data() + 16 * run);
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(scratch.scfsi[0].data() + 8 * run));
    const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(scratch.scfsi[1].data() + 8 * run));
    return _mm_unpacklo_epi64(first, second);
}

template <bool Two>
__attribute__((target("ssse3"))) inline void store_entries(BodyScratch& scratch, std::size_t run,
                                                           __m128i entries) {
    if constexpr (!Two) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch.scfsi[0].data() + 16 * run), entries);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(scratch.scfsi[0].data() + 8 * run), entries);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(scratch.scfsi[1].data() + 8 * run),
                     _mm_unpackhi_epi64(entries, entries));
}

// The shuffle of sixteen slots: each half's by its mask, the second's fields
// coming behind the first's. With two channels the halves' channel-0 words
// go first, then their channel-1 words.
template <bool Two>
__attribute__((target("ssse3"))) inline __m128i sixteen_shuffle(std::uint32_t mask,
                                                                int first_fields) {
    const Shuffles& shuffle = Two ? two_channel_shuffles : one_channel_shuffles;
    // 0x80 plus at most 8 keeps the top bit: entries without a field stay so
    const std::uint64_t behind = static_cast<std::uint64_t>(first_fields) * 0x0101010101010101;
    const __m128i first = _mm_cvtsi64_si128(static_cast<long long>(shuffle[mask & 0xFF]));
    const __m128i second =
        _mm_cvtsi64_si128(static_cast<long long>(shuffle[mask >> 8] + behind));
    return Two ? _mm_unpacklo_epi32(first, second) : _mm_unpacklo_epi64(first, second);
}

// The scfsi of every coded slot, sixteen slots at a time; returns the
// scalefactor bits.
template <bool Two>
__attribute__((target("ssse3,popcnt"))) std::uint32_t place_scfsi(const BitReader& reader,
                                                                 std::uint64_t& position,
                                                                 std::uint64_t slots,
                                                                 std::int32_t limit,
                                                                 BodyScratch& scratch) {
    const std::size_t runs = static_cast<std::size_t>(Two ? limit + 7 : limit + 15) / (Two ? 8 : 16);
    std::uint64_t at = position;
    std::uint32_t saved = 0;
    for (std::size_t run = 0; run < runs; ++run) {
        const auto mask = static_cast<std::uint32_t>(slots >> (16 * run) & 0xFFFF);
        const int first_fields = std::popcount(mask & 0xFF);
        const int fields = std::popcount(mask);
        // the fields only, 2 bits each; zeros behind them
        const auto word = static_cast<std::uint32_t>(
            (bits_at(reader, at) >> 32) & ~(0xFFFFFFFFull >> (2 * fields)));
        const __m128i take = sixteen_shuffle<Two>(mask, first_fields);
        const __m128i placed = _mm_shuffle_epi8(spread_fields16(word), take);
        const __m128i kept = _mm_and_si128(load_entries<Two>(scratch, run),
                                           _mm_cmplt_epi8(take, _mm_setzero_si128()));
        store_entries<Two>(scratch, run, _mm_or_si128(placed, kept));
        saved += scalefactor_bits_saved(word);
        at += static_cast<std::uint64_t>(2 * fields);
    }
    position = at;
    return 18 * static_cast<std::uint32_t>(std::popcount(slots)) - saved;
}

}  // namespace

bool scfsi_vector_form_runs() {
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

__attribute__((target("ssse3,popcnt"))) BodyBits read_scfsi_vector(const BitReader& reader,
                                                                   std::uint64_t& position,
                                                                   const FrameParams& params,
                                                                   std::size_t t,
                                                                   BodyScratch& scratch) {
    const bool two = params.channels == 2;
    const std::int32_t limit = params.subband_limit;
    const RowKinds& kinds = all_row_kinds[t];
    std::uint32_t granule = granule_bits(scratch.allocation[0].data(), kinds, 32);
    // from the bound on both channels share a granule's slot
    if (two) granule += granule_bits(scratch.allocation[1].data(), kinds,
                                     std::min(params.joint_bound, limit));

    const std::uint64_t slots = coded_slots(scratch, two, limit);
    const std::uint32_t scalefactors =
        two ? place_scfsi<true>(reader, position, slots, limit, scratch)
            : place_scfsi<false>(reader, position, slots, limit, scratch);
    return BodyBits{scalefactors, granule};
}

}  // namespace velmo

#else

namespace velmo {

bool scfsi_vector_form_runs() {
    return false;
}

// never called: the walk asks scfsi_vector_form_runs first
BodyBits read_scfsi_vector(const BitReader&, std::uint64_t&, const FrameParams&, std::size_t,
                           BodyScratch&) {
    return BodyBits{0, 0};
}

}  // namespace velmo

#endif
