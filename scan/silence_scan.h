#pragma once

// The scan that also finds the silences of the range: the frame scan of
// scan.h, one thread, with each frame's block levels (stream/level_step.h)
// run through the silence rule. A silence is a run of blocks of the range's
// frames each below the threshold, at least the shortest silence long (two
// blocks shorter still counts: ffmpeg's silencedetect, which this follows,
// also counts the silent samples inside the blocks at either end; four for
// Layer III, whose runs lose a granule at either end to the transform's
// overlap). A Layer III block is as loud as the louder of itself and the
// block before: the synthesis overlaps each granule with the next. A run still open when
// the range ends is a silence too.

#include <cstdint>
#include <vector>

#include "scan/cut_options.h"
#include "scan/pieces.h"
#include "scan/progress.h"
#include "scan/scan.h"
#include "scan/scan_state.h"
#include "stream/body_walk.h"

namespace velmo {

struct SilenceFound {
    double start_seconds = 0.0;  // the first silent block's start
    double end_seconds = 0.0;    // behind the last silent block
    float loudest = 0.0f;        // the loudest block inside, fraction of full scale
    PieceStart middle{};         // the frame playing at the middle instant
    bool at_range_start = false;  // begins with the range's first frame
    bool at_range_end = false;    // runs to the range's end
};

// The shortest piece a split at silences makes, in seconds: a silence closer
// than that to the split point before it (or to the range's start) makes no
// piece, nor does one closer to the range's end.
inline constexpr double shortest_silence_piece = 5.0;

struct SilenceLog {
    float threshold = 0.0f;          // fraction of full scale
    double shortest_seconds = 1.0;   // the shortest silence
    // each silence as it is found, when given
    void (*on_silence)(const SilenceFound& silence, void* context) = nullptr;
    void* context = nullptr;
    bool keep = false;                    // keep every silence in found
    std::vector<SilenceFound> found;
    PieceLog* split = nullptr;            // a split at silences: its piece starts go here
    // the run under way
    bool open = false;
    SilenceFound run{};
    double block_seconds = 0.0;      // of the run's blocks
    bool layer3 = false;             // they are Layer III granules
    float previous_level = 0.0f;     // the block before, for Layer III
    bool range_seen = false;         // a frame of the range has been seen
    double range_start_seconds = 0.0;
    double range_end_seconds = 0.0;  // behind the range's last frame so far
    // frames of the open run, every stride-th, at most run_frames_kept
    std::vector<PieceStart> run_frames;
    std::uint32_t run_frame_count = 0;
    std::uint32_t stride = 1;
};

inline constexpr std::size_t run_frames_kept = 16384;

// A log for the silence rule the options give (threshold, shortest silence
// or the shortest of a split at silences); split: the split's log, for -pq.
SilenceLog silence_log_begin(const CutOptions& options, PieceLog* split);

// scan_frames_until to the end of the input, on one thread, with the
// silences into log; the piece log, when given, as there.
ScanStop scan_frames_silences(BitReader& reader, const CutOptions& options, ScanState& state,
                              BodyScratch& scratch, ScanProgress* progress, PieceLog* pieces,
                              SilenceLog& log);

// Once the scan has ended: the run still open, when long enough, and the
// split's last piece made at least the shortest piece long.
void silence_log_end(SilenceLog& log);

}  // namespace velmo
