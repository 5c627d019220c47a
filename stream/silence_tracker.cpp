/*
 * Joins quiet blocks into one stretch kept in the tracker, and hands it out once a block at or
 * above the threshold, or the end of the input, closes it.
 */
#include "stream/silence_tracker.h"

#include <algorithm>
#include <cmath>

namespace velmo {

float threshold_from_dbfs(double dbfs) {
    // -20 dBFS gives 0.1, -60 dBFS gives 0.001.
    return static_cast<float>(std::pow(10.0, dbfs / 20.0));
}

bool silence_feed(SilenceTracker& tracker, std::uint64_t start, std::uint64_t length, float level,
                  Silence& done) {
    if (level < tracker.threshold) {
        if (!tracker.open) tracker.run = Silence{start, start, 0.0f};
        tracker.open = true;
        tracker.run.end = start + length;
        tracker.run.loudest = std::max(tracker.run.loudest, level);
        return false;
    }
    return silence_finish(tracker, done);
}

bool silence_finish(SilenceTracker& tracker, Silence& done) {
    if (!tracker.open) return false;
    // The stretch is closed even when it proves too short, so the next quiet block starts a new
    // one.
    tracker.open = false;
    if (tracker.run.end - tracker.run.start < tracker.shortest) return false;
    done = tracker.run;
    return true;
}

}  // namespace velmo
