#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace velmo {

struct ReadAhead;
struct BitReader;

// A reader's input_end when the stream runs to the end of its source.
inline constexpr std::uint64_t no_input_end = ~std::uint64_t{0};

// Where a reader's bytes come from. next_block gives the reader its next
// bytes where it would make its next read request: buffer[from] to
// buffer[fill - 1] (from in 0..read_pos; at most reader_window_bytes + 1
// bytes: the unread ones and the last byte taken) are kept in front of them,
// read_pos moves down by from, fill grows by what was delivered, and
// file_exhausted is set when a request delivered fewer than buffer_size
// bytes (read_failed too when a read failed). The reader's own source makes
// one read request of buffer_size bytes on its file; a thread that reads
// ahead hands over a block it has read; other sources read at an offset.
// A source with an end (reading ahead) is ended by it before the reader
// closes.
struct ReaderSource {
    void (*next_block)(BitReader& reader, std::int32_t from) = nullptr;
    void* context = nullptr;
    void (*end)(BitReader& reader) = nullptr;
};

// A buffered reader over the input that hands out fields of 0 to 16 bits,
// most significant bit first.
//
// Invariant between calls: 0 <= bits_left <= 7 (4 right after a syncword);
// the unread bits are the low bits_left bits of accumulator, the oldest
// highest, then the bytes buffer[read_pos] to buffer[fill - 1], then the rest
// of the file. bytes_consumed is always the stream offset of buffer[read_pos],
// the next byte to be taken, because nothing else moves the file position
// while the reader is in use. Whenever bits_left is not 0, buffer[read_pos -
// 1] is the last byte taken, and its low bits_left bits are the unread ones.
// end_of_stream implies bits_left 0 and read_pos == fill with the file
// exhausted.
//
// Every observable value (each field read, bytes_consumed, bits_left,
// end_of_stream after every call) is what a reader that takes one byte at a
// time and one field per call gives; how many bytes are taken at once, and
// when the buffer is refilled, is the fast paths' business.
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
    ReaderSource source{};            // where the next bytes come from
    ReadAhead* read_ahead = nullptr;  // set while a thread reads the file ahead
    std::int32_t read_failed = 0;     // a read of the source failed
    int read_error = 0;               // its errno, where one is known
    // the stream ends here, whatever the source holds behind it (the tags
    // behind the audio): no byte from this offset on is handed out
    std::uint64_t input_end = no_input_end;
};

// Entry n is 2^n - 1, for n in 0..16.
inline constexpr std::array<std::uint16_t, 17> bit_masks = [] {
    std::array<std::uint16_t, 17> masks{};
    for (unsigned n = 0; n < masks.size(); ++n) {
        masks[n] = static_cast<std::uint16_t>((1u << n) - 1u);
    }
    return masks;
}();

// The buffer size of the readers over the input.
inline constexpr std::int32_t input_buffer_size = 32768;

// Sets the reader up on a stream that is already open (a file, or memory
// through fmemopen); the reader owns it from now on. False when no memory
// could be had for the buffer (the reader then holds none; closing it is
// still right).
bool bit_reader_attach(BitReader& reader, std::FILE* file, std::int32_t buffer_size);

// Sets the reader up on a source of its own, without a file, from stream
// offset offset on: bytes_consumed starts there. False as for
// bit_reader_attach.
bool bit_reader_attach_source(BitReader& reader, ReaderSource source, std::int32_t buffer_size,
                              std::uint32_t offset);

// Sets a reader on a source of its own back to where
// bit_reader_attach_source left it, at stream offset offset, keeping its
// buffer and source (whose position the caller moves there).
void bit_reader_restart(BitReader& reader, std::uint32_t offset);

// The reader's own source: one read request of buffer_size bytes on its file.
void request_from_file(BitReader& reader, std::int32_t from);

// Closes the file and releases the buffer, ending any reading ahead first.
// False when closing the file failed.
bool bit_reader_close(BitReader& reader);

// True when a read of the input failed, as opposed to the input ending.
bool bit_reader_failed(const BitReader& reader);

// Makes sure the buffer holds a byte at read_pos: takes the source's next
// bytes while it is used up and the file is not exhausted. False when no
// byte is left.
bool refill(BitReader& reader);

// The part of read_bits that takes bytes one at a time: used near the end of
// the buffer, where the fast path below cannot look two bytes ahead.
std::uint32_t read_bits_slow(BitReader& reader, std::int32_t n);

