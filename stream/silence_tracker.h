#pragma once

// Silences from a run of block levels, block by block: a silence is a
// stretch of blocks each below the threshold, at least the shortest silence
// long, as ffmpeg's silencedetect finds one in decoded audio (every sample of
// every channel below the threshold). Times are in samples at one rate,
// counted by the caller.

#include <cstdint>

namespace velmo {

struct Silence {
    std::uint64_t start = 0;  // the first silent block's first sample
    std::uint64_t end = 0;    // behind the last silent block
    float loudest = 0.0f;     // the highest block level inside
};

struct SilenceTracker {
    float threshold = 0.0f;       // a block below it is silent (fraction of full scale)
    std::uint64_t shortest = 0;   // in samples
    bool open = false;            // the blocks so far end in a silent stretch
    Silence run{};                // that stretch
};

// dBFS to a fraction of full scale.
float threshold_from_dbfs(double dbfs);

// One block of length samples from sample start on. True, with the silence
// in done, when the block ends a silent stretch that is long enough.
bool silence_feed(SilenceTracker& tracker, std::uint64_t start, std::uint64_t length, float level,
                  Silence& done);

// At the end of the input: true, with the silence in done, when the blocks
// end in a silent stretch that is long enough.
bool silence_finish(SilenceTracker& tracker, Silence& done);

}  // namespace velmo
