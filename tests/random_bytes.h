#pragma once

// Test-only: seeded random draws, and random bytes dense with syncword
// patterns, for the tests that compare two ways of reading the same input.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace velmo::test {

// A seed of its own for every run, or the one VELMO_TEST_SEED gives (a
// decimal number), so that a failure replays: the tests print it on
// failure.
inline unsigned fresh_seed() {
    const char* given = std::getenv("VELMO_TEST_SEED");
    if (given != nullptr && *given != '\0') {
        return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device{}();
}

// 32-bit draws from a seeded engine.
class Random {
   public:
    explicit Random(unsigned seed) : engine_(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine_()); }
    std::uint32_t below(std::uint32_t n) { return (*this)() % n; }

   private:
    std::mt19937 engine_;
};

// Bytes with many 0xFF and sync-like bytes, so that syncwords with every kind
// of header turn up, MPEG-2.5's (0xFF, 0xE2 or 0xE3, a byte with valid or
// invalid rates) among them.
inline std::vector<std::uint8_t> random_bytes(Random& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) {
        const std::uint32_t r = random();
        if ((r & 7) == 1) {
            b = static_cast<std::uint8_t>(0xE2 | (r >> 8 & 1));
        } else {
            b = (r & 3) == 0 ? 0xFF : static_cast<std::uint8_t>(r >> 8);
        }
    }
    return bytes;
}

}  // namespace velmo::test
