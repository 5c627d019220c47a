#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace velmo {

// A buffered reader over the input that hands out fields of 0 to 16 bits,
// most significant bit first.
//
// Invariant between calls: 0 <= bits_left <= 7 (4 right after a syncword);
// the unread bits are the low bits_left bits of accumulator, the oldest
// highest. bytes_consumed is always the stream offset of the next byte to be
// taken, because nothing else moves the file position while the reader is in
// use.
struct BitReader {
    std::FILE* file = nullptr;
    std::uint8_t* buffer = nullptr;
    std::int32_t buffer_size = 0;
    std::int32_t fill = 0;
    std::int32_t read_pos = 0;
    std::uint32_t accumulator = 0;
    std::int32_t bits_left = 0;
    std::uint32_t bytes_consumed = 0;
    std::int32_t file_exhausted = 0;
    std::int32_t end_of_stream = 0;
};

// Entry n is 2^n - 1, for n in 0..16.
inline constexpr std::array<std::uint16_t, 17> bit_masks = [] {
    std::array<std::uint16_t, 17> masks{};
    for (unsigned n = 0; n < masks.size(); ++n) {
        masks[n] = static_cast<std::uint16_t>((1u << n) - 1u);
    }
    return masks;
}();

// A zero-filled block of size bytes; on exhaustion prints the out-of-memory
// line and exits with status 1.
void* alloc_or_die(std::int32_t size);

// Opens path ("rb") and sets the reader up on it; on failure prints the open
// message and exits with status 1. Nothing is read yet.
void bit_reader_open(BitReader& reader, const char* path, std::int32_t buffer_size);

// Sets the reader up on a stream that is already open (a file, or memory
// through fmemopen); the reader owns it from now on.
void bit_reader_attach(BitReader& reader, std::FILE* file, std::int32_t buffer_size);

// Closes the file and releases the buffer. False when closing the file failed.
bool bit_reader_close(BitReader& reader);

// Makes sure the buffer holds a byte at read_pos: refills it while it is used
// up and the file is not exhausted. False when no byte is left.
bool refill(BitReader& reader);

// n in 0..16: the next n bits. Returns 0, sets end_of_stream and leaves
// bits_left at 0 once the input is used up; n = 0 never touches the input.
inline std::uint32_t read_bits(BitReader& reader, std::int32_t n) {
    while (reader.bits_left < n) {
        if (reader.read_pos >= reader.fill && !refill(reader)) {
            // bytes shifted in during this call stay counted; their bits are dropped
            reader.end_of_stream = 1;
            reader.bits_left = 0;
            return 0;
        }
        reader.accumulator = (reader.accumulator << 8) | reader.buffer[reader.read_pos++];
        reader.bits_left += 8;
        ++reader.bytes_consumed;
    }
    reader.bits_left -= n;
    return (reader.accumulator >> reader.bits_left) & bit_masks[static_cast<std::size_t>(n)];
}

// Drops the rest of a partly read byte and searches, byte by byte, for the
// next byte-aligned syncword (0xFF, then a byte whose upper four bits are all
// ones). On success the reader stands right behind its 12 bits (bits_left 4,
// bytes_consumed = the syncword's offset + 2). False when the input ended
// first; bytes_consumed is then the input's length.
bool find_sync(BitReader& reader);

// Reads the 16-bit crc_check word of a protected frame into out and returns
// it. The word is never checked.
std::uint32_t read_crc_word(BitReader& reader, std::int32_t& out);

// Moves the reader to the byte boundary at stream offset target, which must
// not lie behind bytes_consumed: drops the rest of a partly read byte and
// takes the bytes up to target unread. Input that ends first sets
// end_of_stream, with bytes_consumed the input's length.
void skip_to_offset(BitReader& reader, std::uint32_t target);

}  // namespace velmo
