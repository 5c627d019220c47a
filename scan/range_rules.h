#pragma once

// The range rules, each defined once, and the one question the scan on
// threads asks of a run of frames it has summed up: may it hold a decision?
// A frame is the run of that one frame.

#include "scan/cut_options.h"
#include "scan/pieces.h"
#include "scan/scan_state.h"
#include "stream/frame_clock.h"

namespace velmo {

// Whether a frame of the run from first to last (complete frames that follow
// each other) is the start frame: the frame numbered start_frame_number, or
// the one playing at start_seconds (on a boundary, the one that begins
// there). False once the rule is settled.
inline bool start_rule_takes(const CutOptions& options, const RangeTracker& range,
                             const FramePosition& first, const FramePosition& last) {
    if (range.start_found) return false;
    switch (options.start_rule) {
        case StartRule::at_frame:
            return first.frame_number <= options.start_frame_number &&
                   options.start_frame_number <= last.frame_number;
        case StartRule::at_time:
            // the frames' times follow each other: one of them plays then
            return clock_at_or_before(first.start_clock, options.start_seconds) &&
                   !clock_at_or_before(last.end_clock, options.start_seconds);
        case StartRule::settled:
            break;
    }
    return false;
}

// Whether the frame passes the end rule's test with start as the start
// frame: it ends at or before the end time (or the start frame's start time
// plus the length), decided exactly in samples; false for a settled or
// malformed rule.
inline bool passes_end_rule(const CutOptions& options, const RangeTracker& range,
                            const FramePosition& start, const FramePosition& frame) {
    if (range.end_passed) return false;
    switch (options.end_rule) {
        case EndRule::end_frame:
            return frame.frame_number < options.end_frame_number;
        case EndRule::end_time:
            // a frame that ends exactly at the end time is in the range
            return clock_at_or_before(frame.end_clock, options.end_seconds);
        case EndRule::length_frames:
            // the sum wraps modulo 2^32
            return frame.frame_number < start.frame_number + options.length_in_frames;
        case EndRule::length_seconds:
            return span_at_most(start.start_clock, frame.end_clock, options.length_in_seconds);
        case EndRule::settled:
        case EndRule::malformed:
            break;
    }
    return false;
}

// Whether the end rule is one that a frame can settle.
inline bool end_rule_open(const CutOptions& options, const RangeTracker& range) {
    return !end_settled(options, range) && options.end_rule != EndRule::malformed;
}

// The rules on the complete frame current_position: the start rule copies it
// into start_position when it is the start frame; then the end rule makes a
// frame that passes end_position, and one that fails settles it, but only
// once the start frame has been found.
inline void track_frame(const CutOptions& options, ScanState& state) {
    const FramePosition& current = state.current_position;
    if (start_rule_takes(options, state.range, current, current)) {
        state.start_position = current;
        state.range.start_found = true;
    }
    if (!end_rule_open(options, state.range)) return;
    if (passes_end_rule(options, state.range, state.start_position, current)) {
        state.end_position = current;
    } else if (start_settled(options, state.range)) {
        state.range.end_passed = true;
    }
}

// Whether a decision may lie in the run from first to last, which follows
// the frames tracked so far: a frame of it may be the start frame, begin a
// piece of a split (pieces, when given), or pass the end rule where another
// fails. False when the run can be taken as a whole; end_passes is then set
// when every frame of it passes the end rule.
inline bool run_may_decide(const CutOptions& options, const ScanState& state,
                           const FramePosition& first, const FramePosition& last,
                           const PieceLog* pieces, bool& end_passes) {
    end_passes = false;
    if (start_rule_takes(options, state.range, first, last)) return true;
    if (pieces != nullptr &&
        piece_may_start_in(*pieces, options, state, first.frame_number, last.frame_number,
                           last.end_clock)) {
        return true;
    }
    if (!end_rule_open(options, state.range)) return false;
    // what the end rule tests only grows from frame to frame
    if (passes_end_rule(options, state.range, state.start_position, last)) {
        end_passes = true;
        return false;
    }
    // none passes: nothing changes while the start is sought; else the first settles it
    return start_settled(options, state.range) ||
           passes_end_rule(options, state.range, state.start_position, first);
}

}  // namespace velmo