// n in 0..16: the next n bits. Returns 0, sets end_of_stream and leaves
// bits_left at 0 once the input is used up; n = 0 never touches the input.
// A read takes the bytes it needs at once (at most two), with the same
// result as taking them one by one: the same accumulator, counters and
// refills.
inline std::uint32_t read_bits(BitReader& reader, std::int32_t n) {
    if (reader.bits_left >= n) {
        reader.bits_left -= n;
        return (reader.accumulator >> reader.bits_left) & bit_masks[static_cast<std::size_t>(n)];
    }
    if (reader.fill - reader.read_pos < 2) return read_bits_slow(reader, n);
    const std::int32_t bytes = (n - reader.bits_left + 7) >> 3;  // 1 or 2
    const std::uint8_t* next = reader.buffer + reader.read_pos;
    const std::uint32_t two = (std::uint32_t{next[0]} << 8) | next[1];
    const auto shift = static_cast<std::uint32_t>(8 * bytes);
    reader.accumulator = (reader.accumulator << shift) | (two >> (16 - shift));
    reader.read_pos += bytes;
    reader.bytes_consumed += static_cast<std::uint32_t>(bytes);
    reader.bits_left += 8 * bytes - n;
    return (reader.accumulator >> reader.bits_left) & bit_masks[static_cast<std::size_t>(n)];
}

// The fast paths of the header decode and the body walks look at up to
// reader_window_bytes bytes ahead of read_pos in one go, and load 8 bytes at
// a time, up to reader_padding_bytes behind fill. The buffer is that much
// longer than buffer_size; what lies behind fill is never handed out.
inline constexpr std::int32_t reader_window_bytes = 4608;
inline constexpr std::int32_t reader_padding_bytes = 16;

// wanted in 0..reader_window_bytes. True when at least wanted bytes lie
// between read_pos and fill. When fewer do and the file is not exhausted,
// takes the source's next bytes, with the unread ones kept in front, until
// wanted bytes are there or the file is exhausted. The last byte taken
// stays in front of the unread ones. Nothing observable changes: the unread
// bits, bytes_consumed, bits_left and end_of_stream stay as they are.
bool top_up_buffer(BitReader& reader, std::int32_t wanted);
inline bool top_up(BitReader& reader, std::int32_t wanted) {
    return reader.fill - reader.read_pos >= wanted || top_up_buffer(reader, wanted);
}

// The search of find_sync past its first window, and the skip of
// skip_to_offset past the buffer.
bool find_sync_search(BitReader& reader);
void skip_to_offset_through(BitReader& reader, std::uint32_t target);

// The byte behind the first two of an MPEG-2.5 syncword: it makes one only
// with a bitrate_index of 1 to 14 and a sampling_frequency of 0 to 2.
inline bool mpeg25_rates_valid(std::uint8_t third) {
    const unsigned bitrate_index = third >> 4u;
    const unsigned sampling_frequency = (third >> 2u) & 3u;
    return bitrate_index >= 1 && bitrate_index <= 14 && sampling_frequency <= 2;
}

// Drops the rest of a partly read byte and searches, at successive byte
// offsets, for the next byte-aligned syncword: 0xFF, then a byte whose upper
// four bits are all ones; or, for MPEG-2.5, 0xFF, then 0xE2 or 0xE3 (eleven
// ones, version 00, Layer III), then a byte with valid rates (input that ends
// before that byte has no syncword there). On success the reader stands
// right behind its 12 bits, whichever kind it is (bits_left 4, bytes_consumed
// = the syncword's offset + 2). False when the input ended first;
// bytes_consumed is then the input's length.
inline bool find_sync(BitReader& reader) {
    reader.bits_left = 0;  // the search starts on the byte boundary bytes_consumed
    const std::uint8_t* at = reader.buffer + reader.read_pos;
    if (reader.fill - reader.read_pos >= 2 && at[0] == 0xFF && (at[1] & 0xF0) == 0xF0) {
        reader.read_pos += 2;
        reader.bytes_consumed += 2;
        reader.accumulator = at[1];
        reader.bits_left = 4;
        return true;
    }
    return find_sync_search(reader);
}

// Right behind a syncword that find_sync found: back on its second byte, on a
// byte boundary, so that the next search takes the offset behind the
// syncword's first byte. That byte is still in the buffer: the last byte
// taken always is.
inline void back_to_second_sync_byte(BitReader& reader) {
    reader.bits_left = 0;
    reader.read_pos -= 1;
    reader.bytes_consumed -= 1;
}

// Reads the 16-bit crc_check word of a protected frame into out and returns
// it. The word is never checked.
std::uint32_t read_crc_word(BitReader& reader, std::int32_t& out);

// Moves the reader to the byte boundary at stream offset target, which must
// not lie behind bytes_consumed: drops the rest of a partly read byte and
// takes the bytes up to target unread. Input that ends first sets
// end_of_stream, with bytes_consumed the input's length.
inline void skip_to_offset(BitReader& reader, std::uint32_t target) {
    reader.bits_left = 0;
    if (reader.bytes_consumed >= target || reader.end_of_stream) return;
    const std::uint32_t distance = target - reader.bytes_consumed;
    if (distance <= static_cast<std::uint32_t>(reader.fill - reader.read_pos)) {
        reader.read_pos += static_cast<std::int32_t>(distance);
        reader.bytes_consumed = target;
        return;
    }
    skip_to_offset_through(reader, target);
}

}  // namespace velmo
