#include "scan/pieces.h"

#include <cmath>

namespace velmo {

namespace {

// Beyond this many boundaries a double no longer counts them one by one. They
// then lie less than 2^-20 s apart (play time stays below 2^32 s), far closer
// than the shortest frame lasts, so every frame that plays holds one.
constexpr double largest_exact_index = 4503599627370496.0;  // 2^52

// Whether boundary index, t0 + index * step, lies at or after instant,
// decided exactly in ticks (as the end rules decide).
bool boundary_at_or_after(const FrameClock& t0, double step, double index,
                          const FrameClock& instant) {
    return span_at_most(t0, instant, step, static_cast<std::uint64_t>(index));
}

bool in_range(const CutOptions& options, const ScanState& state) {
    // the end rule settles at the first frame behind the range
    return start_settled(options, state.range) &&
           !(options.end_given && end_settled(options, state.range));
}

// The one question of a split: whether a boundary the log has not yet
// passed falls into the frames numbered from first_frame to last_frame, the
// last ending at last_end (frames that follow each other behind the range's
// first). By frames: one of them is numbered first + k*N. By seconds: the
// next boundary lies before last_end.
bool boundary_among(const PieceLog& log, const FramePosition& first, std::uint32_t first_frame,
                    std::uint32_t last_frame, const FrameClock& last_end) {
    if (log.piece_frames != 0) {
        // the first frame numbered first + k*N from first_frame on
        const std::uint32_t past = (first_frame - first.frame_number) % log.piece_frames;
        const std::uint64_t next =
            std::uint64_t{first_frame} + (past == 0 ? 0 : log.piece_frames - past);
        return next <= last_frame;
    }
    // a frame that ends at or before the boundary lies in the piece in front of it
    return !boundary_at_or_after(first.start_clock, log.piece_seconds, log.next_index, last_end);
}

// Whether the frame, not the range's first, begins a piece.
bool starts_piece(PieceLog& log, const FramePosition& frame, const FramePosition& first) {
    if (!boundary_among(log, first, frame.frame_number, frame.frame_number, frame.end_clock))
        return false;
    if (log.piece_frames != 0) return true;
    // a frame that adds no play time plays at no instant
    if (!(clock_ticks(frame.start_clock) < clock_ticks(frame.end_clock))) return false;
    log.next_index = first_boundary_at_or_after(first.start_clock, log.piece_seconds,
                                                frame.end_clock, log.next_index + 1);
    return true;
}

}  // namespace

double first_boundary_at_or_after(const FrameClock& t0, double step, const FrameClock& instant,
                                  double from) {
    double index = std::floor((clock_seconds(instant) - clock_seconds(t0)) / step);
    if (index >= largest_exact_index) return from;
    if (!(index > from)) index = from;
    // the quotient may be off by one either way
    while (index > from && boundary_at_or_after(t0, step, index - 1, instant))
        index -= 1;
    while (!boundary_at_or_after(t0, step, index, instant))
        index += 1;
    return index;
}

PieceLog piece_log_begin(const CutOptions& options) {
    return PieceLog{options.piece_frames, options.piece_seconds, false, 1.0, {}};
}

void piece_log_frame(PieceLog& log, const CutOptions& options, const ScanState& state) {
    if (!in_range(options, state)) return;
    const FramePosition& frame = state.current_position;
    const FramePosition& first = state.start_position;
    if (!log.in_range) {
        // without a start option the range's first frame is frame 0, at time 0
        log.in_range = true;
        if (log.piece_frames == 0) {
            log.next_index =
                first_boundary_at_or_after(first.start_clock, log.piece_seconds, frame.end_clock, 1.0);
        }
        return;
    }
    if (starts_piece(log, frame, first)) {
        log.later_starts.push_back(
            PieceStart{frame.frame_number, frame.offset, clock_seconds(frame.start_clock)});
    }
}

bool piece_may_start_in(const PieceLog& log, const CutOptions& options, const ScanState& state,
                        std::uint32_t first_frame, std::uint32_t last_frame,
                        const FrameClock& last_end) {
    if (!in_range(options, state)) return false;
    if (!log.in_range) return true;
    return boundary_among(log, state.start_position, first_frame, last_frame, last_end);
}

std::uint32_t piece_count(const PieceLog& log, const ScanState& state) {
    std::size_t count = log.later_starts.size();
    // a start behind the settled end cannot be recorded, but the count does not rely on it
    while (count != 0 && log.later_starts[count - 1].frame_number > state.end_position.frame_number)
        --count;
    return static_cast<std::uint32_t>(count + 1);
}

Piece piece_at(const PieceLog& log, const ScanState& state, const ByteRange& range,
               std::uint32_t index) {
    const FramePosition& first = state.start_position;
    const PieceStart start =
        index == 0 ? PieceStart{first.frame_number, range.start_byte, clock_seconds(first.start_clock)}
                   : log.later_starts[index - 1];
    if (index + 1 < piece_count(log, state)) {
        const PieceStart& next = log.later_starts[index];
        return Piece{start, next.frame_number - start.frame_number, next.seconds - start.seconds,
                     ByteRange{start.offset, next.offset}};
    }
    const FramePosition& last = state.end_position;
    return Piece{start, last.frame_number - start.frame_number + 1,
                 clock_seconds(last.end_clock) - start.seconds, ByteRange{start.offset, range.end_byte}};
}

}  // namespace velmo
