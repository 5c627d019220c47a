/*
 * Checks the bit reader that header and body parsing stand on: the syncword search, fields of 0 to
 * 16 bits, the CRC word and the skip to a byte offset. Each test feeds bytes from memory and then
 * looks at the reader's own state as well as the values, because later calls go on from
 * bytes_consumed, bits_left and end_of_stream. Small buffers put refills inside fields and
 * syncwords, where a reader that forgets its position would fail.
 */
#include "stream/bit_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/bit_writer.h"
#include "tests/memory_reader.h"
#include "tests/random_bytes.h"

namespace velmo {
namespace {

using test::BitWriter;
using test::describe;
using test::MemoryReader;

struct SyncCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool found;
    // The count after the search: up to and including the syncword's second byte on a hit, the
    // whole input on a miss. The third byte that an MPEG-2.5 syncword is judged by is looked at
    // but not counted, so Mpeg25Sync, which starts at offset 1, gives 3 and not 4.
    std::uint32_t bytes_consumed;
};

std::vector<SyncCase> sync_cases() {
    return {
        {"EmptyInput", {}, false, 0},
        {"SyncAtStart", {0xFF, 0xF0}, true, 2},
        {"SyncAtOffsetTwo", {0x00, 0x00, 0xFF, 0xFB}, true, 4},
        {"UnalignedOnesIgnored", {0x0F, 0xFF, 0x00}, false, 3},
        {"TrailingFFNeedsNextByte", {0x00, 0x00, 0xFF}, false, 3},
        {"LowNibbleNotEnough", {0xFF, 0xEF, 0xFF}, false, 3},
        {"FirstOfTwoWins", {0x00, 0xFF, 0xFF, 0xFF, 0xF0}, true, 3},
        {"NoSyncInThousandBytes", std::vector<std::uint8_t>(1000, 0x7F), false, 1000},
        // MPEG-2.5: eleven ones, version 00, Layer III, then valid rates
        {"Mpeg25Sync", {0x00, 0xFF, 0xE3, 0x14}, true, 3},
        {"Mpeg25SyncProtected", {0xFF, 0xE2, 0xE8}, true, 2},
        {"Mpeg25NeedsItsThirdByte", {0x00, 0xFF, 0xE2}, false, 3},
        {"Mpeg25FreeFormatIsNone", {0xFF, 0xE2, 0x04, 0x00}, false, 4},
        {"Mpeg25ForbiddenBitrateIsNone", {0xFF, 0xE3, 0xF4, 0x00}, false, 4},
        {"Mpeg25ReservedRateIsNone", {0xFF, 0xE2, 0x1C, 0x00}, false, 4},
        {"Mpeg25LayerTwoIsNone", {0xFF, 0xE4, 0x14, 0x00}, false, 4},
        {"ReservedVersionIsNone", {0xFF, 0xEA, 0x14, 0x00}, false, 4},
        {"Mpeg25BehindAFalseStart", {0xFF, 0xE2, 0xFF, 0xE2, 0x10}, true, 4},
    };
}

TEST(BitReaderTest, FindSyncCases) {
    for (const SyncCase& c : sync_cases()) {
        SCOPED_TRACE(c.name);
        MemoryReader m(c.bytes);
        EXPECT_EQ(find_sync(m.reader), c.found) << describe(m.reader);
        EXPECT_EQ(m.reader.bytes_consumed, c.bytes_consumed);
        EXPECT_EQ(m.reader.end_of_stream, c.found ? 0 : 1);
        if (c.found) {
            // The syncword ends in the middle of its second byte; the low four bits must stay
            // unread, since the header's first fields are in them.
            EXPECT_EQ(m.reader.bits_left, 4);
        }
    }
}

// The third byte of an MPEG-2.5 syncword decides wherever the buffer ends.
TEST(BitReaderTest, Mpeg25SyncAcrossRefills) {
    std::vector<std::uint8_t> bytes(200, 0x00);
    // With 64-byte buffers the false start at 62 has its third byte in the next buffer, and the
    // one at 127 is split after its first byte. Accepting any of them would stop the search long
    // before offset 196.
    for (const std::size_t at : {std::size_t{5}, std::size_t{62}, std::size_t{127}, std::size_t{130}}) {
        bytes[at] = 0xFF;
        bytes[at + 1] = 0xE2;
        bytes[at + 2] = 0xF0;  // forbidden bitrate: not a syncword
    }
    bytes[196] = 0xFF;
    bytes[197] = 0xE3;
    bytes[198] = 0x28;
    for (std::int32_t size : {1, 2, 3, 64, 65, 4096}) {
        SCOPED_TRACE(size);
        MemoryReader m(bytes, size);
        ASSERT_TRUE(find_sync(m.reader)) << describe(m.reader);
        // The real syncword is at 196 and 197. A count of 198 shows that the third byte, fetched
        // to judge it, was not used up even when a refill was needed to see it.
        EXPECT_EQ(m.reader.bytes_consumed, 198u);
        EXPECT_EQ(read_bits(m.reader, 4), 0x3u);
    }
}

// Five bits of byte 0 are still unread when the search starts, and they are dropped. Had byte 0
// taken part, 0xFF 0xFF would match at once and the count would be 2.
TEST(BitReaderTest, SyncSearchDropsPartlyReadByte) {
    MemoryReader m({0xFF, 0xFF, 0xF0});
    EXPECT_EQ(read_bits(m.reader, 3), 0x7u);
    EXPECT_EQ(m.reader.bytes_consumed, 1u);
    ASSERT_TRUE(find_sync(m.reader));
    EXPECT_EQ(m.reader.bytes_consumed, 3u);  // found at offset 1
}

TEST(BitReaderTest, FieldsComeMostSignificantBitFirst) {
    MemoryReader whole({0x12, 0x34});
    EXPECT_EQ(read_bits(whole.reader, 16), 0x1234u);
    EXPECT_EQ(whole.reader.bytes_consumed, 2u);
    EXPECT_EQ(whole.reader.bits_left, 0);

    MemoryReader split({0x12, 0x34});
    EXPECT_EQ(read_bits(split.reader, 4), 0x1u);
    EXPECT_EQ(read_bits(split.reader, 12), 0x234u);
}

TEST(BitReaderTest, ReadPastEndGivesZeroAndCountsWhatWasTaken) {
    MemoryReader m({0xAB});
    // A field cut off by the end gives 0 as a whole, not the eight bits that were there, so 0xAB
    // must not show up as 0xAB0. The real byte still counts as consumed.
    EXPECT_EQ(read_bits(m.reader, 12), 0u);
    EXPECT_EQ(m.reader.end_of_stream, 1);
    EXPECT_EQ(m.reader.bits_left, 0);
    EXPECT_EQ(m.reader.bytes_consumed, 1u);
    EXPECT_EQ(read_bits(m.reader, 1), 0u);
    EXPECT_EQ(m.reader.bytes_consumed, 1u);
}

TEST(BitReaderTest, ZeroWidthReadTouchesNothing) {
    MemoryReader fresh({0xFF});
    EXPECT_EQ(read_bits(fresh.reader, 0), 0u);
    EXPECT_EQ(fresh.reader.bytes_consumed, 0u);
    EXPECT_EQ(fresh.reader.fill, 0);  // no read request made

    MemoryReader exhausted({});
    // This read runs into the end on purpose, to show that a zero-width read afterwards leaves the
    // end flag set.
    read_bits(exhausted.reader, 8);
    ASSERT_EQ(exhausted.reader.end_of_stream, 1);
    EXPECT_EQ(read_bits(exhausted.reader, 0), 0u);
    EXPECT_EQ(exhausted.reader.end_of_stream, 1);
}

TEST(BitReaderTest, InputOfExactlyOneBuffer) {
    MemoryReader m(std::vector<std::uint8_t>(32768, 0x5A));
    for (int i = 0; i < 32768; ++i) ASSERT_EQ(read_bits(m.reader, 8), 0x5Au) << describe(m.reader);
    // A full refill can't tell that nothing follows; only the next read, which gets no bytes,
    // finds out. An end flag raised after the last good byte would make the final field look
    // invalid.
    EXPECT_EQ(m.reader.file_exhausted, 0);  // the one refill was full
    EXPECT_EQ(m.reader.end_of_stream, 0);
    EXPECT_EQ(read_bits(m.reader, 8), 0u);
    EXPECT_EQ(m.reader.file_exhausted, 1);
    EXPECT_EQ(m.reader.end_of_stream, 1);
    EXPECT_EQ(m.reader.bytes_consumed, 32768u);
}

// Random fields through the bit writer and back, over buffers small enough
// that refills fall at every kind of place inside a field.
TEST(BitReaderTest, RandomRoundTripAcrossRefills) {
    // The seed differs from run to run, so it is put in the trace to let a failing run be
    // repeated.
    const unsigned seed = test::fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);  // 32-bit results
    BitWriter writer;
    std::vector<std::pair<std::uint32_t, int>> fields;
    for (int i = 0; i < 5000; ++i) {
        // Widths run from 0 to 16, the last index used in bit_masks. The value is cut to its width
        // because the writer keeps just those low bits and the comparison below needs the same
        // number.
        const int n = static_cast<int>(random() % 17);
        const auto value = static_cast<std::uint32_t>(random()) & bit_masks[static_cast<std::size_t>(n)];
        writer.put(value, n);
        fields.emplace_back(value, n);
    }
    for (std::int32_t buffer_size : {1, 2, 3, 7, 4096}) {
        SCOPED_TRACE(buffer_size);
        MemoryReader m(writer.bytes(), buffer_size);
        std::uint64_t bits = 0;
        for (const auto& [value, n] : fields) {
            ASSERT_EQ(read_bits(m.reader, n), value) << describe(m.reader);
            bits += static_cast<std::uint64_t>(n);
            ASSERT_EQ(test::bit_position(m.reader), bits);
            // A field takes bytes only as it needs them, so less than one whole byte may be left
            // over after each read.
            ASSERT_LE(m.reader.bits_left, 7);
        }
        EXPECT_EQ(m.reader.end_of_stream, 0);
    }
}

