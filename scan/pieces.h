#pragma once

#include <cstdint>
#include <vector>

#include "scan/cut_options.h"
#include "scan/scan_state.h"
#include "stream/frame_clock.h"

namespace velmo {

// Where a piece of a split begins: its first frame, the byte its copy starts
// at and the play time before it.
struct PieceStart {
    std::uint32_t frame_number;
    std::uint32_t offset;
    double seconds;
};

// A range split into pieces, recorded during the scan: the first piece starts
// where the range does, so only the starts of the later pieces are kept, one
// record per piece and nothing per frame.
//
// By frames (piece_frames N), piece k holds the range's frames k*N to
// k*N + N - 1. By seconds (piece_seconds T), piece k starts with the frame
// playing at t0 + k*T (the -ss rule for one instant), where t0 is the start
// time of the range's first frame; boundaries that fall into a frame that
// already starts a piece make no piece of their own, so every piece holds at
// least one frame and the numbers have no gaps.
struct PieceLog {
    std::uint32_t piece_frames;
    double piece_seconds;
    bool in_range;      // the range's first frame has been seen
    double next_index;  // by seconds: k of the next boundary not yet passed
    std::vector<PieceStart> later_starts;
};

// A log for the split the options ask for.
PieceLog piece_log_begin(const CutOptions& options);

// Once per complete frame (current_position), after the start and end rules:
// records a piece start when the frame is in the range and begins a piece
// other than the first. Frames before the range and behind its end cost
// nothing.
void piece_log_frame(PieceLog& log, const CutOptions& options, const ScanState& state);

// Whether a frame from first_frame to last_frame (numbers of complete frames
// that follow each other, the last ending at last_end, none of them
// the start frame) may begin a piece or be the range's first: false only
// where piece_log_frame would record nothing for any of them, so that a scan
// may take them without showing them to the log.
bool piece_may_start_in(const PieceLog& log, const CutOptions& options, const ScanState& state,
                        std::uint32_t first_frame, std::uint32_t last_frame,
                        const FrameClock& last_end);

// One piece as the report shows it and the copy takes it.
struct Piece {
    PieceStart start;
    std::uint32_t frames;
    double seconds;
    ByteRange bytes;
};

// The number of pieces of the range the scan settled (settle_range): the
// recorded starts that lie inside it, and the first piece.
std::uint32_t piece_count(const PieceLog& log, const ScanState& state);

// Piece index (from 0, below piece_count) of that range: the first starts
// where the range starts, the last ends where it ends.
Piece piece_at(const PieceLog& log, const ScanState& state, const ByteRange& range,
               std::uint32_t index);

// The smallest k from `from` on whose boundary t0 + k*step lies at or after
// instant (step above 0), decided exactly in ticks as the end rules decide.
// Where more than 2^52 boundaries lie in front of instant, which a double
// cannot count one by one, `from`: boundaries that close fall into every
// frame that plays.
double first_boundary_at_or_after(const FrameClock& t0, double step, const FrameClock& instant,
                                  double from);

}  // namespace velmo
