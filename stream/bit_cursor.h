#pragma once

// The fast paths of the body walks, meant to be inlined into their loops.
// They work where the buffer holds every bit they take, which the walks make
// sure of once per frame with top_up, so that nothing in them can meet the
// end of the input; what they leave in the reader is exactly what the same
// reads through read_bits would: when the reads took the bits up to stream
// bit position P, bytes_consumed is P / 8 rounded up and bits_left the
// unread rest of the last byte.
//
// Positions are counted in bits from buffer[0]. Two ways of taking bits:
// - bits_at loads the 64 bits from any position in the buffer (8 bytes at
//   once, up to reader_padding_bytes behind fill);
// - a BitCursor keeps up to 63 unread bits in a 64-bit cache and loads
//   8 bytes whenever it runs short, for a run of small fields.
// reader_seek writes a position back into the reader.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "stream/bit_reader.h"

namespace velmo {

struct BitCursor {
    const std::uint8_t* next;  // the first byte not yet loaded into cache
    std::uint64_t cache;       // the unread bits at the top, the oldest highest; zeros or
                               // the bits of *next and beyond below them
    std::int32_t count;        // unread bits in cache, 0..63
};

inline std::uint64_t load_big_endian64(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

// Afterwards count is 56 or more. Loads 8 bytes at next.
inline void cursor_refill(BitCursor& cursor) {
    cursor.cache |= load_big_endian64(cursor.next) >> cursor.count;
    cursor.next += (63 - cursor.count) >> 3;
    cursor.count |= 56;
}

// n in 1..count.
inline std::uint32_t cursor_take(BitCursor& cursor, std::int32_t n) {
    const auto value = static_cast<std::uint32_t>(cursor.cache >> (64 - n));
    cursor.cache <<= n;
    cursor.count -= n;
    return value;
}

// The cursor's place as a bit position counted from buffer[0] of reader.
inline std::uint64_t cursor_position(const BitReader& reader, const BitCursor& cursor) {
    return static_cast<std::uint64_t>(cursor.next - reader.buffer) * 8 -
           static_cast<std::uint64_t>(cursor.count);
}

// Moves the cursor to a bit position counted from buffer[0] of reader, in
// the buffer; afterwards count is 49 or more.
inline void cursor_seek(BitCursor& cursor, const BitReader& reader, std::uint64_t position) {
    cursor.next = reader.buffer + (position >> 3);
    cursor.cache = 0;
    cursor.count = 0;
    cursor_refill(cursor);
    const auto drop = static_cast<std::int32_t>(position & 7);
    cursor.cache <<= drop;
    cursor.count -= drop;
}

// The reader's place as a bit position counted from buffer[0]: its unread
// bits begin in buffer[read_pos - 1] when bits_left is not 0.
inline std::uint64_t reader_position(const BitReader& reader) {
    return std::uint64_t{8} * static_cast<std::uint64_t>(reader.read_pos) -
           static_cast<std::uint64_t>(reader.bits_left);
}

// The 64 bits from a bit position counted from buffer[0] of reader, the
// first highest; the low (position % 8) bits are zeros. The position lies in
// the buffer, at most 8 * fill.
inline std::uint64_t bits_at(const BitReader& reader, std::uint64_t position) {
    return load_big_endian64(reader.buffer + (position >> 3)) << (position & 7);
}

// In each lane of lane bits of a 64-bit word, the low width bits set.
constexpr std::uint64_t lane_mask(unsigned lane, unsigned width) {
    std::uint64_t mask = 0;
    for (unsigned at = 0; at < 64; at += lane)
        mask |= ((std::uint64_t{1} << width) - 1) << at;
    return mask;
}

// One step of spread_fields: in each lane of 2 * half bits, of the 2 * width
// bits at its bottom the upper width move up by half - width, to the bottom
// of the upper half of the lane.
constexpr std::uint64_t split_lanes(std::uint64_t bits, unsigned half, unsigned width) {
    const std::uint64_t low = lane_mask(2 * half, width);
    // a move of at least width bits clears the bits kept: one mask serves
    if (half >= 2 * width) return (bits | (bits << (half - width))) & lane_mask(half, width);
    return (bits & low) | ((bits & (low << width)) << (half - width));
}

// Eight fields of W bits (2 to 8) from the top of bits, the first highest,
// one to a byte: the first in the low byte, as they lie in memory when the
// word is stored. Halves, quarters and eighths of the 8W bits move into
// lanes of 32, 16 and 8 bits, then the bytes turn round.
template <unsigned W>
constexpr std::uint64_t spread_fields(std::uint64_t bits) {
    static_assert(W >= 2 && W <= 8);
    std::uint64_t fields = bits >> (64 - 8 * W);
    fields = split_lanes(fields, 32, 4 * W);
    fields = split_lanes(fields, 16, 2 * W);
    fields = split_lanes(fields, 8, W);
    return __builtin_bswap64(fields);
}

static_assert(spread_fields<6>(0x123456789ABC0000) == 0x3C2A091E16112304);
static_assert(spread_fields<3>(0x1234560000000000) == 0x0602010203040400);
static_assert(spread_fields<4>(0x1234567800000000) == 0x0807060504030201);
static_assert(spread_fields<2>(0x1234000000000000) == 0x0001030002000100);

inline void store_bytes(std::uint8_t* to, std::uint64_t bytes) {
    if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
    std::memcpy(to, &bytes, sizeof bytes);
}

inline std::uint64_t load_bytes(const std::uint8_t* from) {
    std::uint64_t bytes;
    std::memcpy(&bytes, from, sizeof bytes);
    if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
    return bytes;
}

// -- allocation fields, eight rows at a time -------------------------------------

using AllocationRows = std::array<std::array<std::uint8_t, 32>, 2>;  // [ch][sb]

// Eight rows' allocations of one channel, one to a byte, from row sb on;
// rows past 31 are dropped.
inline void put_rows(std::array<std::uint8_t, 32>& channel, std::int32_t sb, std::uint64_t rows) {
    if (sb <= 24) {
        store_bytes(channel.data() + sb, rows);
        return;
    }
    for (std::int32_t row = sb; row < 32; ++row, rows >>= 8) {
        channel[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(rows);
    }
}

// Rows from to to - 1 below the bound, whose fields are N bits wide: two
// fields per row, channel 0 then 1, taken eight (of 4 bits: seven) rows at a
// time. A last group of fewer rows stores bytes past to, which the next run
// overwrites, or which lie past the last row of the frame.
template <unsigned N>
[[gnu::always_inline]] inline void allocation_pairs(const BitReader& reader,
                                                    std::uint64_t& position,
                                                    AllocationRows& allocation, std::int32_t from,
                                                    std::int32_t to) {
    constexpr std::int32_t rows = N == 4 ? 7 : 8;  // 57 bits at a time
    for (std::int32_t sb = from; sb < to; sb += rows) {
        const std::uint64_t pairs = spread_fields<2 * N>(bits_at(reader, position));
        put_rows(allocation[0], sb, (pairs >> N) & lane_mask(8, N));
        put_rows(allocation[1], sb, pairs & lane_mask(8, N));
        position += 2 * N * static_cast<std::uint64_t>(std::min(rows, to - sb));
    }
}

// Rows from to to - 1 at and above the bound (all rows with one channel):
// one field per row, stored for both channels when there are two.
template <unsigned N>
[[gnu::always_inline]] inline void allocation_singles(const BitReader& reader,
                                                      std::uint64_t& position,
                                                      AllocationRows& allocation, std::int32_t from,
                                                      std::int32_t to, bool two_channels) {
    for (std::int32_t sb = from; sb < to; sb += 8) {
        const std::uint64_t fields = spread_fields<N>(bits_at(reader, position));
        put_rows(allocation[0], sb, fields);
        if (two_channels) put_rows(allocation[1], sb, fields);
        position += N * static_cast<std::uint64_t>(std::min(8, to - sb));
    }
}

// Moves the reader to a bit position counted from buffer[0], not behind its
// place and not past fill: the state the reads of the bits up to there
// would leave.
inline void reader_seek(BitReader& reader, std::uint64_t position) {
    const auto read_pos = static_cast<std::int32_t>((position + 7) >> 3);
    if (read_pos != reader.read_pos) {
        reader.bytes_consumed += static_cast<std::uint32_t>(read_pos - reader.read_pos);
        reader.read_pos = read_pos;
        reader.accumulator = reader.buffer[read_pos - 1];  // holds the unread bits
    }
    reader.bits_left = static_cast<std::int32_t>(
        std::uint64_t{8} * static_cast<std::uint64_t>(read_pos) - position);
}

}  // namespace velmo
