// The decoding tables built from the Layer III Huffman code tables: every
// code of every table, followed by any bits, decodes to its own pair and
// length; the runs of codes decode as the codes one by one do.

#include "stream/layer3_huffman.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace velmo::test {
namespace {

// Holds the Huffman lookup tables against the code lists they are built from. The first two tests
// put one code at the top of a table's index bits and take the entry apart field by field. The
// last two draw random codes, which append packs from the top of a 64-bit word, and compare a run
// table's entry with the count and length that expected works out code by code. The generators
// have fixed seeds, so a failing trial comes back under the same number.
TEST(Layer3Huffman, EveryCodeDecodesToItsPair) {
    for (std::size_t t = 1; t < 32; ++t) {
        const HuffmanDecoder& decoder = huffman_decoders[t];
        const std::int32_t c = huffman_build::code_table_of[t];
        // A negative index marks a table number that has no codes; its decoder must then be
        // flagged as unused.
        if (c < 0) {
            EXPECT_FALSE(decoder.used) << "table " << t;
            continue;
        }
        const HuffmanCodes& codes = huffman_build::code_tables[static_cast<std::size_t>(c)];
        for (std::int32_t i = 0; i < codes.size * codes.size; ++i) {
            const std::int32_t n = codes.hlen[i];
            // the code at the top, then ones and then zeros behind it
            for (const std::uint32_t behind : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
                // hcod is right-aligned, so it moves up to bit 31 and the filler takes the rest:
                // the 3-bit code 101 over zeros gives 0xA0000000. A length of 0 would shift by 32,
                // which is undefined, so each code needs at least one bit.
                const std::uint32_t ahead =
                    (std::uint32_t{codes.hcod[i]} << (32 - n)) | (behind >> n);
                const std::uint32_t entry = huffman_pair(decoder, ahead);
                // The code list runs row by row, i = x * size + y; with size 4, i = 6 is x = 1 and
                // y = 2. The entry holds x in bits 0 to 3, y from bit 4, the code length from bit
                // 8, and the length with signs from bit 16.
                EXPECT_EQ(entry & 15u, static_cast<std::uint32_t>(i / codes.size)) << t << ' ' << i;
                EXPECT_EQ((entry >> 4) & 15u, static_cast<std::uint32_t>(i % codes.size)) << t << ' ' << i;
                EXPECT_EQ((entry >> 8) & 31u, static_cast<std::uint32_t>(n)) << t << ' ' << i;
                // A sign bit follows only for a value that is not zero, so the pair (0, 0) adds
                // none and (1, 2) adds two.
                const std::uint32_t signs = (i / codes.size != 0 ? 1u : 0u) + (i % codes.size != 0 ? 1u : 0u);
                EXPECT_EQ((entry >> 16) & 31u, static_cast<std::uint32_t>(n) + signs) << t << ' ' << i;
            }
        }
    }
}

TEST(Layer3Huffman, Count1TableADecodesEveryQuadruple) {
    for (std::size_t i = 0; i < 16; ++i) {
        const std::int32_t n = count1a_hlen[i];
        // The table is indexed by six bits, so a 4-bit code moves up by two, with zeros behind it.
        const std::uint32_t six = std::uint32_t{count1a_hcod[i]} << (6 - n);
        EXPECT_EQ(count1a_entries[six] & 15u, i);
        EXPECT_EQ(count1a_entries[six] >> 4, n);
    }
}

// Codes drawn at random, each with its sign bits (random too), one after
// the other from the top of 64 bits.
struct CodeRun {
    std::uint64_t bits = 0;
    std::int32_t used = 0;
    std::vector<std::uint32_t> values;   // x * 4 + y, or a quadruple's index
    std::vector<std::int32_t> lengths;   // with the signs
};

void append(CodeRun& run, std::uint32_t code, std::int32_t length, std::int32_t signs,
            std::uint32_t value, std::mt19937& random) {
    const std::int32_t total = length + signs;
    // With no signs the mask is 0 and nothing is added; with two it is 3.
    const std::uint64_t sign_bits = random() & ((1u << signs) - 1u);
    const std::uint64_t field = (std::uint64_t{code} << signs) | sign_bits;
    // With 5 bits used and a total of 4 the shift is 55, so the field lands in bits 58 to 55. The
    // shift must not go negative: callers append only while used is below 40, which leaves room
    // for 25 bits.
    run.bits |= field << (64 - run.used - total);
    run.used += total;
    run.values.push_back(value);
    run.lengths.push_back(total);
}

// What a run entry says for run: as many whole codes as lie in the first
// run_bits bits, at most run_most, and their length.
struct Expected {
    std::uint32_t count = 0;
    std::uint32_t length = 0;
};

Expected expected(const CodeRun& run) {
    Expected e;
    // Counting stops at the first code that does not fit whole, even if a later one would. If
    // run_bits were 10, lengths 3, 4 and 6 would give count 2 and length 7.
    while (e.count < static_cast<std::uint32_t>(run_most) && e.count < run.lengths.size() &&
           e.length + static_cast<std::uint32_t>(run.lengths[e.count]) <= static_cast<std::uint32_t>(run_bits)) {
        e.length += static_cast<std::uint32_t>(run.lengths[e.count]);
        ++e.count;
    }
    return e;
}

TEST(Layer3Huffman, PairRunsDecodeAsTheCodesOneByOne) {
    std::mt19937 random(23);
    for (std::size_t t = 1; t < 32; ++t) {
        const std::int32_t runs = run_table_of[t];
        if (runs < 0) continue;
        const HuffmanCodes& codes =
            huffman_build::code_tables[static_cast<std::size_t>(huffman_build::code_table_of[t])];
        // Values of at most 3 let a pair fit four bits as x * 4 + y, for instance 11 for (2, 3).
        ASSERT_LE(codes.size, 4) << t;
        for (std::int32_t trial = 0; trial < 2000; ++trial) {
            CodeRun run;
            while (run.used < 40) {
                const auto i = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(codes.size * codes.size));
                const std::int32_t x = i / codes.size;
                const std::int32_t y = i % codes.size;
                append(run, codes.hcod[i], codes.hlen[i], (x != 0 ? 1 : 0) + (y != 0 ? 1 : 0),
                       static_cast<std::uint32_t>(x * 4 + y), random);
            }
            const std::uint32_t entry = pair_runs[static_cast<std::size_t>(runs)][run.bits >> (64 - run_bits)];
            const Expected e = expected(run);
            // The count sits in the low three bits, the total length in the four above, and pair k
            // in four bits from bit 8 + 4 * k.
            ASSERT_EQ(entry & 7u, e.count) << t << ' ' << trial;
            ASSERT_EQ((entry >> 3) & 15u, e.length) << t << ' ' << trial;
            for (std::uint32_t k = 0; k < e.count; ++k)
                ASSERT_EQ((entry >> (8 + 4 * k)) & 15u, run.values[k]) << t << ' ' << trial << ' ' << k;
        }
    }
}

