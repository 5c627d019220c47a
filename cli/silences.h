#pragma once

// What the command line's silence options print: the listing of -q, and the
// split points -a moves to the middle of silences.

#include <vector>

#include "scan/cut_options.h"
#include "scan/pieces.h"
#include "scan/silence_scan.h"

namespace velmo {

// The silence's line on standard output (on_silence of a SilenceLog).
void print_silence(const SilenceFound& silence, void* context);

// Moves each recorded start of log to the frame in the middle of the
// nearest silence (by the distance from the split point to the silence's
// nearer end, 0 inside it) within window seconds, with a line per split
// point of how far it moved, or that no silence lies in the window and it
// stays. A silence whose middle does not lie behind the split point before
// (as moved), or behind first_frame, the range's first, counts as none.
void snap_split_points(PieceLog& log, const std::vector<SilenceFound>& silences, double window,
                       std::uint32_t first_frame);

}  // namespace velmo
