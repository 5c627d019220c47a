// CRC-16 (the LAME tag's) folded with carry-less products, where the
// processor has them: 64 bytes at a time in four 16-byte lanes (256 at a
// time in four lanes of 64 bytes where it has 512-bit ones), the lanes
// folded into one 16-byte block, which the table sums.
//
// A 16-byte block, read as a number with its first byte lowest, holds the
// message's coefficients from the highest degree on: bit j is that of
// x^(127 - j). Carrying it over d more bytes multiplies it by x^(8 d) modulo
// the polynomial P (the CRC is the message times x^16 modulo P); with the
// block's first half A and its second half B that is A x^(64 + 8 d) + B
// x^(8 d), and, modulo P, A (x^(64 + 8 d - 1) mod P) x + B (x^(8 d - 1) mod
// P) x: two products of a half by a 16-bit constant, which the carry-less
// product of the half with the constant's coefficients at bits 63 - degree
// gives as a new block (the spare x is the product's one bit of shift). The
// sum of that block and the next d bytes' block has the CRC of the two
// together, so the lanes fold over everything, and then into one.

#include "output/header_frame.h"

#if defined(__x86_64__) && !defined(VELMO_PORTABLE)

#include <immintrin.h>

#include <array>

namespace velmo {

namespace {

// x^n modulo P (x^16 + x^15 + x^2 + 1), coefficient d at bit 63 - d.
constexpr std::uint64_t fold_constant(unsigned n) {
    std::uint32_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder <<= 1;
        if ((remainder & 0x10000u) != 0) remainder ^= 0x18005u;
    }
    std::uint64_t constant = 0;
    for (unsigned d = 0; d < 16; ++d) {
        if ((remainder >> d & 1u) != 0) constant |= std::uint64_t{1} << (63 - d);
    }
    return constant;
}

// The constants that carry a block 16 i bytes on: for its first half (the
// low 64 bits) and its second, i from 1 to 16.
struct Carry {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};
constexpr auto carries = [] {
    std::array<Carry, 17> table{};
    for (unsigned i = 1; i < table.size(); ++i)
        table[i] = Carry{fold_constant(64 + 128 * i - 1), fold_constant(128 * i - 1)};
    return table;
}();

__attribute__((target("pclmul,sse2"))) inline __m128i carry_by(unsigned blocks) {
    return _mm_set_epi64x(static_cast<long long>(carries[blocks].second),
                          static_cast<long long>(carries[blocks].first));
}

__attribute__((target("pclmul,sse2"))) inline __m128i carried(__m128i block, __m128i by) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, by, 0x00),
                         _mm_clmulepi64_si128(block, by, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// count blocks, each carried over the blocks behind it into the last one,
// summed through the table: the CRC of their bytes, from crc 0 (the sum
// carried in is in the first block).
__attribute__((target("pclmul,sse2"))) std::uint16_t blocks_crc(const __m128i* blocks,
                                                                unsigned count) {
    __m128i block = blocks[count - 1];
    for (unsigned b = 0; b + 1 < count; ++b)
        block = _mm_xor_si128(block, carried(blocks[b], carry_by(count - 1 - b)));
    alignas(16) std::array<std::uint8_t, 16> last{};
    _mm_store_si128(reinterpret_cast<__m128i*>(last.data()), block);
    return crc16(last, 0);
}

// Four lanes of one block, 64 bytes at a time.
__attribute__((target("pclmul,sse2"))) std::uint16_t crc16_narrow(
    std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    constexpr unsigned lanes = 4;
    constexpr unsigned step = 16 * lanes;
    const std::uint8_t* at = bytes.data();
    const __m128i by_step = carry_by(lanes);
    __m128i lane[lanes];  // a vector type keeps its alignment in a plain array
    for (unsigned l = 0; l < lanes; ++l)
        lane[l] = load(at + 16 * l);
    // the sum so far enters with the first two bytes
    lane[0] = _mm_xor_si128(lane[0], _mm_cvtsi32_si128(crc));
    std::size_t i = step;
    for (; i + step <= bytes.size(); i += step) {
        for (unsigned l = 0; l < lanes; ++l)
            lane[l] = _mm_xor_si128(carried(lane[l], by_step), load(at + i + 16 * l));
    }
    return crc16(bytes.subspan(i), blocks_crc(lane, lanes));
}

#if !defined(_WIN32)

// Four lanes of four blocks each (512-bit products), 256 bytes at a time.
// Not on Windows, whose compilers keep such vectors on a stack aligned to 16.
constexpr std::size_t wide_step = 256;

__attribute__((target("avx512f,vpclmulqdq,pclmul"))) inline __m512i wide_carried(__m512i lanes,
                                                                                 __m512i by) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(lanes, by, 0x00),
                            _mm512_clmulepi64_epi128(lanes, by, 0x11));
}

__attribute__((target("avx512f,vpclmulqdq,pclmul"))) std::uint16_t crc16_wide(
    std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    constexpr unsigned lanes = 4;
    const std::uint8_t* at = bytes.data();
    const auto first = static_cast<long long>(carries[16].first);
    const auto second = static_cast<long long>(carries[16].second);
    const __m512i by_step =
        _mm512_set_epi64(second, first, second, first, second, first, second, first);
    __m512i lane[lanes];
    for (unsigned l = 0; l < lanes; ++l)
        lane[l] = _mm512_loadu_si512(at + 64 * l);
    lane[0] = _mm512_xor_si512(lane[0], _mm512_castsi128_si512(_mm_cvtsi32_si128(crc)));
    std::size_t i = wide_step;
    for (; i + wide_step <= bytes.size(); i += wide_step) {
        for (unsigned l = 0; l < lanes; ++l)
            lane[l] = _mm512_xor_si512(wide_carried(lane[l], by_step),
                                       _mm512_loadu_si512(at + i + 64 * l));
    }
    alignas(64) __m128i blocks[16];
    for (unsigned l = 0; l < lanes; ++l)
        _mm512_store_si512(blocks + 4 * l, lane[l]);
    return crc16(bytes.subspan(i), blocks_crc(blocks, 16));
}

bool wide_products() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}

#else

constexpr std::size_t wide_step = 0;

std::uint16_t crc16_wide(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    return crc16_narrow(bytes, crc);
}

bool wide_products() {
    return false;
}

#endif

}  // namespace

bool crc16_folds() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

std::uint16_t crc16_folded(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    static const bool wide = wide_products();
    static const bool narrow = crc16_folds();
    if (wide && bytes.size() >= wide_step) return crc16_wide(bytes, crc);
    if (narrow && bytes.size() >= crc16_fold_least) return crc16_narrow(bytes, crc);
    return crc16(bytes, crc);
}

}  // namespace velmo

#else

namespace velmo {

bool crc16_folds() {
    return false;
}

std::uint16_t crc16_folded(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    return crc16(bytes, crc);
}

}  // namespace velmo

#endif
