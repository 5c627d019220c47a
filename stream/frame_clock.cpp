#include "stream/frame_clock.h"

namespace velmo {

namespace {

// An accumulator that reaches its rate is carried: the test is rate - 1.
void carry_second(std::int32_t& samples, std::int32_t rate, std::uint32_t& whole_seconds) {
    if (samples > rate - 1) {
        samples -= rate;
        ++whole_seconds;
    }
}

}  // namespace

void frame_clock_advance(FrameClock& clock, std::int32_t samples, std::int32_t sampling_frequency) {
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

void frame_clock_normalise(FrameClock& clock) {
    carry_second(clock.samples_32000, 32000, clock.whole_seconds);
    carry_second(clock.samples_44100, 44100, clock.whole_seconds);
    carry_second(clock.samples_48000, 48000, clock.whole_seconds);
    // added left to right, each quotient a division of the signed accumulator
    clock.seconds = static_cast<double>(clock.whole_seconds) + clock.samples_32000 / 32000.0 +
                    clock.samples_44100 / 44100.0 + clock.samples_48000 / 48000.0;
}

void frame_position_reset(FramePosition& position) {
    position = FramePosition{};
}

}  // namespace velmo
