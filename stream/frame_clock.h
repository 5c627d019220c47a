#pragma once

#include <cstdint>

namespace velmo {

// Play time counted exactly: one sample accumulator per MPEG-1 rate, whole
// seconds carried out of them, and seconds derived from those integers where
// they are asked for (clock_seconds), so the clock never drifts and a stream that changes rate
// still adds each frame in its own rate. A frame at a half or a quarter of an
// MPEG-1 rate adds two or four times its samples to that rate's accumulator.
//
// Invariant after every frame_clock_advance (given at most 2304 samples per
// call, less than a second at every rate): samples_32000 in 0..31999,
// samples_44100 in 0..44099, samples_48000 in 0..47999.
struct FrameClock {
    std::int32_t samples_32000;
    std::int32_t samples_44100;
    std::int32_t samples_48000;
    std::uint32_t whole_seconds;  // wraps after 2^32 seconds

    bool operator==(const FrameClock&) const = default;  // every field
};

// The clock in seconds: the whole seconds and each accumulator's quotient,
// added left to right, each quotient a division of the signed accumulator.
// Taken where it is read, not kept beside the integers: the frame loop
// advances clocks far more often than anything reads one in seconds.
inline double clock_seconds(const FrameClock& clock) {
    return static_cast<double>(clock.whole_seconds) + clock.samples_32000 / 32000.0 +
           clock.samples_44100 / 44100.0 + clock.samples_48000 / 48000.0;
}

// Where one frame lies in the input and when it plays. A zeroed position
// stands for frame 0 at byte 0 and time 0.
struct FramePosition {
    std::uint32_t frame_number;  // counted from 0 over the complete frames
    std::uint32_t offset;        // first byte of the frame's syncword
    std::uint32_t next_offset;   // first byte of the next syncword, or the input's length
    FrameClock start_clock;      // play time before the frame
    FrameClock end_clock;        // play time after the frame

    bool operator==(const FramePosition&) const = default;  // every field, both clocks
};

// An accumulator that reaches its rate is carried: the test is rate - 1.
inline void frame_clock_carry_second(std::int32_t& samples, std::int32_t rate,
                                     std::uint32_t& whole_seconds) {
    if (samples > rate - 1) {
        samples -= rate;
        ++whole_seconds;
    }
}

// Carries at most one whole second out of each accumulator.
inline void frame_clock_normalise(FrameClock& clock) {
    frame_clock_carry_second(clock.samples_32000, 32000, clock.whole_seconds);
    frame_clock_carry_second(clock.samples_44100, 44100, clock.whole_seconds);
    frame_clock_carry_second(clock.samples_48000, 48000, clock.whole_seconds);
}

// Adds samples to the accumulator that sampling_frequency (the header's
// 2-bit index: 0 44100, 1 48000, 2 32000) selects, then normalises. The
// reserved index 3 adds nothing. Inline: every
// frame of every scan comes through here.
inline void frame_clock_advance(FrameClock& clock, std::int32_t samples,
                                std::int32_t sampling_frequency) {
    switch (sampling_frequency) {
        case 0:
            clock.samples_44100 += samples;
            break;
        case 1:
            clock.samples_48000 += samples;
            break;
        case 2:
            clock.samples_32000 += samples;
            break;
        default:  // reserved: no samples, no time
            break;
    }
    frame_clock_normalise(clock);
}

// Two play times added, exactly: each accumulator's sum, what makes a whole
// second carried out of it, the whole seconds summed (wrapping as the
// clock's do). A clock is also a length of play time, the clock of its
// frames from time 0, so that the clock behind a run of frames is the clock
// before them plus theirs, and lengths of runs that follow each other add
// up. Adding a clock frame by frame (frame_clock_advance) and adding the
// frames' clocks give the same clock, field for field. Both operands must
// keep the invariant; the sum does.
inline FrameClock operator+(FrameClock a, const FrameClock& b) {
    a.samples_32000 += b.samples_32000;
    a.samples_44100 += b.samples_44100;
    a.samples_48000 += b.samples_48000;
    a.whole_seconds += b.whole_seconds;
    frame_clock_normalise(a);
    return a;
}

inline FrameClock& operator+=(FrameClock& a, const FrameClock& b) {
    return a = a + b;
}

// count lengths of play time of clock each, exactly: what count additions of
// clock give.
inline FrameClock operator*(const FrameClock& clock, std::uint32_t count) {
    constexpr auto times = [](std::int32_t samples, std::int32_t rate, std::uint32_t n,
                              std::uint64_t& whole_seconds) {
        const std::uint64_t product = static_cast<std::uint64_t>(samples) * n;
        whole_seconds += product / static_cast<std::uint64_t>(rate);
        return static_cast<std::int32_t>(product % static_cast<std::uint64_t>(rate));
    };
    FrameClock product{};
    std::uint64_t whole_seconds = std::uint64_t{clock.whole_seconds} * count;
    product.samples_32000 = times(clock.samples_32000, 32000, count, whole_seconds);
    product.samples_44100 = times(clock.samples_44100, 44100, count, whole_seconds);
    product.samples_48000 = times(clock.samples_48000, 48000, count, whole_seconds);
    product.whole_seconds = static_cast<std::uint32_t>(whole_seconds);  // wraps as a sum would
    frame_clock_normalise(product);
    return product;
}

// The play time from earlier to later, where later is the clock of earlier
// plus more frames: each accumulator borrows a whole second where it would
// fall below 0.
inline FrameClock operator-(FrameClock later, const FrameClock& earlier) {
    constexpr auto borrow = [](std::int32_t& samples, std::int32_t rate,
                               std::uint32_t& whole_seconds) {
        if (samples < 0) {
            samples += rate;
            --whole_seconds;
        }
    };
    later.samples_32000 -= earlier.samples_32000;
    later.samples_44100 -= earlier.samples_44100;
    later.samples_48000 -= earlier.samples_48000;
    later.whole_seconds -= earlier.whole_seconds;
    borrow(later.samples_32000, 32000, later.whole_seconds);
    borrow(later.samples_44100, 44100, later.whole_seconds);
    borrow(later.samples_48000, 48000, later.whole_seconds);
    frame_clock_normalise(later);
    return later;
}

// Play time in ticks of 1 / 14112000 s, the least common multiple of the
// MPEG-1 rates, so that every clock is a whole number of ticks.
inline constexpr std::int64_t clock_ticks_per_second = 14112000;

// The clock's play time in ticks, exactly.
std::int64_t clock_ticks(const FrameClock& clock);

// Whether the clock's play time is at or before count * seconds, decided
// exactly in ticks: the time is taken to its nearest tick (a time written
// in decimals, 4.8, is the instant it names, although the double read from
// it is not), and neither it nor the clock is rounded otherwise. False for a
// negative time or NaN, true for an infinite one.
bool clock_at_or_before(const FrameClock& clock, double seconds, std::uint64_t count = 1);

// Whether to lies at most count * seconds behind from, exactly.
bool span_at_most(const FrameClock& from, const FrameClock& to, double seconds,
                  std::uint64_t count = 1);

// Every field to zero, both clocks included.
void frame_position_reset(FramePosition& position);

}  // namespace velmo
