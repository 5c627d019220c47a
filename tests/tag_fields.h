#pragma once

// Test-only: the header frame's fields as the tests read and check them, by
// themselves, beside the code under test: big-endian numbers, and the LAME
// tag's CRC-16 bit by bit.

#include <cstdint>
#include <vector>

namespace velmo::test {

// The size bytes at at, most significant first.
inline std::uint32_t get_be(const std::vector<std::uint8_t>& bytes, std::size_t at,
                            std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

// CRC-16 as the LAME tag takes it (polynomial 0x8005, least significant bit
// first, from 0), bit by bit, of the bytes from from up to to.
inline std::uint16_t crc16_bitwise(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                   std::size_t to) {
    std::uint32_t crc = 0;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

}  // namespace velmo::test
