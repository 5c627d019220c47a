#pragma once

// Test-only: builds frames from fields, most significant bit first.

#include <cstdint>
#include <vector>

namespace velmo::test {

class BitWriter {
public:
    // n in 0..32: the low n bits of value.
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            put_bit((value >> i) & 1u);
        }
    }
    // Pads with zero bits to the next byte boundary.
    void align() {
        while (bit_count_ % 8 != 0) put_bit(0);
    }
    void put_bytes(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) put(b, 8);
    }
    std::size_t bit_count() const { return bit_count_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void put_bit(std::uint32_t bit) {
        if (bit_count_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (bit_count_ % 8)));
        ++bit_count_;
    }
    std::vector<std::uint8_t> bytes_;
    std::size_t bit_count_ = 0;
};

}  // namespace velmo::test
