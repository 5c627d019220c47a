// The decoding tables built from the Layer III Huffman code tables: every
// code of every table, followed by any bits, decodes to its own pair and
// length.

#include "stream/layer3_huffman.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmo::test {
namespace {

TEST(Layer3Huffman, EveryCodeDecodesToItsPair) {
    for (std::size_t t = 1; t < 32; ++t) {
        const HuffmanDecoder& decoder = huffman_decoders[t];
        const std::int32_t c = huffman_build::code_table_of[t];
        if (c < 0) {
            EXPECT_FALSE(decoder.used) << "table " << t;
            continue;
        }
        const HuffmanCodes& codes = huffman_build::code_tables[static_cast<std::size_t>(c)];
        for (std::int32_t i = 0; i < codes.size * codes.size; ++i) {
            const std::int32_t n = codes.hlen[i];
            // the code at the top, then ones and then zeros behind it
            for (const std::uint32_t behind : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
                const std::uint32_t ahead =
                    (std::uint32_t{codes.hcod[i]} << (32 - n)) | (behind >> n);
                const std::uint32_t entry = huffman_pair(decoder, ahead);
                EXPECT_EQ(entry & 15u, static_cast<std::uint32_t>(i / codes.size)) << t << ' ' << i;
                EXPECT_EQ((entry >> 4) & 15u, static_cast<std::uint32_t>(i % codes.size)) << t << ' ' << i;
                EXPECT_EQ((entry >> 8) & 31u, static_cast<std::uint32_t>(n)) << t << ' ' << i;
            }
        }
    }
}

TEST(Layer3Huffman, Count1TableADecodesEveryQuadruple) {
    for (std::size_t i = 0; i < 16; ++i) {
        const std::int32_t n = count1a_hlen[i];
        const std::uint32_t six = std::uint32_t{count1a_hcod[i]} << (6 - n);
        EXPECT_EQ(count1a_entries[six] & 15u, i);
        EXPECT_EQ(count1a_entries[six] >> 4, n);
    }
}

}  // namespace
}  // namespace velmo::test
