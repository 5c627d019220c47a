#pragma once

// The lines a scan prints: the stream description of frame 0, the end-of-file
// warning and the totals, around the scan itself (scan/), which prints
// nothing.

#include <cstdio>

#include "cli/progress.h"
#include "scan/cut_options.h"
#include "scan/parallel_scan.h"
#include "scan/pieces.h"
#include "scan/scan.h"
#include "scan/silence_scan.h"
#include "stream/frame_header.h"

namespace velmo {

// Writes the stream description line of the frame and flushes the stream.
void print_music_specs(const FrameParams& params, std::FILE* stream);

// What is printed once the scan has ended: the progress line erased, the EOF
// warning when the input ended inside a frame, and the totals without
// stop_early.
void finish_scan(const CutOptions& options, const ScanState& state, ScanStop stop,
                 Progress* progress);

// scan_frames_until to the end of the input, with the lines: frame 0's
// description on standard output as it is read, then finish_scan's.
void scan_frames(BitReader& reader, const CutOptions& options, ScanState& state, BodyScratch& scratch,
                 Progress* progress = nullptr, PieceLog* pieces = nullptr);

// scan_frames_by_plan with the same lines. Returns true when a read failed
// where the one-thread scan would have reported it and the reader does not
// tell (bit_reader_failed tells the rest).
bool scan_frames_planned(BitReader& reader, const CutOptions& options, ScanState& state,
                         BodyScratch& scratch, Progress* progress, const ScanPlan& plan,
                         const InputSource& source, PieceLog* pieces = nullptr,
                         SilenceLog* silences = nullptr);

}  // namespace velmo
