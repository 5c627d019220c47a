#pragma once

// Test-only: a BitReader over bytes in memory, and a dump of its state for
// failure messages.

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream/bit_reader.h"
#include "stream/read_ahead.h"

namespace velmo::test {

// A stream over a file in memory (memfd) holding bytes, at its start; on
// Windows a file of a name of its own in the temporary folder (tmpfile's
// names clash between processes there), removed at its close.
inline std::FILE* memory_file(const std::vector<std::uint8_t>& bytes) {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    std::FILE* file = nullptr;
    if (GetTempPathW(MAX_PATH + 1, folder) != 0 && GetTempFileNameW(folder, L"vlm", 0, name) != 0)
        file = _wfopen(name, L"w+bD");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fseek(file, 0, SEEK_SET) != 0)
        throw std::runtime_error("no memory file");
    return file;
#else
    const int fd = memfd_create("velmo-test", 0);
    const auto size = static_cast<ssize_t>(bytes.size());
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != size || lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("no memory file");
    return fdopen(fd, "rb");
#endif
}

enum class Reading { own_requests, read_ahead };

// With Reading::read_ahead the bytes are a file in memory (memfd) that a
// thread reads ahead; else a stream over the bytes themselves.
class MemoryReader {
public:
    explicit MemoryReader(std::vector<std::uint8_t> bytes, std::int32_t buffer_size = 32768,
                          Reading reading = Reading::own_requests)
        : bytes_(std::move(bytes)) {
        if (bytes_.empty()) bytes_.reserve(1);  // fmemopen wants a valid pointer
        if (reading == Reading::own_requests) {
#if defined(_WIN32)
            bit_reader_attach(reader, memory_file(bytes_), buffer_size);
#else
            bit_reader_attach(reader, fmemopen(bytes_.data(), bytes_.size(), "rb"), buffer_size);
#endif
            return;
        }
        bit_reader_attach(reader, memory_file(bytes_), buffer_size);
        if (!read_ahead_start(reader)) throw std::runtime_error("no reading ahead");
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

}  // namespace velmo::test
