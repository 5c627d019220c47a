#pragma once

// Decoding of the Layer III Huffman codes (layer3_huffman_tables.h) from 32
// bits looked at ahead: a table of the next first_bits bits for each code
// table, whose entries are a value pair with its code's length, or the
// place of a second table for the codes longer than first_bits, indexed by
// the bits behind them. Both levels are built at compile time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "stream/layer3_huffman_tables.h"

namespace velmo {

// An entry: a pair (x in bits 0-3, y in bits 4-7, the code's whole length
// in bits 8-12, and in bits 16-20 that length with the sign bits behind it,
// one per value not 0, which is the pair's whole length where no linbits
// come between), or, with link set, a second table (its place from the code
// table's first entry in bits 0-15, its index bits in bits 16-20).
inline constexpr std::uint32_t huffman_link = 0x80000000u;

struct HuffmanCodes {
    const std::uint8_t* hlen;
    const std::uint16_t* hcod;
    std::int32_t size;  // x and y run from 0 to size - 1
};

// The decoding of one of the tables 0 to 31.
struct HuffmanDecoder {
    std::uint32_t offset = 0;      // of its first-level table among huffman_entries
    std::uint8_t first_bits = 0;   // 0: table 0, all pairs zero
    std::uint8_t linbits = 0;
    bool used = true;              // tables 4 and 14 are not
};

namespace huffman_build {

inline constexpr std::int32_t most_first_bits = 8;

// The 15 distinct code tables, in the order 1, 2, 3, 5, ..., 13, 15, 16, 24.
inline constexpr std::array<HuffmanCodes, 15> code_tables{{
    {huffman1_hlen.data(), huffman1_hcod.data(), 2},
    {huffman2_hlen.data(), huffman2_hcod.data(), 3},
    {huffman3_hlen.data(), huffman3_hcod.data(), 3},
    {huffman5_hlen.data(), huffman5_hcod.data(), 4},
    {huffman6_hlen.data(), huffman6_hcod.data(), 4},
    {huffman7_hlen.data(), huffman7_hcod.data(), 6},
    {huffman8_hlen.data(), huffman8_hcod.data(), 6},
    {huffman9_hlen.data(), huffman9_hcod.data(), 6},
    {huffman10_hlen.data(), huffman10_hcod.data(), 8},
    {huffman11_hlen.data(), huffman11_hcod.data(), 8},
    {huffman12_hlen.data(), huffman12_hcod.data(), 8},
    {huffman13_hlen.data(), huffman13_hcod.data(), 16},
    {huffman15_hlen.data(), huffman15_hcod.data(), 16},
    {huffman16_hlen.data(), huffman16_hcod.data(), 16},
    {huffman24_hlen.data(), huffman24_hcod.data(), 16},
}};

// For tables 0 to 31: which of code_tables, -1 for none.
inline constexpr std::array<std::int32_t, 32> code_table_of{
    -1, 0, 1, 2, -1, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, 12,
    13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14};

constexpr std::int32_t first_bits(const HuffmanCodes& codes) {
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < codes.size * codes.size; ++i)
        longest = std::max<std::int32_t>(longest, codes.hlen[i]);
    return std::min(longest, most_first_bits);
}

// The longest code behind each first_bits prefix (0 where none is longer).
constexpr std::array<std::int32_t, 256> longest_behind(const HuffmanCodes& codes) {
    std::array<std::int32_t, 256> longest{};
    const std::int32_t first = first_bits(codes);
    for (std::int32_t i = 0; i < codes.size * codes.size; ++i) {
        const std::int32_t n = codes.hlen[i];
        if (n <= first) continue;
        const auto prefix = static_cast<std::size_t>(codes.hcod[i] >> (n - first));
        longest[prefix] = std::max(longest[prefix], n);
    }
    return longest;
}

constexpr std::size_t entries_of(const HuffmanCodes& codes) {
    const std::int32_t first = first_bits(codes);
    std::size_t count = std::size_t{1} << first;
    for (const std::int32_t n : longest_behind(codes))
        if (n != 0) count += std::size_t{1} << (n - first);
    return count;
}

constexpr std::size_t total_entries() {
    std::size_t total = 0;
    for (const HuffmanCodes& codes : code_tables) total += entries_of(codes);
    return total;
}

constexpr std::uint32_t pair_entry(std::int32_t i, const HuffmanCodes& codes) {
    const std::int32_t x = i / codes.size;
    const std::int32_t y = i % codes.size;
    const std::int32_t signed_length = codes.hlen[i] + (x != 0 ? 1 : 0) + (y != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(x | (y << 4) | (codes.hlen[i] << 8) | (signed_length << 16));
}

// Fills entries from at on with the decoding of codes; returns its size.
template <std::size_t N>
constexpr std::size_t fill(std::array<std::uint32_t, N>& entries, std::size_t at,
                           const HuffmanCodes& codes) {
    const std::int32_t first = first_bits(codes);
    const auto longest = longest_behind(codes);
    std::array<std::size_t, 256> second{};  // a second table's place, from at
    std::size_t next = std::size_t{1} << first;
    for (std::size_t prefix = 0; prefix < (std::size_t{1} << first); ++prefix) {
        if (longest[prefix] == 0) continue;
        const std::int32_t bits = longest[prefix] - first;
        second[prefix] = next;
        entries[at + prefix] = huffman_link | static_cast<std::uint32_t>(next) |
                               (static_cast<std::uint32_t>(bits) << 16);
        next += std::size_t{1} << bits;
    }
    for (std::int32_t i = 0; i < codes.size * codes.size; ++i) {
        const std::int32_t n = codes.hlen[i];
        const std::uint32_t code = codes.hcod[i];
        if (n <= first) {
            const std::size_t from = std::size_t{code} << (first - n);
            for (std::size_t k = 0; k < (std::size_t{1} << (first - n)); ++k)
                entries[at + from + k] = pair_entry(i, codes);
            continue;
        }
        const auto prefix = static_cast<std::size_t>(code >> (n - first));
        const std::int32_t bits = longest[prefix] - first;
        const std::size_t rest = code & ((std::uint32_t{1} << (n - first)) - 1);
        const std::size_t from = second[prefix] + (rest << (bits - (n - first)));
        for (std::size_t k = 0; k < (std::size_t{1} << (bits - (n - first))); ++k)
            entries[at + from + k] = pair_entry(i, codes);
    }
    return next;
}

}  // namespace huffman_build

inline constexpr auto huffman_entries = [] {
    std::array<std::uint32_t, huffman_build::total_entries()> entries{};
    std::size_t at = 0;
    for (const HuffmanCodes& codes : huffman_build::code_tables)
        at += huffman_build::fill(entries, at, codes);
    return entries;
}();

inline constexpr std::array<HuffmanDecoder, 32> huffman_decoders = [] {
    std::array<std::uint32_t, 15> offsets{};
    std::uint32_t at = 0;
    for (std::size_t t = 0; t < 15; ++t) {
        offsets[t] = at;
        at += static_cast<std::uint32_t>(huffman_build::entries_of(huffman_build::code_tables[t]));
    }
    std::array<HuffmanDecoder, 32> decoders{};
    for (std::size_t t = 0; t < 32; ++t) {
        const std::int32_t c = huffman_build::code_table_of[t];
        decoders[t].linbits = huffman_linbits[t];
        decoders[t].used = c >= 0 || t == 0;
        if (c < 0) continue;
        const auto ci = static_cast<std::size_t>(c);
        decoders[t].offset = offsets[ci];
        decoders[t].first_bits =
            static_cast<std::uint8_t>(huffman_build::first_bits(huffman_build::code_tables[ci]));
    }
    return decoders;
}();

// The pair entry (x, y, length) of the code at the top of ahead (the next 32
// bits, the first highest) in a table with first_bits of at least 1.
inline std::uint32_t huffman_pair(const HuffmanDecoder& decoder, std::uint32_t ahead) {
    const std::uint32_t* table = huffman_entries.data() + decoder.offset;
    const std::uint32_t entry = table[ahead >> (32 - decoder.first_bits)];
    if ((entry & huffman_link) == 0) return entry;
    const std::uint32_t bits = (entry >> 16) & 31u;
    return table[(entry & 0xFFFFu) + ((ahead << decoder.first_bits) >> (32 - bits))];
}

// Count1 table A by the next 6 bits: the quadruple's index v * 8 + w * 4 +
// x * 2 + y in bits 0-3 and the code's length in bits 4-6.
inline constexpr std::array<std::uint8_t, 64> count1a_entries = [] {
    std::array<std::uint8_t, 64> entries{};
    for (std::size_t i = 0; i < 16; ++i) {
        const std::int32_t n = count1a_hlen[i];
        const std::size_t from = std::size_t{count1a_hcod[i]} << (6 - n);
        for (std::size_t k = 0; k < (std::size_t{1} << (6 - n)); ++k)
            entries[from + k] = static_cast<std::uint8_t>(i | (static_cast<std::size_t>(n) << 4));
    }
    return entries;
}();

// Both count1 tables by the next 6 bits, with the signs: the quadruple's
// index in bits 0-3 and the code's length with one sign bit per value 1 in
// bits 4-7. Table B codes each quadruple in 4 bits, 15 less its index.
inline constexpr std::array<std::array<std::uint8_t, 64>, 2> count1_steps = [] {
    std::array<std::array<std::uint8_t, 64>, 2> steps{};
    for (std::size_t six = 0; six < 64; ++six) {
        const std::uint32_t a = count1a_entries[six] & 15u;
        const std::uint32_t b = 15u - static_cast<std::uint32_t>(six >> 2);
        const auto ones = [](std::uint32_t index) {
            return ((index >> 3) & 1u) + ((index >> 2) & 1u) + ((index >> 1) & 1u) + (index & 1u);
        };
        steps[0][six] = static_cast<std::uint8_t>(a | (((count1a_entries[six] >> 4) + ones(a)) << 4));
        steps[1][six] = static_cast<std::uint8_t>(b | ((4u + ones(b)) << 4));
    }
    return steps;
}();

// Runs of codes by the next run_bits bits, for the tables whose values are at
// most 3 (1, 2, 3, 5, 6) and for count1: as many whole codes with their sign
// bits as lie in those bits, at most run_most. An entry holds the count in
// bits 0-2, their length in bits 3-6, and then for pairs each one's x * 4 + y
// in 4 bits from bit 8 on, for quadruples how many of their values are 1 in
// bits 8-12. A count of 0: the first code is longer than that.
inline constexpr std::int32_t run_bits = 10;
inline constexpr std::int32_t run_most = 6;

// By table 0 to 31: its place among the run tables, or -1.
inline constexpr std::array<std::int8_t, 32> run_table_of{-1, 0, 1, 2, -1, 3, 4, -1, -1, -1, -1,
                                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

using CodeRuns = std::array<std::uint32_t, 1u << run_bits>;

namespace huffman_build {

// The runs of table t, decoded code by code through its decoder.
constexpr CodeRuns pair_runs_of(std::size_t t) {
    const HuffmanDecoder& decoder = huffman_decoders[t];
    const std::uint32_t* entries = huffman_entries.data() + decoder.offset;
    const std::uint32_t first = decoder.first_bits;
    CodeRuns runs{};
    for (std::uint32_t bits = 0; bits < (1u << run_bits); ++bits) {
        std::uint32_t run = 0;
        std::uint32_t used = 0;
        std::uint32_t count = 0;
        while (count < static_cast<std::uint32_t>(run_most)) {
            // the bits from used on, at the top of 32; zeros behind the run's bits
            const std::uint32_t ahead = (bits << (32 - run_bits)) << used;
            const std::uint32_t entry = entries[ahead >> (32 - first)];
            const std::uint32_t length = (entry >> 16) & 31u;
            if ((entry & huffman_link) != 0 || used + length > static_cast<std::uint32_t>(run_bits)) break;
            run |= ((entry & 3u) << 2 | ((entry >> 4) & 3u)) << (8 + 4 * count);
            used += length;
            ++count;
        }
        runs[bits] = run | count | (used << 3);
    }
    return runs;
}

// One table each (each a constant evaluation of its own, within the
// compilers' step limits).
inline constexpr CodeRuns pair_runs_1 = pair_runs_of(1);
inline constexpr CodeRuns pair_runs_2 = pair_runs_of(2);
inline constexpr CodeRuns pair_runs_3 = pair_runs_of(3);
inline constexpr CodeRuns pair_runs_5 = pair_runs_of(5);
inline constexpr CodeRuns pair_runs_6 = pair_runs_of(6);

}  // namespace huffman_build

// The runs of tables 1, 2, 3, 5 and 6, by their place among the run tables.
inline constexpr std::array<CodeRuns, 5> pair_runs{
    huffman_build::pair_runs_1, huffman_build::pair_runs_2, huffman_build::pair_runs_3,
    huffman_build::pair_runs_5, huffman_build::pair_runs_6};

inline constexpr auto quadruple_runs = [] {
    std::array<std::array<std::uint32_t, 1u << run_bits>, 2> runs{};
    for (std::size_t t = 0; t < 2; ++t) {
        for (std::uint32_t bits = 0; bits < (1u << run_bits); ++bits) {
            std::uint32_t used = 0;
            std::uint32_t count = 0;
            std::uint32_t ones = 0;
            while (count < static_cast<std::uint32_t>(run_most)) {
                const std::uint32_t ahead = (bits << (32 - run_bits)) << used;
                const std::uint8_t step = count1_steps[t][ahead >> 26];
                const std::uint32_t length = step >> 4u;
                if (used + length > static_cast<std::uint32_t>(run_bits)) break;
                const std::uint32_t index = step & 15u;
                ones += ((index >> 3) & 1u) + ((index >> 2) & 1u) + ((index >> 1) & 1u) + (index & 1u);
                used += length;
                ++count;
            }
            runs[t][bits] = count | (used << 3) | (ones << 8);
        }
    }
    return runs;
}();

}  // namespace velmo
