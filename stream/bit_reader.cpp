#include "stream/bit_reader.h"

#include <cstdlib>
#include <cstring>

#include "stream/fatal.h"

namespace velmo {

void* alloc_or_die(std::int32_t size) {
    const auto bytes = static_cast<std::size_t>(size);
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) fatal("%s", msg_not_enough_memory);
    std::memset(block, 0, bytes);
    return block;
}

void bit_reader_open(BitReader& reader, const char* path, std::int32_t buffer_size) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) fatal(msg_could_not_open, path);
    bit_reader_attach(reader, file, buffer_size);
}

void bit_reader_attach(BitReader& reader, std::FILE* file, std::int32_t buffer_size) {
    reader = BitReader{};
    reader.file = file;
    reader.buffer = static_cast<std::uint8_t*>(alloc_or_die(buffer_size));
    reader.buffer_size = buffer_size;
}

bool bit_reader_close(BitReader& reader) {
    const bool closed = std::fclose(reader.file) == 0;
    std::free(reader.buffer);
    return closed;
}

bool refill(BitReader& reader) {
    while (reader.read_pos >= reader.fill) {
        if (reader.file_exhausted) return false;
        const std::size_t delivered = std::fread(reader.buffer, 1, static_cast<std::size_t>(reader.buffer_size), reader.file);
        reader.fill = static_cast<std::int32_t>(delivered);
        reader.read_pos = 0;
        if (reader.fill < reader.buffer_size) reader.file_exhausted = 1;
    }
    return true;
}

bool find_sync(BitReader& reader) {
    constexpr std::uint32_t sync = 0xFFF;
    reader.bits_left = 0;  // the search starts on the byte boundary bytes_consumed
    std::uint32_t window = read_bits(reader, 12);
    if ((window & sync) != sync) {
        if (reader.end_of_stream) return false;
        // each window is one byte and the upper half of the next
        do {
            window = (window << 8) | read_bits(reader, 8);
        } while ((window & sync) != sync && !reader.end_of_stream);
    }
    return !reader.end_of_stream;
}

std::uint32_t read_crc_word(BitReader& reader, std::int32_t& out) {
    const std::uint32_t word = read_bits(reader, 16);
    out = static_cast<std::int32_t>(word);
    return word;
}

void skip_to_offset(BitReader& reader, std::uint32_t target) {
    reader.bits_left = 0;
    while (reader.bytes_consumed < target && !reader.end_of_stream) {
        read_bits(reader, 8);
    }
    reader.bits_left = 0;
}

}  // namespace velmo