TEST(BitReaderTest, CrcWordIsSixteenBits) {
    MemoryReader m({0xBE, 0xEF, 0x01});
    std::int32_t out = 0;
    EXPECT_EQ(read_crc_word(m.reader, out), 0xBEEFu);
    EXPECT_EQ(out, 0xBEEF);
    EXPECT_EQ(m.reader.bytes_consumed, 2u);
}

TEST(BitReaderTest, SkipToOffsetLandsOnTheByteBoundary) {
    MemoryReader m({0x01, 0x02, 0x03, 0xFF, 0xF0});
    read_bits(m.reader, 3);
    // The offset counts from the start of the input, not from the current position, and the five
    // unread bits of byte 0 are discarded. Moving on by three bytes instead would pass the 0xFF at
    // offset 3 and miss the syncword.
    skip_to_offset(m.reader, 3);
    EXPECT_EQ(m.reader.bytes_consumed, 3u);
    EXPECT_EQ(m.reader.bits_left, 0);
    ASSERT_TRUE(find_sync(m.reader));
    EXPECT_EQ(m.reader.bytes_consumed, 5u);

    MemoryReader short_input({0x01, 0x02});
    // An offset behind the end stops at the last byte: the count stays at 2 rather than 10, and
    // the search that follows fails cleanly.
    skip_to_offset(short_input.reader, 10);
    EXPECT_EQ(short_input.reader.end_of_stream, 1);
    EXPECT_EQ(short_input.reader.bytes_consumed, 2u);
    EXPECT_FALSE(find_sync(short_input.reader));
}

}  // namespace
}  // namespace velmo
