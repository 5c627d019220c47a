/*
 * Checks that read_clock_time turns text such as 1:30 into exactly the double the C library gives
 * for the same time in plain seconds, and that refused text gets the right reason. Two tables
 * drive the fixed cases, one for times that fit and one for refusals. A random test then builds
 * each clock time together with its total in seconds and compares the two readings bit for bit.
 */
#include "cli/clock_time.h"
#include "tests/random_bytes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace velmo {
namespace {

// Comparing bits fails on a difference in the last place and tells 0.0 from -0.0, which == on
// doubles would not.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The clock time's seconds written out in decimal, read by the C library.
double written_out(const char* seconds) {
    // With no end pointer, an unread tail goes unnoticed: a row mistyped as "90x" would still read
    // as 90. Keep the table's seconds plain decimals.
    return std::strtod(seconds, nullptr);
}

struct FitCase {
    const char* text;
    const char* seconds;  // the same time in seconds, written out
};

// clang-format off
const FitCase fitting[] = {
    {"1:30", "90"}, {"0:00", "0"}, {"00:00:00", "0"}, {"00:00:05", "5"}, {"1:00:00.5", "3600.5"},
    {"0:59.999", "59.999"}, {"59:59", "3599"}, {"90:00", "5400"}, {"1:02:03", "3723"},
    {"100:00:00", "360000"}, {"0:0.1", "0.1"}, {"0:00.3", "0.3"}, {"2:03.25", "123.25"},
    {"0001:0002", "62"}, {"1:00059", "119"}, {"0:0:0.0000000000000000000001", "1e-22"},
    {" \t1:30", "90"},
    {"0:0.30000000000000001665334536937734810635447502136230468749", "0.30000000000000001665334536937734810635447502136230468749"},
    {"0:0.30000000000000001665334536937734810635447502136230468751", "0.30000000000000001665334536937734810635447502136230468751"},
    // the total is rounded once: not minutes and seconds rounded apart
    {"1:0.1", "60.1"}, {"12345:6.7", "740706.7"}, {"1:00:00.000000000000000000001", "3600.000000000000000000001"},
    {"2501999792983609:15.5", "150119987579016555.5"}, {"2501999792983609:15.4999999999999999", "150119987579016555.4999999999999999"},
    {"4999999999999999999999:00:00", "17999999999999999999996400"},
    {"9007199254740992:0", "540431955284459520"}, {"150119987579016555:00.5", "9007199254740993300.5"},
};
// clang-format on

TEST(ClockTime, ReadsTheSecondsWrittenOut) {
    for (const FitCase& c : fitting) {
        SCOPED_TRACE(c.text);
        const ClockTime time = read_clock_time(c.text);
        ASSERT_EQ(time.read, ClockRead::fits);
        // The two long rows near 0.3 lie just below and just above the midpoint of two
        // neighbouring doubles, so they must come out as different values. A reader that dropped
        // the last digits would get one of them wrong.
        EXPECT_EQ(bits(time.seconds), bits(written_out(c.seconds)));
    }
}

TEST(ClockTime, TooLargeForADoubleIsInfinite) {
    const std::string hours = std::string(400, '9') + ":00:00";
    const ClockTime time = read_clock_time(hours);
    // The first field has no upper limit, so about 3.6e403 seconds still counts as fitting and
    // only the value overflows.
    ASSERT_EQ(time.read, ClockRead::fits);
    EXPECT_EQ(time.seconds, std::numeric_limits<double>::infinity());
}

// The reason must match exactly. Minutes are judged before seconds, so 1:60:60 expects
// minutes_too_large, and limits go by value rather than digit count: 1:0060 is refused while
// 1:00059 fits.
struct RefusedCase {
    const char* text;
    ClockRead read;
};

// clang-format off
const RefusedCase refused[] = {
    {"1:60", ClockRead::seconds_too_large}, {"0:99", ClockRead::seconds_too_large},
    {"0:60.0", ClockRead::seconds_too_large}, {"1:100", ClockRead::seconds_too_large},
    {"1:00:60", ClockRead::seconds_too_large}, {"1:0060", ClockRead::seconds_too_large},
    {"1:60:00", ClockRead::minutes_too_large}, {"1:99:99", ClockRead::minutes_too_large},
    {"1:60:60", ClockRead::minutes_too_large},
    {":30", ClockRead::wrong_form}, {"1:", ClockRead::wrong_form}, {":", ClockRead::wrong_form},
    {"1::30", ClockRead::wrong_form}, {"1:2:3:4", ClockRead::wrong_form}, {"-1:30", ClockRead::wrong_form},
    {"+1:30", ClockRead::wrong_form}, {"1:-30", ClockRead::wrong_form}, {"1:30abc", ClockRead::wrong_form},
    {"1:30 ", ClockRead::wrong_form}, {"1 :30", ClockRead::wrong_form}, {"1: 30", ClockRead::wrong_form},
    {"1:30.", ClockRead::wrong_form}, {"1:.5", ClockRead::wrong_form}, {"1.5:30", ClockRead::wrong_form},
    {"1:30.5.5", ClockRead::wrong_form}, {"1:30e1", ClockRead::wrong_form}, {"1:3e1", ClockRead::wrong_form},
    {"0x1:00", ClockRead::wrong_form}, {"1:30,5", ClockRead::wrong_form}, {"\n1:30", ClockRead::wrong_form},
    {"1:1.5:00", ClockRead::wrong_form}, {"a:b", ClockRead::wrong_form}, {"1:\xb2", ClockRead::wrong_form},
};
// clang-format on

TEST(ClockTime, RefusesWhatDoesNotFit) {
    for (const RefusedCase& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_clock_time(c.text).read, c.read);
    }
}

