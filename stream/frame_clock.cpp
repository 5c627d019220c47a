#include "stream/frame_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmo {

namespace {

__extension__ typedef unsigned __int128 Wide;

// Beyond this many seconds every clock lies before the time: a clock holds
// less than 2^32 s.
constexpr double beyond_every_clock = 8589934592.0;  // 2^33

// count * seconds in ticks, rounded to the nearest (a half up), exactly, for
// seconds from 0 up to beyond_every_clock / count: seconds is m * 2^-s with m
// below 2^53, and the ticks per second 2^8 * 55125, so that the product of
// the integers stays below 2^121. A time written in decimals (4.8) is not a
// double; its nearest tick is the instant it names.
std::int64_t nearest_ticks(double seconds, std::uint64_t count) {
    int exponent = 0;
    const double fraction = std::frexp(seconds, &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    constexpr std::uint64_t odd_part = clock_ticks_per_second >> 8;
    const Wide product = Wide{mantissa} * count * odd_part;
    const int shift = 53 - exponent - 8;  // the product is divided by 2^shift
    if (shift <= 0) return static_cast<std::int64_t>(product << -shift);
    if (shift >= 120) return 0;  // below half a tick
    return static_cast<std::int64_t>((product + (Wide{1} << (shift - 1))) >> shift);
}

// Whether ticks lie at or before count * seconds. Far from that time the
// product in doubles tells: it lies within half a tick (the rounding) and its
// own few rounding errors of the exact one. Only within a margin of that, a
// frame's length or less, are the ticks counted exactly.
bool ticks_at_or_before(std::int64_t ticks, double seconds, std::uint64_t count) {
    if (std::isnan(seconds) || seconds < 0) return false;
    const double scaled = seconds * static_cast<double>(count);
    if (scaled >= beyond_every_clock) return true;
    const double target = scaled * static_cast<double>(clock_ticks_per_second);
    const auto at = static_cast<double>(ticks);
    const double margin = 2.0 + std::max(target, std::abs(at)) * 0x1p-40;
    if (at + margin < target) return true;
    if (at - margin > target) return false;
    return ticks <= nearest_ticks(seconds, count);
}

}  // namespace

std::int64_t clock_ticks(const FrameClock& clock) {
    return std::int64_t{clock.whole_seconds} * clock_ticks_per_second +
           std::int64_t{clock.samples_32000} * (clock_ticks_per_second / 32000) +
           std::int64_t{clock.samples_44100} * (clock_ticks_per_second / 44100) +
           std::int64_t{clock.samples_48000} * (clock_ticks_per_second / 48000);
}

bool clock_at_or_before(const FrameClock& clock, double seconds, std::uint64_t count) {
    return ticks_at_or_before(clock_ticks(clock), seconds, count);
}

bool span_at_most(const FrameClock& from, const FrameClock& to, double seconds,
                  std::uint64_t count) {
    const std::int64_t span = clock_ticks(to) - clock_ticks(from);
    // a span that is negative lies before every time from 0 on
    if (span < 0) return !std::isnan(seconds) && seconds >= 0;
    return ticks_at_or_before(span, seconds, count);
}

void frame_position_reset(FramePosition& position) {
    position = FramePosition{};
}

}  // namespace velmo
