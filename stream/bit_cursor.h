#pragma once

// The fast path of the header decode and the body walks: a cursor over the
// reader's buffer that keeps up to 63 unread bits in a 64-bit cache and loads
// 8 bytes at a time. It is opened on a reader, used for a stretch of reads
// whose bytes are all in the buffer (the caller has checked that once with
// top_up), and closed, which writes the position back into the reader.
// Between open and close the reader itself is not used.
//
// Because the stretch lies wholly inside the input, nothing in it can meet
// the end of the stream, and what close leaves in the reader is exactly what
// the same reads through read_bits would: the reads took bits up to stream
// bit position P; then bytes_consumed is P / 8 rounded up and bits_left the
// unread rest of the last byte.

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

// The reader stands between calls: its unread bits are the low bits_left of
// accumulator (bits_left 0..7), the bytes from read_pos on follow.
inline BitCursor cursor_open(const BitReader& reader) {
    const std::uint64_t last_byte = reader.accumulator & 0xFFu;
    const auto consumed = static_cast<std::uint32_t>(8 - reader.bits_left);  // 1..8
    return BitCursor{reader.buffer + reader.read_pos, (last_byte << 56) << consumed,
                     reader.bits_left};
}

inline void cursor_close(BitReader& reader, const BitCursor& cursor) {
    const auto read_pos = static_cast<std::int32_t>(cursor.next - reader.buffer) - (cursor.count >> 3);
    reader.bytes_consumed += static_cast<std::uint32_t>(read_pos - reader.read_pos);
    reader.read_pos = read_pos;
    reader.bits_left = cursor.count & 7;
    const auto top = static_cast<std::uint32_t>(cursor.cache >> 56);
    reader.accumulator = top >> static_cast<std::uint32_t>(8 - reader.bits_left);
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

// n in 1..count; the wide form, up to 56 bits.
inline std::uint64_t cursor_take_wide(BitCursor& cursor, std::int32_t n) {
    const std::uint64_t value = cursor.cache >> (64 - n);
    cursor.cache <<= n;
    cursor.count -= n;
    return value;
}

// n in 1..16: refills when fewer than n bits are cached.
inline std::uint32_t cursor_read(BitCursor& cursor, std::int32_t n) {
    if (cursor.count < n) cursor_refill(cursor);
    return cursor_take(cursor, n);
}

}  // namespace velmo
