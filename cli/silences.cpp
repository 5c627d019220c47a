/*
 * Prints silences as they are reported and uses the collected ones to shift split points.
 * snap_split_points goes through the recorded starts in order, asks nearest for a candidate for
 * each, and overwrites the start in the log itself. The frame chosen for one split point limits
 * the choice for the next, so the starts cannot be handled independently.
 */
#include "cli/silences.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/messages.h"
#include "stream/frame_level.h"

namespace velmo {

namespace {

// 16-bit audio's digital silence: the floor of the levels shown.
constexpr double quietest_shown_dbfs = -96.0;

// For a silence from 10.0 to 12.0 s, the instant 9.5 gives 0.5, 11.0 gives 0 and 13.0 gives 1.0.
double distance_to(const SilenceFound& silence, double instant) {
    if (instant < silence.start_seconds) return silence.start_seconds - instant;
    if (instant > silence.end_seconds) return instant - silence.end_seconds;
    return 0.0;
}

// The silence nearest to instant within window whose middle frame lies
// behind after_frame; null when there is none.
const SilenceFound* nearest(const std::vector<SilenceFound>& silences, double instant,
                            double window, std::uint32_t after_frame) {
    const SilenceFound* best = nullptr;
    for (const SilenceFound& silence : silences) {
        const double distance = distance_to(silence, instant);
        if (distance > window) continue;
        if (silence.middle.frame_number <= after_frame) continue;
        // The strict comparison keeps the earlier entry of the list when two silences are equally
        // near.
        if (best == nullptr || distance < distance_to(*best, instant)) best = &silence;
    }
    return best;
}

}  // namespace

void print_silence(const SilenceFound& silence, void* /*context*/) {
    // The floor also catches a level of minus infinity, which lround could not turn into a number.
    const double dbfs = std::max(quietest_shown_dbfs, level_dbfs(silence.loudest));
    std::printf(msg_silence_line, silence.start_seconds, silence.end_seconds,
                silence.end_seconds - silence.start_seconds, static_cast<int>(std::lround(dbfs)));
}

void snap_split_points(PieceLog& log, const std::vector<SilenceFound>& silences, double window,
                       std::uint32_t first_frame) {
    std::array<char, 32> text{};
    // to_chars writes the shortest text that reads back as the same value, whatever the locale:
    // 0.5 gives "0.5" and 2.0 gives "2". 32 characters hold any double in this form, so the error
    // code is not looked at.
    const std::string window_text{
        text.data(), std::to_chars(text.data(), text.data() + text.size(), window).ptr};
    std::uint32_t before = first_frame;
    for (std::size_t i = 0; i < log.later_starts.size(); ++i) {
        PieceStart& start = log.later_starts[i];
        const auto number = static_cast<unsigned long>(i + 1);
        const SilenceFound* silence = nearest(silences, start.seconds, window, before);
        if (silence == nullptr) {
            std::printf(msg_snap_none, window_text.c_str(), number, start.seconds);
        } else {
            // Must be printed before the assignment below, since the shift is measured from the
            // old start: from 60.0 to 58.5 s it is -1.5.
            std::printf(msg_snap_moved, silence->middle.seconds - start.seconds, number,
                        silence->middle.seconds);
            start = silence->middle;
        }
        // Taken from the start as it now stands, moved or not, so that the next split point cannot
        // snap to the same silence again.
        before = start.frame_number;
    }
}

}  // namespace velmo
