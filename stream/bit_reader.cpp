#include "stream/bit_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>


namespace velmo {

bool bit_reader_attach(BitReader& reader, std::FILE* file, std::int32_t buffer_size) {
    reader = BitReader{};
    reader.file = file;
    // room for read requests of buffer_size bytes behind a window's worth of
    // unread bytes, and for 8-byte loads up to the last of them
    const auto bytes =
        static_cast<std::size_t>(buffer_size + reader_window_bytes + reader_padding_bytes);
    reader.buffer = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    reader.buffer_size = buffer_size;
    reader.source = ReaderSource{request_from_file, nullptr};
    return reader.buffer != nullptr;
}

bool bit_reader_attach_source(BitReader& reader, ReaderSource source, std::int32_t buffer_size,
                              std::uint32_t offset) {
    const bool attached = bit_reader_attach(reader, nullptr, buffer_size);
    reader.source = source;
    reader.bytes_consumed = offset;
    return attached;
}

void bit_reader_restart(BitReader& reader, std::uint32_t offset) {
    BitReader fresh{};
    fresh.buffer = reader.buffer;
    fresh.buffer_size = reader.buffer_size;
    fresh.source = reader.source;
    fresh.bytes_consumed = offset;
    fresh.input_end = reader.input_end;
    reader = fresh;
}

bool bit_reader_close(BitReader& reader) {
    if (reader.source.end != nullptr) reader.source.end(reader);
    const bool closed = reader.file == nullptr || std::fclose(reader.file) == 0;
    std::free(reader.buffer);
    return closed;
}

bool bit_reader_failed(const BitReader& reader) {
    return reader.read_failed != 0 || (reader.file != nullptr && std::ferror(reader.file) != 0);
}

void request_from_file(BitReader& reader, std::int32_t from) {
    const std::int32_t kept = reader.fill - from;
    std::memmove(reader.buffer, reader.buffer + from, static_cast<std::size_t>(kept));
    reader.read_pos -= from;
    reader.fill = kept;
    // kept <= reader_window_bytes + 1: a request fits behind them
    const std::size_t delivered = std::fread(
        reader.buffer + reader.fill, 1, static_cast<std::size_t>(reader.buffer_size), reader.file);
    reader.fill += static_cast<std::int32_t>(delivered);
    if (delivered < static_cast<std::size_t>(reader.buffer_size)) {
        reader.file_exhausted = 1;
        if (std::ferror(reader.file) != 0) reader.read_error = errno;
    }
}

namespace {

// The source's next bytes, none of them at or behind input_end: what lies
// there is dropped and the file counts as exhausted.
void next_block(BitReader& reader, std::int32_t from) {
    reader.source.next_block(reader, from);
    const std::uint64_t fill_offset =
        std::uint64_t{reader.bytes_consumed} + static_cast<std::uint64_t>(reader.fill - reader.read_pos);
    if (fill_offset < reader.input_end) return;
    const std::uint64_t behind = fill_offset - reader.input_end;
    const auto unread = static_cast<std::uint64_t>(reader.fill - reader.read_pos);
    reader.fill -= static_cast<std::int32_t>(std::min(behind, unread));
    reader.file_exhausted = 1;
}

// n in 0..fill - read_pos: the next n bytes are taken.
void take(BitReader& reader, std::int32_t n) {
    reader.read_pos += n;
    reader.bytes_consumed += static_cast<std::uint32_t>(n);
}

// Takes n whole bytes from a byte boundary. When the input ends first, every
// byte is taken and the stream is at its end: false.
bool advance_bytes(BitReader& reader, std::uint64_t n) {
    for (;;) {
        const auto available = static_cast<std::uint64_t>(reader.fill - reader.read_pos);
        if (n <= available) {
            take(reader, static_cast<std::int32_t>(n));
            return true;
        }
        take(reader, static_cast<std::int32_t>(available));
        n -= available;
        if (!refill(reader)) {
            reader.bits_left = 0;
            reader.end_of_stream = 1;
            return false;
        }
    }
}

}  // namespace

bool refill(BitReader& reader) {
    while (reader.read_pos >= reader.fill) {
        if (reader.file_exhausted) return false;
        next_block(reader, reader.fill);
    }
    return true;
}

std::uint32_t read_bits_slow(BitReader& reader, std::int32_t n) {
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

bool top_up_buffer(BitReader& reader, std::int32_t wanted) {
    if (reader.fill - reader.read_pos >= wanted) return true;
    if (reader.file_exhausted) return false;
    // the last byte taken stays in front of them: it holds the unread bits;
    // after the first block, read_pos is kept and nothing moves
    const std::int32_t kept = reader.read_pos > 0 ? 1 : 0;
    while (reader.fill - reader.read_pos < wanted && !reader.file_exhausted)
        next_block(reader, reader.read_pos - kept);
    return reader.fill - reader.read_pos >= wanted;
}

namespace {

// What the window at at (with at[1] in the buffer) holds: a syncword, none,
// or the first two bytes of an MPEG-2.5 syncword whose third byte, which
// decides, lies behind the buffer's end.
enum class Window { sync, none, third_byte_missing };

Window sync_window(const std::uint8_t* at, const std::uint8_t* end) {
    if ((at[1] & 0xF0) == 0xF0) return Window::sync;
    if ((at[1] & 0xFE) != 0xE2) return Window::none;
    if (at + 2 >= end) return Window::third_byte_missing;
    return mpeg25_rates_valid(at[2]) ? Window::sync : Window::none;
}

}  // namespace

bool find_sync_search(BitReader& reader) {
    std::int32_t wanted = 2;  // the bytes from read_pos on that the next window needs
    for (;;) {
        // input that ends before an MPEG-2.5 window's third byte has no syncword there
        if (!top_up(reader, wanted)) break;
        // every window is one byte and the upper half of the next (or, for
        // MPEG-2.5, the whole next and the one behind): candidates are the
        // bytes with one more behind them in the buffer
        const std::uint8_t* const from = reader.buffer + reader.read_pos;
        const std::uint8_t* const end = reader.buffer + reader.fill;
        const std::uint8_t* const last = end - 1;
        const std::uint8_t* at = from;
        wanted = 2;
        while (at < last) {
            if (*at != 0xFF) {
                at = static_cast<const std::uint8_t*>(
                    std::memchr(at, 0xFF, static_cast<std::size_t>(last - at)));
                if (at == nullptr) {
                    at = last;
                    break;
                }
            }
            const Window window = sync_window(at, end);
            if (window == Window::sync) {
                take(reader, static_cast<std::int32_t>(at + 2 - from));
                reader.accumulator = at[1];
                reader.bits_left = 4;
                return true;
            }
            if (window == Window::third_byte_missing) {
                wanted = 3;
                break;
            }
            ++at;
        }
        // the last byte (or two) may begin a syncword that the next bytes complete
        take(reader, static_cast<std::int32_t>(at - from));
    }
    // too few bytes are left: no window can match
    take(reader, reader.fill - reader.read_pos);
    reader.bits_left = 0;
    reader.end_of_stream = 1;
    return false;
}

std::uint32_t read_crc_word(BitReader& reader, std::int32_t& out) {
    const std::uint32_t word = read_bits(reader, 16);
    out = static_cast<std::int32_t>(word);
    return word;
}

void skip_to_offset_through(BitReader& reader, std::uint32_t target) {
    advance_bytes(reader, target - reader.bytes_consumed);
    reader.bits_left = 0;
}

}  // namespace velmo