TEST(Layer3Huffman, QuadrupleRunsDecodeAsTheCodesOneByOne) {
    std::mt19937 random(7);
    for (std::size_t table_b = 0; table_b < 2; ++table_b) {
        for (std::int32_t trial = 0; trial < 4000; ++trial) {
            CodeRun run;
            std::vector<std::uint32_t> ones;
            while (run.used < 40) {
                const std::uint32_t index = random() % 16u;
                // Each set bit of the index is a value that is not zero and so brings one sign
                // bit.
                const auto one_count = static_cast<std::int32_t>(std::popcount(index));
                if (table_b != 0) {
                    // Table B's codes are all four bits long, the index inverted: index 5 is sent
                    // as 1010.
                    append(run, 15u - index, 4, one_count, index, random);
                } else {
                    append(run, count1a_hcod[index], count1a_hlen[index], one_count, index, random);
                }
                ones.push_back(static_cast<std::uint32_t>(one_count));
            }
            const std::uint32_t entry = quadruple_runs[table_b][run.bits >> (64 - run_bits)];
            const Expected e = expected(run);
            std::uint32_t all_ones = 0;
            for (std::uint32_t k = 0; k < e.count; ++k) all_ones += ones[k];
            ASSERT_EQ(entry & 7u, e.count) << table_b << ' ' << trial;
            ASSERT_EQ((entry >> 3) & 15u, e.length) << table_b << ' ' << trial;
            // Above bit 8 a quadruple entry holds the number of ones in the whole run, not the
            // quadruples themselves.
            ASSERT_EQ(entry >> 8, all_ones) << table_b << ' ' << trial;
        }
    }
}

}  // namespace
}  // namespace velmo::test
