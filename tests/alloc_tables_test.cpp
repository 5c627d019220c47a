/*
 * Checks the five Layer II allocation tables against numbers written out here, so a slip in the
 * tables can't hide behind the same slip in the test. The tests go from the choice of a table and
 * its subband limit to the field widths of the rows, then to the quantization classes behind
 * allocation values and at last to the codeword width of each class from 1 to 17.
 */
#include "stream/alloc_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmo {
namespace {

int coded_rows(int table) { return table_subband_limit[static_cast<std::size_t>(table)]; }

const AllocRow& row(int table, int sb) {
    return alloc_tables[static_cast<std::size_t>(table)][static_cast<std::size_t>(sb)];
}

TEST(AllocTablesTest, SelectGivesTableAndLimit) {
    const int limits[] = {27, 30, 8, 12, 30};
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        const AllocChoice choice = select_alloc_table(n);
        EXPECT_EQ(choice.table, &alloc_tables[static_cast<std::size_t>(n)]);
        EXPECT_EQ(choice.subband_limit, limits[n]);
    }
}

TEST(AllocTablesTest, AllocationBitsOfOneChannel) {
    // Rows from a table's limit on have width 0, so the sum over all 32 rows is that of the coded
    // ones. In the half-rate table 4 rows of 4 bits, 7 of 3 and 19 of 2 make 16 + 21 + 38 = 75.
    const int expected[] = {88, 94, 26, 38, 75};
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        int sum = 0;
        for (int sb = 0; sb < 32; ++sb) sum += row(t, sb).nbal;
        EXPECT_EQ(sum, expected[t]);
    }
    EXPECT_EQ(row(0, 27).nbal, 0);
    EXPECT_EQ(row(2, 8).nbal, 0);
    EXPECT_EQ(row(4, 30).nbal, 0);
}

// The half-rate table as the standard lists it: numbers of quantization
// steps by allocation value, for each run of rows.
TEST(AllocTablesTest, HalfRateTableSteps) {
    constexpr int steps_of_class[18] = {0,   3,   5,   7,    9,    15,   31,   63,    127,
                                        255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    struct Run {
        int first, last, nbal;
        std::vector<int> steps;
    };
    const Run runs[] = {
        {0, 3, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
        {4, 10, 3, {3, 5, 9, 15, 31, 63, 127}},
        {11, 29, 2, {3, 5, 9}},
    };
    for (const Run& run : runs) {
        for (int sb = run.first; sb <= run.last; ++sb) {
            SCOPED_TRACE(sb);
            const AllocRow& r = row(static_cast<int>(half_rate_table), sb);
            EXPECT_EQ(r.nbal, run.nbal);
            std::vector<int> steps;
            // Allocation 0 has no entry, so the class of value a stands at a - 1; a 2-bit row has
            // the values 1 to 3 and gives three step counts.
            for (int a = 1; a < (1 << r.nbal); ++a) {
                steps.push_back(steps_of_class[r.quant_class[static_cast<std::size_t>(a - 1)]]);
            }
            EXPECT_EQ(steps, run.steps);
        }
    }
}

// The standard's tables, spot-checked at the values that matter most: the
// lowest allocations and the highest of each row.
TEST(AllocTablesTest, ClassesOfLowAndHighAllocations) {
    // The half-rate table stays out: its rows 0 to 3 end at class 15, which fits neither pattern
    // below.
    for (int t = 0; t < 4; ++t) {
        for (int sb = 0; sb < coded_rows(t); ++sb) {
            SCOPED_TRACE(::testing::Message() << "table " << t << " row " << sb);
            const AllocRow& r = row(t, sb);
            const int highest = (1 << r.nbal) - 1;
            EXPECT_EQ(r.quant_class[0], 1);
            const bool wide_low_row = t < 2 && sb < 3;
            EXPECT_EQ(r.quant_class[1], wide_low_row ? 3 : 2);
            const int top_class = t < 2 ? 17 : (sb < 2 ? 16 : 8);
            EXPECT_EQ(r.quant_class[static_cast<std::size_t>(highest - 1)], top_class);
        }
    }
}

TEST(AllocTablesTest, ClassTable) {
    // grouped classes carry three samples in one codeword
    EXPECT_EQ(codeword_bits[1], 5);
    EXPECT_EQ(codeword_bits[2], 7);
    EXPECT_EQ(codeword_bits[4], 10);
    EXPECT_EQ(grouping_levels[1], 3);
    EXPECT_EQ(grouping_levels[2], 5);
    EXPECT_EQ(grouping_levels[4], 9);
    EXPECT_EQ(codeword_bits[3], 3);
    EXPECT_EQ(grouping_levels[3], 0);
    // From class 5 on there are 2^(c-1) - 1 steps, so a sample takes c - 1 bits: 15 steps in 4
    // bits for class 5. Class 3, with 7 steps in 3 bits, breaks this rule and is checked apart.
    for (int c = 5; c <= 17; ++c) {
        EXPECT_EQ(codeword_bits[static_cast<std::size_t>(c)], c - 1) << c;
        EXPECT_EQ(grouping_levels[static_cast<std::size_t>(c)], 0) << c;
    }
}

}  // namespace
}  // namespace velmo