// Random clock times of every shape against their seconds written out, a
// total computed apart in 64 bits.
TEST(ClockTime, RandomTimesReadAsTheirSeconds) {
    // The seed is traced so that a failure names the draws that led to it.
    const unsigned seed = test::fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    for (int round = 0; round < 200000; ++round) {
        const bool with_hours = random() % 2 == 0;
        // the first field up to 2^40: the total stays far inside 64 bits
        const std::uint64_t first = random() % (std::uint64_t{1} << (random() % 41));
        const std::uint64_t minutes = random() % 60;
        const std::uint64_t seconds = random() % 60;
        std::string fraction;
        // Up to 24 digits, more than a double can hold, so rounding is exercised; zero digits
        // leaves a whole number of seconds.
        for (std::uint64_t n = random() % 25; n > 0; --n)
            fraction.push_back(static_cast<char>('0' + random() % 10));
        char text[128];
        char total[128];
        // The point appears only with digits behind it, because a form like "1:30." is refused.
        const char* point = fraction.empty() ? "" : ".";
        if (with_hours) {
            std::snprintf(text, sizeof text, "%llu:%02llu:%02llu%s%s",
                          static_cast<unsigned long long>(first),
                          static_cast<unsigned long long>(minutes),
                          static_cast<unsigned long long>(seconds), point, fraction.c_str());
            // The whole seconds are summed as integers and the fraction is appended as text, so no
            // rounding happens before strtod: 1, 2 and 3 with fraction 5 give "1:02:03.5" and
            // "3723.5".
            std::snprintf(total, sizeof total, "%llu%s%s",
                          static_cast<unsigned long long>(first * 3600 + minutes * 60 + seconds),
                          point, fraction.c_str());
        } else {
            // Without hours the first field is minutes and may exceed 59. Seconds are not padded
            // here, so single digits such as 7:5 are covered too.
            std::snprintf(text, sizeof text, "%llu:%llu%s%s",
                          static_cast<unsigned long long>(first),
                          static_cast<unsigned long long>(seconds), point, fraction.c_str());
            std::snprintf(total, sizeof total, "%llu%s%s",
                          static_cast<unsigned long long>(first * 60 + seconds), point,
                          fraction.c_str());
        }
        const ClockTime time = read_clock_time(text);
        ASSERT_EQ(time.read, ClockRead::fits) << text;
        ASSERT_EQ(bits(time.seconds), bits(written_out(total))) << text << " against " << total;
    }
}

}  // namespace
}  // namespace velmo
