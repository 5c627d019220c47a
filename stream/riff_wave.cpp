/*
 * Walks a WAVE file's chunk headers with positioned reads until the data chunk, noting the format
 * tag on the way. Each return hands back what was found so far, so a failed read or a missing data
 * chunk leaves has_data false.
 */
#include "stream/riff_wave.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace velmo {

namespace {

constexpr int most_chunks = 64;  // in front of the data chunk

std::uint32_t little_endian(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

bool read_exactly(int descriptor, std::uint8_t* to, std::size_t count, std::uint64_t offset) {
    return pread(descriptor, to, count, static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(count);
}

}  // namespace

RiffWave probe_riff_wave(int descriptor) {
    RiffWave wave;
    std::array<std::uint8_t, 12> head{};
    if (descriptor < 0 || !read_exactly(descriptor, head.data(), head.size(), 0)) return wave;
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
        return wave;
    }
    wave.is_wave = true;
    std::uint64_t offset = head.size();
    for (int chunk = 0; chunk < most_chunks; ++chunk) {
        std::array<std::uint8_t, 10> header{};  // id, size and a format tag's two bytes
        if (!read_exactly(descriptor, header.data(), 8, offset)) return wave;
        const std::uint32_t size = little_endian(header.data() + 4, 4);
        if (std::memcmp(header.data(), "data", 4) == 0) {
            // Data that begins beyond what 32 bits can tell leaves has_data false, and data_offset
            // then means nothing.
            wave.has_data = offset + 8 <= UINT32_MAX;
            wave.data_offset = static_cast<std::uint32_t>(offset + 8);
            return wave;
        }
        if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= 2 &&
            read_exactly(descriptor, header.data() + 8, 2, offset + 8)) {
            wave.has_format = true;
            wave.format_tag = static_cast<std::uint16_t>(little_endian(header.data() + 8, 2));
        }
        // A chunk of size 5 at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26. The sum is
        // taken in 64 bits, so a size near 4 GiB cannot wrap and lead the walk backwards.
        offset += 8 + std::uint64_t{size} + (size & 1u);
    }
    return wave;
}

}  // namespace velmo
