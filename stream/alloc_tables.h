#pragma once

#include <array>
#include <cstdint>

namespace velmo {

// A quantization class, 1 to 17, counted in the order of increasing steps
// (class 1 has 3 steps, class 17 has 65535); 0 stands for no class.
using QuantClass = std::uint8_t;

// One subband's row of a Layer II bit-allocation table.
struct AllocRow {
    std::uint8_t nbal;  // width of the allocation field: 4, 3, 2, or 0 past the subband limit
    std::array<QuantClass, 15> quant_class;  // entry k - 1: class of allocation value k
};
static_assert(sizeof(AllocRow) == 16);

using AllocTable = std::array<AllocRow, 32>;

namespace alloc_detail {

using Classes = std::array<QuantClass, 15>;

// Rows 0-2 of tables 0 and 1; 3-10 of tables 0 and 1; 11-22 of tables 0 and 1;
// the 2-bit rows of tables 0 and 1; rows 0-1 of tables 2 and 3; their 3-bit
// rows, and rows 4-10 of the half-rate table; its rows 0-3; its rows 11-29.
inline constexpr Classes low_classes_a{1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
inline constexpr Classes low_classes_b{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17};
inline constexpr Classes mid_classes{1, 2, 3, 4, 5, 6, 17};
inline constexpr Classes high_classes{1, 2, 17};
inline constexpr Classes narrow_low_classes{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr Classes narrow_high_classes{1, 2, 4, 5, 6, 7, 8};
inline constexpr Classes half_rate_low_classes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr Classes half_rate_high_classes{1, 2, 4};

struct RowRange {
    int first;
    int last;
    std::uint8_t nbal;
    Classes classes;
};

template <std::size_t N>
constexpr AllocTable make_table(const std::array<RowRange, N>& ranges) {
    AllocTable table{};
    for (const RowRange& range : ranges) {
        for (int sb = range.first; sb <= range.last; ++sb) {
            table[static_cast<std::size_t>(sb)] = AllocRow{range.nbal, range.classes};
        }
    }
    return table;
}

}  // namespace alloc_detail

// The Layer II bit-allocation tables, numbers 0 to 4: ISO/IEC 11172-3
// Tables 3-B.2a, 3-B.2b, 3-B.2c and 3-B.2d, and the one table of every
// half-rate frame (ISO/IEC 13818-3 Table B.1), with class numbers in place of
// the numbers of quantization steps. Rows past a table's limit are all zero.
inline constexpr std::size_t half_rate_table = 4;

inline constexpr std::array<AllocTable, 5> alloc_tables = [] {
    using namespace alloc_detail;
    return std::array<AllocTable, 5>{
        make_table(std::array<RowRange, 4>{{{0, 2, 4, low_classes_a},
                                            {3, 10, 4, low_classes_b},
                                            {11, 22, 3, mid_classes},
                                            {23, 26, 2, high_classes}}}),
        make_table(std::array<RowRange, 4>{{{0, 2, 4, low_classes_a},
                                            {3, 10, 4, low_classes_b},
                                            {11, 22, 3, mid_classes},
                                            {23, 29, 2, high_classes}}}),
        make_table(std::array<RowRange, 2>{{{0, 1, 4, narrow_low_classes},
                                            {2, 7, 3, narrow_high_classes}}}),
        make_table(std::array<RowRange, 2>{{{0, 1, 4, narrow_low_classes},
                                            {2, 11, 3, narrow_high_classes}}}),
        make_table(std::array<RowRange, 3>{{{0, 3, 4, half_rate_low_classes},
                                            {4, 10, 3, narrow_high_classes},
                                            {11, 29, 2, half_rate_high_classes}}}),
    };
}();
static_assert(sizeof(alloc_tables) == 2560);

// Number of coded subbands of each table.
inline constexpr std::array<std::int32_t, 5> table_subband_limit{27, 30, 8, 12, 30};

// By QuantClass (ISO/IEC 11172-3, Layer II classes of quantization): the width
// of one sample codeword, and the levels of a grouped class (one codeword for
// three samples), 0 where the class is not grouped.
inline constexpr std::array<std::int32_t, 18> codeword_bits{0, 5,  7,  3,  10, 4,  5,  6,  7,
                                                            8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr std::array<std::int32_t, 18> grouping_levels{0, 3, 5, 0, 9, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 0, 0};

struct AllocChoice {
    const AllocTable* table;
    std::int32_t subband_limit;
};

// n in 0..4, not validated.
constexpr AllocChoice select_alloc_table(std::int32_t n) {
    const auto index = static_cast<std::size_t>(n);
    return AllocChoice{&alloc_tables[index], table_subband_limit[index]};
}

namespace alloc_detail {

// Every value nbal bits can express has a class; rows past the limit are zero;
// no codeword is wider than read_bits serves.
constexpr bool tables_are_sound() {
    for (std::size_t t = 0; t < alloc_tables.size(); ++t) {
        for (std::size_t sb = 0; sb < 32; ++sb) {
            const AllocRow& row = alloc_tables[t][sb];
            const bool coded = sb < static_cast<std::size_t>(table_subband_limit[t]);
            if (coded != (row.nbal != 0)) return false;
            for (std::size_t k = 1; k <= 15; ++k) {
                const bool expressible = k < (1u << row.nbal);
                const QuantClass c = row.quant_class[k - 1];
                if (expressible != (c != 0) || c > 17) return false;
            }
        }
    }
    for (std::int32_t bits : codeword_bits) {
        if (bits > 16) return false;
    }
    return true;
}
static_assert(tables_are_sound());

}  // namespace alloc_detail

}  // namespace velmo
