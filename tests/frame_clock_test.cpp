#include "stream/frame_clock.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace velmo {
namespace {

// The test name of a table row is its name field.
constexpr auto name_of_case = [](const auto& row) { return std::string(row.param.name); };

constexpr std::int32_t rate_44100 = 0;
constexpr std::int32_t rate_48000 = 1;
constexpr std::int32_t rate_32000 = 2;
constexpr std::int32_t rate_reserved = 3;

// frames of one sample count at one sampling_frequency index
struct FrameRun {
    std::int32_t frames;
    std::int32_t samples;
    std::int32_t sampling_frequency;
};

struct ClockCase {
    const char* name;
    std::vector<FrameRun> runs;
    std::int32_t samples_32000;
    std::int32_t samples_44100;
    std::int32_t samples_48000;
    std::uint32_t whole_seconds;
    double seconds;
};

const std::vector<ClockCase> clock_cases = {
    {"ZeroedClock", {}, 0, 0, 0, 0, 0.0},
    {"JustUnderASecondAt44100", {{38, 1152, rate_44100}}, 0, 38 * 1152, 0, 0, 43776.0 / 44100.0},
    {"FirstCarryAt44100", {{39, 1152, rate_44100}}, 0, 828, 0, 1, 1.0 + 828.0 / 44100.0},
    {"OneFrameAt48000", {{1, 1152, rate_48000}}, 0, 0, 1152, 0, 0.024},
    {"FortyTwoFramesAt48000", {{42, 1152, rate_48000}}, 0, 0, 384, 1, 1.008},
    {"ExactlyThreeSecondsCarried", {{125, 1152, rate_48000}}, 0, 0, 0, 3, 3.0},
    {"ExactlyThirtyTwoSecondsAt44100", {{32 * 44100 / 1152, 1152, rate_44100}}, 0, 0, 0, 32, 32.0},
    {"ExactlyNineSecondsAt32000", {{250, 1152, rate_32000}}, 0, 0, 0, 9, 9.0},
    {"LayerOneJustUnderASecondAt32000", {{83, 384, rate_32000}}, 31872, 0, 0, 0, 31872.0 / 32000.0},
    {"LayerOneFirstCarryAt32000", {{84, 384, rate_32000}}, 256, 0, 0, 1, 1.008},
    {"ReservedRateAddsNothing",
     {{1, 1152, rate_48000}, {5, 1152, rate_reserved}},
     0,
     0,
     1152,
     0,
     0.024},
    {"MixedRatesKeepTheirOwnAccumulators",
     {{1, 1152, rate_44100}, {1, 1152, rate_48000}},
     0,
     1152,
     1152,
     0,
     1152.0 / 44100.0 + 1152.0 / 48000.0},
    {"CarriesFromEveryRateAddUp",
     {{28, 1152, rate_32000}, {39, 1152, rate_44100}, {42, 1152, rate_48000}},
     28 * 1152 - 32000,
     828,
     384,
     3,
     3.0 + 256.0 / 32000.0 + 828.0 / 44100.0 + 384.0 / 48000.0},
    // a half-rate Layer II frame at 24 kHz counts as 2304 samples at 48 kHz:
    // 21 of them pass a second by 384 samples
    {"HalfRateFramesCountTwice", {{21, 2304, rate_48000}}, 0, 0, 21 * 2304 - 48000, 1,
     1.0 + 384.0 / 48000.0},
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FrameClockTest, CountsSamplesExactly) {
    const ClockCase& c = GetParam();
    FrameClock clock{};
    for (const FrameRun& run : c.runs) {
        for (std::int32_t i = 0; i < run.frames; ++i) {
            frame_clock_advance(clock, run.samples, run.sampling_frequency);
        }
    }
    EXPECT_EQ(clock.samples_32000, c.samples_32000);
    EXPECT_EQ(clock.samples_44100, c.samples_44100);
    EXPECT_EQ(clock.samples_48000, c.samples_48000);
    EXPECT_EQ(clock.whole_seconds, c.whole_seconds);
    EXPECT_DOUBLE_EQ(clock_seconds(clock), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameClockTest, ::testing::ValuesIn(clock_cases), name_of_case);

// The clock of a run of frames, added to the clock before it, is the clock
// the frames bring it to one by one, field for field; the later clock less
// the earlier is the run's again. Every split of every case's frames.
TEST_P(FrameClockTest, RunsOfFramesAddUpAndSubtract) {
    const ClockCase& c = GetParam();
    std::vector<std::pair<std::int32_t, std::int32_t>> frames;  // samples, sampling_frequency
    for (const FrameRun& run : c.runs)
        frames.insert(frames.end(), static_cast<std::size_t>(run.frames),
                      {run.samples, run.sampling_frequency});
    std::vector<FrameClock> before{FrameClock{}};  // before[k]: behind the first k frames
    for (const auto& [samples, rate] : frames) {
        FrameClock clock = before.back();
        frame_clock_advance(clock, samples, rate);
        before.push_back(clock);
    }
    for (std::size_t k = 0; k <= frames.size(); ++k) {
        FrameClock rest{};
        for (std::size_t i = k; i < frames.size(); ++i)
            frame_clock_advance(rest, frames[i].first, frames[i].second);
        SCOPED_TRACE(k);
        EXPECT_EQ(before[k] + rest, before.back());
        EXPECT_EQ(before.back() - before[k], rest);
        FrameClock sum = rest;
        sum += before[k];
        EXPECT_EQ(sum, before.back());
    }
}

// A length taken n times is n of them added, field for field, for lengths
// of every case.
TEST_P(FrameClockTest, TimesACountIsThatManySums) {
    const ClockCase& c = GetParam();
    FrameClock length{};
    for (const FrameRun& run : c.runs)
        for (std::int32_t i = 0; i < run.frames; ++i)
            frame_clock_advance(length, run.samples, run.sampling_frequency);
    FrameClock sum{};
    for (std::uint32_t n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(length * n, sum);
        sum += length;
    }
}

TEST(FrameClock, WholeSecondsCountExactlyOverAnHour) {
    // a float duration per frame would drift; the sample count does not
    FrameClock clock{};
    for (int i = 0; i < 3600 * 125; ++i)
        frame_clock_advance(clock, 1152, rate_48000);
    EXPECT_EQ(clock.whole_seconds, 3600u * 3u);
    EXPECT_EQ(clock.samples_48000, 0);
    EXPECT_EQ(clock_seconds(clock), 10800.0);
}

// A clock at an instant lies at or before that instant's time, and one
// sample later does not: near the time the ticks are counted exactly, far
// from it the doubles decide, with either side of the margin between.
TEST(FrameClock, AtOrBeforeDecidesAtTheSampleAndFarFromIt) {
    struct Rate {
        std::int32_t index;
        double hz;
    };
    for (const Rate rate :
         {Rate{rate_44100, 44100.0}, Rate{rate_48000, 48000.0}, Rate{rate_32000, 32000.0}}) {
        for (const std::uint32_t frames : {1u, 39u, 1000u, 3000000u}) {
            SCOPED_TRACE(::testing::Message() << rate.hz << " Hz, " << frames << " frames");
            FrameClock one{};
            frame_clock_advance(one, 1152, rate.index);
            const FrameClock at = one * frames;
            const double seconds = clock_seconds(at);
            FrameClock later = at;
            frame_clock_advance(later, 1, rate.index);
            FrameClock earlier = one * (frames - 1);
            frame_clock_advance(earlier, 1151, rate.index);
            EXPECT_TRUE(clock_at_or_before(at, seconds));
            EXPECT_FALSE(clock_at_or_before(later, seconds));
            EXPECT_TRUE(clock_at_or_before(earlier, seconds));
            for (const double away : {1e-3, 1.0, 3600.0}) {
                EXPECT_TRUE(clock_at_or_before(at, seconds + away));
                if (seconds > away) {
                    EXPECT_FALSE(clock_at_or_before(at, seconds - away));
                }
            }
            // count times a time: the span from zero to the clock
            EXPECT_TRUE(span_at_most(FrameClock{}, at, seconds / 4, 4));
            EXPECT_FALSE(span_at_most(FrameClock{}, later, seconds / 4, 4));
        }
    }
    // a time in decimals, not a double, names the instant nearest it
    FrameClock clock{};
    for (int i = 0; i < 200; ++i)
        frame_clock_advance(clock, 1152, rate_48000);
    EXPECT_TRUE(clock_at_or_before(clock, 4.8));
    frame_clock_advance(clock, 1, rate_48000);
    EXPECT_FALSE(clock_at_or_before(clock, 4.8));
}

}  // namespace
}  // namespace velmo
