/*
 * Turns path patterns into the names of numbered pieces and checks the texts that come out. A
 * pattern passes through parse_name_pattern, which fills a NamePattern or refuses the path with a
 * reason. Then piece_name writes the name for one piece number. Between the two, fit_piece_count
 * may widen the number once the count of pieces is known, so it has to run before the first name
 * is made.
 */
#include "cli/piece_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmo {
namespace {

struct NameCase {
    // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores
    // and must be unique in the table.
    const char* name;
    const char* path;
    // the names of pieces 1, 7 and 1234
    std::vector<std::string> names;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const NameCase name_cases[] = {
    {"PlainNumber", "part%d.mp2", {"part1.mp2", "part7.mp2", "part1234.mp2"}},
    {"ZeroPadded", "part%03d.mp2", {"part001.mp2", "part007.mp2", "part1234.mp2"}},
    {"OneDigitWidth", "%01d", {"1", "7", "1234"}},
    {"NineDigitWidth", "p%09d", {"p000000001", "p000000007", "p000001234"}},
    {"NumberFirst", "%d-of-the-day.mp3", {"1-of-the-day.mp3", "7-of-the-day.mp3", "1234-of-the-day.mp3"}},
    {"NumberInADirectory", "day%02d/part.mp2", {"day01/part.mp2", "day07/part.mp2", "day1234/part.mp2"}},
    {"PercentSignsAroundTheNumber", "100%%-%d%%.mp2", {"100%-1%.mp2", "100%-7%.mp2", "100%-1234%.mp2"}},
    {"NoFieldGoesBeforeTheExtension", "out.mp2", {"out-001.mp2", "out-007.mp2", "out-1234.mp2"}},
    {"NoFieldBeforeTheLastExtensionOnly", "show.2026.mp2", {"show.2026-001.mp2", "show.2026-007.mp2", "show.2026-1234.mp2"}},
    {"NoFieldNoExtensionAppends", "out", {"out-001", "out-007", "out-1234"}},
    {"NoFieldDotInADirectoryOnly", "a.d/out", {"a.d/out-001", "a.d/out-007", "a.d/out-1234"}},
    {"NoFieldHiddenFileHasNoExtension", "dir/.mp2", {"dir/.mp2-001", "dir/.mp2-007", "dir/.mp2-1234"}},
    {"NoFieldWithPercentSign", "100%%.mp2", {"100%-001.mp2", "100%-007.mp2", "100%-1234.mp2"}},
    {"NoFieldEscapedNumberIsText", "a%%d.mp2", {"a%d-001.mp2", "a%d-007.mp2", "a%d-1234.mp2"}},
};
// clang-format on

class PieceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PieceNames, NumbersThePieces) {
    const NameCase& c = GetParam();
    NamePattern pattern{};
    std::string why;
    // A refused pattern ends the test here, before any name is made from it.
    ASSERT_TRUE(parse_name_pattern(c.path, pattern, why)) << why;
    EXPECT_EQ(piece_name(pattern, 1), c.names[0]);
    EXPECT_EQ(piece_name(pattern, 7), c.names[1]);
    // A width is a minimum: 1234 keeps its four digits under %03d and %02d.
    EXPECT_EQ(piece_name(pattern, 1234), c.names[2]);
}

INSTANTIATE_TEST_SUITE_P(Patterns, PieceNames, ::testing::ValuesIn(name_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Without a number field the width is three digits or as many as the count has: 999 gives p-001,
// 1000 gives p-0001. A written field keeps its own width, so p%03d stays at p001 for 1000 pieces.
TEST(PieceNames, DefaultWidthGrowsWithTheCountAndAGivenOneStays) {
    struct Case {
        const char* path;
        std::uint32_t count;
        const char* first;
    };
    const Case cases[] = {{"p.mp2", 999, "p-001.mp2"},     {"p.mp2", 1000, "p-0001.mp2"},
                          {"p.mp2", 123456, "p-000001.mp2"}, {"p%03d.mp2", 1000, "p001.mp2"},
                          {"p%d.mp2", 1000, "p1.mp2"}};
    for (const Case& c : cases) {
        NamePattern pattern{};
        std::string why;
        ASSERT_TRUE(parse_name_pattern(c.path, pattern, why)) << why;
        fit_piece_count(pattern, c.count);
        EXPECT_EQ(piece_name(pattern, 1), c.first) << c.path << " " << c.count;
    }
}

TEST(PieceNames, RefusesEveryOtherPercentForm) {
    // The accepted forms are %d, %01d to %09d and the pair %%. In "%%%" the first two signs make a
    // pair and the third stands alone.
    const char* const refused[] = {
        "out%s.mp2", "out%.mp2", "out%",      "%",          "out%5d.mp2", "out%00d.mp2",
        "out%010d",  "out%0d",   "out%-3d",   "out%+d",     "out%x.mp2",  "out%3$d",
        "out%ld",    "out%0 3d", "%d-%d.mp2", "%d%02d.mp2", "%%%",        "a%%%s",
    };
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        NamePattern pattern{};
        // Fresh for every path, so a reason left by an earlier refusal can't satisfy the check
        // below.
        std::string why;
        EXPECT_FALSE(parse_name_pattern(path, pattern, why));
        EXPECT_NE(why, "");
    }
}

TEST(PieceNames, StandardOutputIsNoPattern) {
    NamePattern pattern{};
    std::string why;
    EXPECT_FALSE(parse_name_pattern("-", pattern, why));
    EXPECT_NE(why, "");
    // Only a lone "-" is refused. Here the dash is the stem, and "-002" goes in before the
    // extension. The pattern from the refused call is reused, so parsing must leave nothing behind
    // from it.
    EXPECT_TRUE(parse_name_pattern("-.mp2", pattern, why));
    EXPECT_EQ(piece_name(pattern, 2), "--002.mp2");
}

TEST(PieceNames, TwoNumberFieldsHaveTheirOwnReason) {
    NamePattern pattern{};
    std::string other;
    std::string two;
    EXPECT_FALSE(parse_name_pattern("a%s", pattern, other));
    EXPECT_FALSE(parse_name_pattern("%d-%d", pattern, two));
    // Both fields in "%d-%d" are valid alone, so the reason has to differ from the one for an
    // unsupported form.
    EXPECT_NE(other, two);
}

}  // namespace
}  // namespace velmo
