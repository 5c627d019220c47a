#pragma once

// Test-only: a BitReader over bytes in memory, and a dump of its state for
// failure messages.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream/bit_reader.h"

namespace velmo::testing {

class MemoryReader {
public:
    explicit MemoryReader(std::vector<std::uint8_t> bytes, std::int32_t buffer_size = 32768)
        : bytes_(std::move(bytes)) {
        if (bytes_.empty()) bytes_.reserve(1);  // fmemopen wants a valid pointer
        std::FILE* file = fmemopen(bytes_.data(), bytes_.size(), "rb");
        bit_reader_attach(reader, file, buffer_size);
    }
    ~MemoryReader() { bit_reader_close(reader); }
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;

    BitReader reader;

private:
    std::vector<std::uint8_t> bytes_;
};

// Bits taken from the stream so far: whole bytes consumed less the unread bits.
inline std::uint64_t bit_position(const BitReader& r) {
    return std::uint64_t{r.bytes_consumed} * 8 - static_cast<std::uint64_t>(r.bits_left);
}

inline std::string describe(const BitReader& r) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "fill=%d read_pos=%d bits_left=%d bytes_consumed=%u accumulator=0x%08x "
                  "file_exhausted=%d end_of_stream=%d",
                  r.fill, r.read_pos, r.bits_left, r.bytes_consumed, r.accumulator,
                  r.file_exhausted, r.end_of_stream);
    return text;
}

}  // namespace velmo::testing
