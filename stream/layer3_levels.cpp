// Layer III levels from the main data: the reservoir, the scalefactors, the
// Huffman-coded values' magnitudes.

#include "stream/layer3_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "stream/bit_cursor.h"
#include "stream/layer3_huffman.h"
#include "stream/layer3_side_info.h"

namespace velmo {

namespace {

constexpr std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// Scalefactor band boundaries in lines (long blocks) and in lines of one
// window (short blocks): ISO/IEC 11172-3 Table B.8 (44.1, 48, 32 kHz),
// ISO/IEC 13818-3 Table B.2 (22.05, 24, 16 kHz), and for MPEG-2.5 the
// 16 kHz bands at 11.025 and 12 kHz and bands of their own at 8 kHz.
constexpr std::array<std::array<std::int16_t, 23>, 9> long_bands{{
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
}};
constexpr std::array<std::array<std::int16_t, 14>, 9> short_bands{{
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
}};

// pretab of the long bands (ISO/IEC 11172-3 Table B.6), added with preflag.
constexpr std::array<std::uint8_t, 22> pretab{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// MPEG-1 scalefac_compress to slen1 and slen2.
constexpr std::array<std::uint8_t, 16> slen1_of{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr std::array<std::uint8_t, 16> slen2_of{0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// MPEG-2 nr_of_sfb_block (ISO/IEC 13818-3 Table B.4 part): [table][long,
// short, mixed][part].
constexpr std::array<std::array<std::array<std::uint8_t, 4>, 3>, 6> lsf_band_counts{{
    {{{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}}},
    {{{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}}},
    {{{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}},
    {{{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}}},
    {{{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}}},
    {{{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}},
}};

// 2^(e / 4) for the exponents from layer3_exponent_lowest on.
constexpr std::array<float, layer3_exponents> quarter_powers = [] {
    std::array<float, layer3_exponents> p{};
    constexpr std::array<double, 4> steps{1.0, 1.1892071150027210, 1.4142135623730951,
                                          1.6817928305074290};
    for (std::int32_t i = 0; i < layer3_exponents; ++i) {
        const std::int32_t e = i + layer3_exponent_lowest;
        const std::int32_t whole = e >= 0 ? e / 4 : -((-e + 3) / 4);
        double v = steps[at(e - 4 * whole)];
        for (std::int32_t k = 0; k < whole; ++k) v *= 2.0;
        for (std::int32_t k = 0; k > whole; --k) v /= 2.0;
        p[at(i)] = static_cast<float>(v);
    }
    return p;
}();

// q^(8/3), the square of the dequantized magnitude q^(4/3), for every q a
// pair codes: up to 15 plus 13 linbits.
constexpr std::size_t value_most = 15 + 8191;
constexpr std::array<float, value_most + 1> value_squares = [] {
    std::array<float, value_most + 1> p{};
    double root = 2.0;  // the cube root of q, by Newton's steps
    for (std::size_t i = 1; i <= value_most; ++i) {
        const auto q = static_cast<double>(i);
        // from 256 on, the root of the q before is close: a few steps do
        if (i < 256) root = 2.0;
        for (std::int32_t k = 0; k < (i < 256 ? 60 : 6); ++k) root = (2.0 * root + q / (root * root)) / 3.0;
        p[i] = static_cast<float>(q * q * root * root);
    }
    return p;
}();

std::size_t exponent_index(std::int32_t e) {
    return at(std::clamp(e - layer3_exponent_lowest, 0, layer3_exponents - 1));
}

// 2^(e / 2), the square of a scale
float scale_square(std::int32_t e) {
    const float scale = quarter_powers[exponent_index(e)];
    return scale * scale;
}

// Bits of the held main data, most significant first.
struct MainBits {
    const std::uint8_t* bytes;
    std::uint64_t position;
};

// The same bits through a 64-bit cache, for the run of scalefactors.
struct CachedBits {
    const std::uint8_t* bytes;
    BitCursor cursor;
};

CachedBits cached(const MainBits& bits) {
    CachedBits c{bits.bytes, BitCursor{bits.bytes + (bits.position >> 3), 0, 0}};
    cursor_refill(c.cursor);
    const auto drop = static_cast<std::int32_t>(bits.position & 7);
    c.cursor.cache <<= drop;
    c.cursor.count -= drop;
    return c;
}

MainBits uncached(const CachedBits& c) {
    return MainBits{c.bytes, static_cast<std::uint64_t>(c.cursor.next - c.bytes) * 8 -
                                 static_cast<std::uint64_t>(c.cursor.count)};
}

// n in 0..16
std::uint32_t take(CachedBits& bits, std::int32_t n) {
    if (n == 0) return 0;
    if (bits.cursor.count < n) cursor_refill(bits.cursor);
    return cursor_take(bits.cursor, n);
}

struct Scalefactors {
    std::array<std::uint8_t, 22> l{};                     // long bands
    std::array<std::array<std::uint8_t, 3>, 13> s{};      // short bands by window
    bool none = false;  // intensity positions, not scalefactors: taken as 0
};

bool short_blocks(const GranuleSide& g) {
    return g.window_switching != 0 && g.block_type == 2;
}

// The long bands a mixed block holds before its short ones from band 3.
std::int32_t mixed_long_bands(bool mpeg1) {
    return mpeg1 ? 8 : 6;
}

void read_short_scalefactors(CachedBits& bits, Scalefactors& sf, std::int32_t from,
                             std::int32_t slen1, std::int32_t slen2) {
    for (std::int32_t b = from; b < 12; ++b) {
        for (auto& w : sf.s[at(b)]) w = static_cast<std::uint8_t>(take(bits, b < 6 ? slen1 : slen2));
    }
}

void read_mpeg1_short_scalefactors(CachedBits& bits, const GranuleSide& g, Scalefactors& sf) {
    const std::int32_t slen1 = slen1_of[at(g.scalefac_compress & 15)];
    const std::int32_t slen2 = slen2_of[at(g.scalefac_compress & 15)];
    if (g.mixed_block != 0) {
        for (std::int32_t b = 0; b < 8; ++b) sf.l[at(b)] = static_cast<std::uint8_t>(take(bits, slen1));
    }
    read_short_scalefactors(bits, sf, g.mixed_block != 0 ? 3 : 0, slen1, slen2);
}

// Where the scalefactors of an MPEG-1 long-block granule lie, read one by one
// as the walk comes to their bands: for each group of bands (0-5, 6-10,
// 11-15, 16-20), the bit position of its first band's field and the fields'
// length (0: the group's scalefactors are 0). A group the second granule
// shares with the first (scfsi) lies in the first granule's bits; behind a
// first granule of short blocks (where no conforming stream shares) it reads
// as 0.
struct LongScalefactors {
    const std::uint8_t* bytes = nullptr;
    std::array<std::uint64_t, 4> position{};
    std::array<std::int32_t, 4> slen{};
};

constexpr std::array<std::int32_t, 5> group_start{0, 6, 11, 16, 21};
constexpr std::array<std::uint8_t, 22> group_of{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,
                                                2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4};

std::uint8_t long_scalefactor(const LongScalefactors& where, std::int32_t band) {
    const std::size_t group = group_of[at(band)];
    if (group == 4) return 0;  // band 21 has none
    const std::int32_t n = where.slen[group];
    if (n == 0) return 0;
    const std::uint64_t p = where.position[group] + static_cast<std::uint64_t>((band - group_start[group]) * n);
    const std::uint64_t word = load_big_endian64(where.bytes + (p >> 3)) << (p & 7);
    return static_cast<std::uint8_t>(word >> (64 - n));
}

std::int32_t group_slen(const GranuleSide& g, std::size_t group) {
    const auto sfc = at(g.scalefac_compress & 15);
    return group < 2 ? slen1_of[sfc] : slen2_of[sfc];
}

// Lays out the scalefactors of granule gr of channel ch, whose part 2 begins
// at start; first_start: where the first granule's part 2 of the channel
// begins. Returns the position behind them.
std::uint64_t lay_out_long(LongScalefactors& where, const Layer3Side& side, std::int32_t gr,
                           std::int32_t ch, std::uint64_t start, std::uint64_t first_start) {
    const GranuleSide& g = side.granule[at(gr)][at(ch)];
    const GranuleSide& first = side.granule[0][at(ch)];
    const bool first_has = first.part2_3_length != 0 && !short_blocks(first);
    std::uint64_t behind = start;
    std::uint64_t in_first = first_start;
    for (std::size_t group = 0; group < 4; ++group) {
        const auto bands = static_cast<std::uint64_t>(group_start[group + 1] - group_start[group]);
        const std::int32_t first_slen = group_slen(first, group);
        if (gr == 1 && side.scfsi[at(ch)][group] != 0) {
            where.position[group] = in_first;
            where.slen[group] = first_has ? first_slen : 0;
        } else {
            where.position[group] = behind;
            where.slen[group] = group_slen(g, group);
            behind += bands * static_cast<std::uint64_t>(where.slen[group]);
        }
        in_first += bands * static_cast<std::uint64_t>(first_slen);
    }
    return behind;
}

// The MPEG-2 slen of the four parts and which row of lsf_band_counts.
struct LsfLengths {
    std::array<std::int32_t, 4> slen{};
    std::int32_t table = 0;
    bool preflag = false;
};

LsfLengths lsf_lengths(std::int32_t sfc, bool intensity_right) {
    LsfLengths n;
    if (intensity_right) {
        const std::int32_t c = sfc >> 1;
        if (c < 180) n = {{c / 36, (c % 36) / 6, (c % 36) % 6, 0}, 3, false};
        else if (c < 244) n = {{((c - 180) & 63) >> 4, ((c - 180) & 15) >> 2, (c - 180) & 3, 0}, 4, false};
        else n = {{(c - 244) / 3, (c - 244) % 3, 0, 0}, 5, false};
        return n;
    }
    if (sfc < 400) n = {{(sfc >> 4) / 5, (sfc >> 4) % 5, (sfc & 15) >> 2, sfc & 3}, 0, false};
    else if (sfc < 500) n = {{((sfc - 400) >> 2) / 5, ((sfc - 400) >> 2) % 5, (sfc - 400) & 3, 0}, 1, false};
    else n = {{(sfc - 500) / 3, (sfc - 500) % 3, 0, 0}, 2, true};
    return n;
}

void read_lsf_scalefactors(CachedBits& bits, GranuleSide& g, bool intensity_right, Scalefactors& sf) {
    const LsfLengths n = lsf_lengths(g.scalefac_compress, intensity_right);
    g.preflag = n.preflag ? 1 : 0;
    sf.none = intensity_right;
    const std::int32_t kind = short_blocks(g) ? (g.mixed_block != 0 ? 2 : 1) : 0;
    const auto& counts = lsf_band_counts[at(n.table)][at(kind)];
    // the values in the order of the bands: long ones, then short ones by window
    const std::int32_t long_count = kind == 0 ? 21 : (kind == 2 ? 6 : 0);
    const std::int32_t short_from = kind == 2 ? 3 : 0;
    std::int32_t k = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        for (std::int32_t i = 0; i < counts[part]; ++i, ++k) {
            const auto v = static_cast<std::uint8_t>(take(bits, n.slen[part]));
            if (k < long_count) {
                sf.l[at(k)] = v;
            } else {
                const std::int32_t s = k - long_count;
                const std::int32_t b = short_from + s / 3;
                if (b < 13) sf.s[at(b)][at(s % 3)] = v;
            }
        }
    }
}

// A run of lines that share one scale, in the order of the lines.
struct Segment {
    std::int16_t end = 0;
    std::int16_t exponent = 0;
};

// The runs of a granule's lines, worked out as the walk comes to them: its
// long bands, then its short bands window by window.
struct Segments {
    const GranuleSide* g;
    const Scalefactors* sf;
    const LongScalefactors* long_scalefactors;  // when not in sf
    const std::array<std::int16_t, 23>* long_bounds;
    const std::array<std::int16_t, 14>* short_bounds;
    std::int32_t base = 0;        // global_gain - 210
    std::int32_t step = 0;        // quarter steps per scalefactor step
    std::int32_t long_count = 0;  // long bands
    std::int32_t short_from = 0;  // the first short band
    std::int32_t count = 0;
};

Segments segments_of(const GranuleSide& g, const Scalefactors& sf, const LongScalefactors* where,
                     std::size_t rate, bool mpeg1) {
    Segments segments{&g, &sf, where, &long_bands[rate], &short_bands[rate]};
    segments.base = g.global_gain - 210;
    segments.step = sf.none ? 0 : (g.scalefac_scale != 0 ? 4 : 2);
    segments.long_count = 22;
    segments.short_from = 13;
    if (short_blocks(g)) {
        segments.long_count = g.mixed_block != 0 ? mixed_long_bands(mpeg1) : 0;
        segments.short_from = g.mixed_block != 0 ? 3 : 0;
    }
    segments.count = segments.long_count + 3 * (13 - segments.short_from);
    return segments;
}

// Segment s of segments, s below their count.
[[gnu::always_inline]] inline Segment segment_at(const Segments& segments, std::int32_t s) {
    const GranuleSide& g = *segments.g;
    if (s < segments.long_count) {
        const std::int32_t pre = g.preflag != 0 ? pretab[at(s)] : 0;
        const std::int32_t v = segments.long_scalefactors != nullptr
                                   ? long_scalefactor(*segments.long_scalefactors, s)
                                   : segments.sf->l[at(s)];
        return Segment{(*segments.long_bounds)[at(s + 1)],
                       static_cast<std::int16_t>(segments.base - segments.step * (v + pre))};
    }
    const std::int32_t k = s - segments.long_count;
    const std::int32_t b = segments.short_from + k / 3;
    const std::int32_t w = k % 3;
    const auto& sb = *segments.short_bounds;
    const std::int32_t width = sb[at(b + 1)] - sb[at(b)];
    const std::int32_t e = segments.base - 8 * g.subblock_gain[at(w)] -
                           segments.step * segments.sf->s[at(b)][at(w)];
    return Segment{static_cast<std::int16_t>(3 * sb[at(b)] + (w + 1) * width),
                   static_cast<std::int16_t>(e)};
}

// The walk over a granule's values: the bits left of its Huffman-coded
// part, the sum of their squares so far and the segment the lines have
// reached. The sum is compared with the threshold where a segment ends
// (the sums themselves add up in the order of the lines, one by one).
struct ValueWalk {
    const Segments* segments;
    float reach;               // the sum that reaches the threshold
    BitCursor bits;            // over the held bytes
    std::int64_t left = 0;     // bits of the granule not yet taken
    std::int32_t segment = 0;
    std::int32_t end = 0;      // of the current segment
    float scale = 0.0f;        // its scale, squared
    float energy = 0.0f;
};

// Lines past the last segment (there are none: they reach line 576) keep its scale.
constexpr std::int32_t past_every_line = 1 << 20;

[[gnu::always_inline]] inline void enter(ValueWalk& walk, std::int32_t segment) {
    walk.segment = segment;
    const std::int32_t count = walk.segments->count;
    const Segment s = segment_at(*walk.segments, std::min(segment, count - 1));
    walk.end = segment < count ? s.end : past_every_line;
    walk.scale = scale_square(s.exponent);
}

// Moves to the segment of line; false once the sum has reached the threshold.
[[gnu::always_inline]] inline bool reach_line(ValueWalk& walk, std::int32_t line) {
    while (line >= walk.end) {
        if (!(walk.energy < walk.reach)) return false;
        enter(walk, walk.segment + 1);
    }
    return true;
}

[[gnu::always_inline]] inline void skip(ValueWalk& walk, std::int32_t n) {
    walk.bits.cache <<= n;
    walk.bits.count -= n;
    walk.left -= n;
}

// A value of a pair whose table has linbits: 15 takes them, a value not 0
// its sign.
std::uint32_t escaped(ValueWalk& walk, std::uint32_t v, std::int32_t linbits) {
    if (v == 15) {
        v += cursor_take(walk.bits, linbits);
        walk.left -= linbits;
    }
    if (v != 0) skip(walk, 1);
    return v;
}

// The most bits a pair takes: a code of 19 bits, 13 linbits and a sign twice.
constexpr std::int32_t pair_bits_most = 47;

// The big values of lines from to to with table, through walk; false once
// the threshold is reached.
template <bool Linbits>
bool big_values_with(ValueWalk& walk, const HuffmanDecoder& decoder, std::int32_t from,
                     std::int32_t to) {
    const std::uint32_t* table = huffman_entries.data() + decoder.offset;
    const auto first = static_cast<std::int32_t>(decoder.first_bits);
    for (std::int32_t line = from; line < to && walk.left > 0;) {
        if (!reach_line(walk, line)) return false;
        const std::int32_t stop = std::min(to, walk.end);
        for (; line < stop && walk.left > 0; line += 2) {
            if (walk.bits.count <= pair_bits_most) cursor_refill(walk.bits);
            const std::uint64_t top = walk.bits.cache;
            std::uint32_t entry = table[top >> (64 - first)];
            if ((entry & huffman_link) != 0) {
                const std::uint32_t bits = (entry >> 16) & 31u;
                entry = table[(entry & 0xFFFFu) + ((top << first) >> (64 - bits))];
            }
            std::uint32_t x = entry & 15u;
            std::uint32_t y = (entry >> 4) & 15u;
            if (Linbits && (x == 15 || y == 15)) {
                skip(walk, static_cast<std::int32_t>((entry >> 8) & 31u));
                x = escaped(walk, x, decoder.linbits);
                y = escaped(walk, y, decoder.linbits);
                walk.energy += (value_squares[x] + value_squares[y]) * walk.scale;
                continue;
            }
            skip(walk, static_cast<std::int32_t>((entry >> 16) & 31u));
            walk.energy += (value_squares[x] + value_squares[y]) * walk.scale;
        }
    }
    return true;
}

// (x^(8/3) + y^(8/3)) by x * 4 + y, for values up to 3.
constexpr std::array<float, 16> small_pair_squares = [] {
    std::array<float, 16> squares{};
    for (std::size_t i = 0; i < 16; ++i) squares[i] = value_squares[i >> 2] + value_squares[i & 3];
    return squares;
}();

// big_values_with for a table with runs (layer3_huffman.h): a run of pairs
// at a time where it lies within the segment and the granule's bits.
bool big_value_runs(ValueWalk& walk, const HuffmanDecoder& decoder,
                    const CodeRuns& runs, std::int32_t from,
                    std::int32_t to) {
    const std::uint32_t* table = huffman_entries.data() + decoder.offset;
    const auto first = static_cast<std::int32_t>(decoder.first_bits);
    for (std::int32_t line = from; line < to && walk.left > 0;) {
        if (!reach_line(walk, line)) return false;
        const std::int32_t stop = std::min(to, walk.end);
        while (line < stop && walk.left > 0) {
            if (walk.bits.count <= pair_bits_most) cursor_refill(walk.bits);
            const std::uint32_t run = runs[walk.bits.cache >> (64 - run_bits)];
            const auto pairs = static_cast<std::int32_t>(run & 7u);
            const auto length = static_cast<std::int32_t>((run >> 3) & 15u);
            if (pairs != 0 && line + 2 * pairs <= stop && length <= walk.left) {
                skip(walk, length);
                for (std::int32_t k = 0; k < pairs; ++k)
                    walk.energy += small_pair_squares[(run >> (8 + 4 * k)) & 15u] * walk.scale;
                line += 2 * pairs;
                continue;
            }
            // one pair
            const std::uint32_t entry = table[walk.bits.cache >> (64 - first)];
            skip(walk, static_cast<std::int32_t>((entry >> 16) & 31u));
            walk.energy += (value_squares[entry & 15u] + value_squares[(entry >> 4) & 15u]) * walk.scale;
            line += 2;
        }
    }
    return true;
}

bool big_values(ValueWalk& walk, std::int32_t table, std::int32_t from, std::int32_t to) {
    const HuffmanDecoder& decoder = huffman_decoders[at(table)];
    if (decoder.first_bits == 0) return true;  // table 0: zeros, no bits
    const std::int32_t runs = run_table_of[at(table)];
    if (runs >= 0) return big_value_runs(walk, decoder, pair_runs[at(runs)], from, to);
    return decoder.linbits != 0 ? big_values_with<true>(walk, decoder, from, to)
                                : big_values_with<false>(walk, decoder, from, to);
}

// How many of a count1 quadruple's values are 1.
constexpr std::array<std::uint8_t, 16> ones_of{0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The count1 quadruples from line from on; a quadruple cut off by the end of
// the granule's bits is not one.
void count1_values(ValueWalk& walk, bool table_b, std::int32_t from) {
    const auto& steps = count1_steps[table_b ? 1 : 0];
    const auto& runs = quadruple_runs[table_b ? 1 : 0];
    for (std::int32_t line = from; line + 4 <= 576 && walk.left > 0; line += 4) {
        if (walk.bits.count < run_bits) cursor_refill(walk.bits);
        // a run of quadruples within the segment and the granule's bits
        const std::uint32_t run = runs[walk.bits.cache >> (64 - run_bits)];
        const auto quadruples = static_cast<std::int32_t>(run & 7u);
        const auto length = static_cast<std::int32_t>((run >> 3) & 15u);
        if (quadruples > 1 && line + 4 * quadruples <= 576 && length <= walk.left) {
            if (!reach_line(walk, line)) return;
            if (line + 4 * quadruples <= walk.end) {
                skip(walk, length);
                for (std::uint32_t ones = run >> 8; ones != 0; --ones) walk.energy += walk.scale;
                line += 4 * (quadruples - 1);  // and the loop's 4
                continue;
            }
        }
        const std::uint8_t step = steps[walk.bits.cache >> 58];
        skip(walk, step >> 4);
        if (walk.left < 0) return;
        const std::uint32_t index = step & 15u;
        if (index == 0) continue;
        if (!reach_line(walk, line)) return;
        if (line + 4 <= walk.end) {
            // one by one, as the lines come
            switch (ones_of[index]) {
                case 4: walk.energy += walk.scale; [[fallthrough]];
                case 3: walk.energy += walk.scale; [[fallthrough]];
                case 2: walk.energy += walk.scale; [[fallthrough]];
                default: walk.energy += walk.scale;
            }
            continue;
        }
        for (std::int32_t k = 0; k < 4; ++k) {
            if ((index & (8u >> k)) == 0) continue;
            if (!reach_line(walk, line + k)) return;
            walk.energy += walk.scale;
        }
    }
}

struct Regions {
    std::array<std::int32_t, 3> end{};  // the lines where regions 0, 1, 2 end
};

Regions regions_of(const GranuleSide& g, std::size_t rate) {
    const std::int32_t big = std::min(576, 2 * g.big_values);
    const auto& lb = long_bands[rate];
    std::int32_t r1 = 0;
    std::int32_t r2 = 576;
    if (g.window_switching != 0) {
        r1 = g.block_type == 2 ? 3 * short_bands[rate][3] : lb[8];
    } else {
        r1 = lb[at(std::min(g.region0_count + 1, 22))];
        r2 = lb[at(std::min(g.region0_count + g.region1_count + 2, 22))];
    }
    return Regions{{std::min(r1, big), std::min(r2, big), big}};
}

// The sum of the squares of the granule's values at bits up to end (bits of
// the held bytes), its scalefactors read, as far as it takes to reach reach.
float granule_energy(const MainBits& bits, const GranuleSide& g, const Segments& segments,
                     float reach, std::size_t rate, std::uint64_t end) {
    ValueWalk walk{&segments, reach, cached(bits).cursor};
    walk.left = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(bits.position);
    enter(walk, 0);
    const Regions regions = regions_of(g, rate);
    std::int32_t from = 0;
    bool going = true;
    for (std::size_t r = 0; r < 3 && going; ++r) {
        going = big_values(walk, g.table_select[r], from, regions.end[r]);
        from = regions.end[r];
    }
    if (going) count1_values(walk, g.count1table_select != 0, regions.end[2]);
    return walk.energy;
}

struct GranuleAt {
    std::uint64_t start = 0;  // in bits of the held bytes
    std::uint64_t end = 0;
};

}  // namespace

void layer3_levels_begin(Layer3LevelState& state, float threshold) {
    // level_factor * sqrt(energy) reaches threshold
    const double t = static_cast<double>(threshold) / layer3_level_factor;
    state.reach = static_cast<float>(t * t);
    state.reach_middle_side = static_cast<float>(2.0 * t * t);
    state.threshold = threshold;
    state.held = 0;
    state.last_loud = false;
}

void layer3_levels_forget(Layer3LevelState& state) {
    state.held = 0;
    state.last_loud = false;
}

namespace {

// Appends the frame's main data area to the held bytes; returns how many
// were held in front of it.
std::uint32_t hold(Layer3LevelState& state, std::span<const std::uint8_t> area) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(area.size(), main_data_area_most));
    const auto room = static_cast<std::uint32_t>(state.bytes.size() - layer3_read_margin);
    if (state.held + n > room) {
        const std::uint32_t keep = std::min(state.held, reservoir_reach_most);
        std::memmove(state.bytes.data(), state.bytes.data() + state.held - keep, keep);
        state.held = keep;
    }
    const std::uint32_t before = state.held;
    if (n != 0) std::memcpy(state.bytes.data() + state.held, area.data(), n);
    state.held += n;
    return before;
}

std::size_t rate_index(const FrameHeader& header) {
    const auto sf = static_cast<std::size_t>(std::min(header.sampling_frequency, 2));
    if (header.version == mpeg1) return sf;
    return (header.version == mpeg2 ? 3 : 6) + sf;
}

struct FrameContext {
    const Layer3Side* side;
    std::size_t rate;
    bool mpeg1;
    bool middle_side;
    bool intensity;
};

// One granule of one channel: its level, reached set when it reaches the
// threshold (the level is then only known to reach it). first_start: where
// the first granule's part 2 of the channel begins (MPEG-1).
float channel_level(MainBits bits, const FrameContext& frame, std::int32_t gr, std::int32_t ch,
                    std::uint64_t end, std::uint64_t first_start, float reach,
                    const Layer3LevelState& state, bool& reached) {
    reached = false;
    GranuleSide g = frame.side->granule[at(gr)][at(ch)];
    if (g.part2_3_length == 0) return 0.0f;
    Scalefactors sf;
    LongScalefactors where{state.bytes.data()};
    const bool laid_out = frame.mpeg1 && !short_blocks(g);
    if (laid_out) {
        bits.position = lay_out_long(where, *frame.side, gr, ch, bits.position, first_start);
    } else {
        CachedBits part2 = cached(bits);
        if (frame.mpeg1) read_mpeg1_short_scalefactors(part2, g, sf);
        else read_lsf_scalefactors(part2, g, frame.intensity && ch == 1, sf);
        bits = uncached(part2);
    }
    const Segments segments = segments_of(g, sf, laid_out ? &where : nullptr, frame.rate, frame.mpeg1);
    const float energy = granule_energy(bits, g, segments, reach, frame.rate, end);
    reached = !(energy < reach);
    return static_cast<float>(layer3_level_factor) * std::sqrt(energy);
}

// first: the places of the first granule's channels (for the second's
// shared scalefactors).
float granule_of(const FrameContext& frame, std::int32_t gr, std::array<GranuleAt, 2> place,
                 const std::array<GranuleAt, 2>& first, const Layer3LevelState& state) {
    const Layer3Side& side = *frame.side;
    std::array<float, 2> level{};
    float reach = frame.middle_side ? state.reach_middle_side : state.reach;
    bool side_reached = false;
    for (std::int32_t ch = 0; ch < side.channels; ++ch) {
        if (frame.middle_side && ch == 1) {
            // the side channel only has to lift the two together to the threshold
            const float rest =
                (static_cast<float>(std::numbers::sqrt2) * state.threshold - level[0]) /
                static_cast<float>(layer3_level_factor);
            reach = rest > 0.0f ? rest * rest : 0.0f;
        }
        const MainBits bits{state.bytes.data(), place[at(ch)].start};
        bool reached = false;
        level[at(ch)] = channel_level(bits, frame, gr, ch, place[at(ch)].end, first[at(ch)].start,
                                      reach, state, reached);
        if (!reached) continue;
        // at least as loud as the threshold whatever the other channel holds
        side_reached = ch == 1;
        break;
    }
    // L and R are (M + S) / sqrt 2 and (M - S) / sqrt 2
    if (frame.middle_side) {
        const float both = (level[0] + level[1]) * static_cast<float>(std::numbers::sqrt2 / 2);
        return side_reached ? std::max(both, state.threshold) : both;
    }
    return std::max(level[0], level[1]);
}

}  // namespace

namespace {

bool loud(float level, const Layer3LevelState& state) {
    return !(level < state.threshold);
}

// The places of granule gr's channels from position on, which moves behind them.
std::array<GranuleAt, 2> places(const Layer3Side& side, std::int32_t gr, std::uint64_t& position) {
    std::array<GranuleAt, 2> place{};
    for (std::int32_t ch = 0; ch < side.channels; ++ch) {
        const auto length = static_cast<std::uint64_t>(side.granule[at(gr)][at(ch)].part2_3_length);
        place[at(ch)] = GranuleAt{position, position + length};
        position += length;
    }
    return place;
}

// Both granules of an MPEG-1 frame, the second first: when it is loud and
// so was the granule before the first, the first one's values are not read
// (both blocks are loud whatever it holds) and it reads as the second.
void second_first(const FrameContext& frame, std::array<std::array<GranuleAt, 2>, 2> place,
                  Layer3LevelState& state, FrameLevels& levels) {
    levels.peak[1] = granule_of(frame, 1, place[1], place[0], state);
    levels.peak[0] =
        loud(levels.peak[1], state) ? levels.peak[1] : granule_of(frame, 0, place[0], place[0], state);
}

FrameLevels main_data_levels(std::span<const std::uint8_t> body, const FrameParams& params,
                             Layer3LevelState& state) {
    const Layer3Side side = read_layer3_side(body, params);
    const FrameHeader& header = *params.header;
    const std::size_t side_bytes = layer3_side_info_size(header.version, side.channels);
    const std::uint32_t before =
        hold(state, body.size() > side_bytes ? body.subspan(side_bytes) : std::span<const std::uint8_t>{});
    if (static_cast<std::uint32_t>(side.main_data_begin) > before) return layer3_levels(params, side);
    std::uint64_t position = std::uint64_t{before - static_cast<std::uint32_t>(side.main_data_begin)} * 8;
    const std::uint64_t held_bits = std::uint64_t{state.held} * 8;
    FrameContext frame{&side, rate_index(header), header.version == mpeg1,
                       side.channels == 2 && header.mode == 1 && (header.mode_extension & 2) != 0,
                       side.channels == 2 && header.mode == 1 && (header.mode_extension & 1) != 0};
    FrameLevels levels;
    levels.blocks = side.granules;
    levels.block_samples = 576;
    if (side.granules == 2 && state.before_taken && state.last_loud) {
        std::array<std::array<GranuleAt, 2>, 2> place{};
        place[0] = places(side, 0, position);
        place[1] = places(side, 1, position);
        if (position > held_bits) return layer3_levels(params, side);  // past the data held
        second_first(frame, place, state, levels);
        return levels;
    }
    std::array<GranuleAt, 2> first{};
    for (std::int32_t gr = 0; gr < side.granules; ++gr) {
        const std::array<GranuleAt, 2> place = places(side, gr, position);
        if (position > held_bits) return layer3_levels(params, side);  // past the data held
        if (gr == 0) first = place;
        levels.peak[at(gr)] = granule_of(frame, gr, place, first, state);
    }
    return levels;
}

}  // namespace

void layer3_levels_hold(std::span<const std::uint8_t> body, const FrameParams& params,
                        Layer3LevelState& state) {
    const std::size_t side_bytes =
        layer3_side_info_size(params.header->version, params.channels == 1 ? 1 : 2);
    hold(state,
         body.size() > side_bytes ? body.subspan(side_bytes) : std::span<const std::uint8_t>{});
    state.last_loud = false;
}

void layer3_levels_copy_reach(const Layer3LevelState& from, Layer3LevelState& to) {
    const std::uint32_t keep = std::min(from.held, reservoir_reach_most);
    std::memcpy(to.bytes.data(), from.bytes.data() + from.held - keep, keep);
    to.held = keep;
    to.reach = from.reach;
    to.reach_middle_side = from.reach_middle_side;
    to.threshold = from.threshold;
    to.last_loud = from.last_loud;
    to.before_taken = from.before_taken;
}

FrameLevels layer3_main_data_levels(std::span<const std::uint8_t> body, const FrameParams& params,
                                    Layer3LevelState& state) {
    const FrameLevels levels = main_data_levels(body, params, state);
    state.last_loud = levels.blocks != 0 && loud(levels.peak[at(levels.blocks - 1)], state);
    return levels;
}

}  // namespace velmo
