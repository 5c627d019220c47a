#include "scan/scan.h"

#include "scan/pieces.h"
#include "scan/range_rules.h"
#include "stream/first_frame.h"
#include "stream/frame_header.h"
#include "stream/frame_step.h"
#include "stream/level_step.h"

namespace velmo {

namespace {

bool keep_scanning(const BitReader& reader, const CutOptions& options, const ScanState& state) {
    const bool range_passed =
        options.end_given && options.stop_early && end_settled(options, state.range);
    return reader.end_of_stream == 0 && !range_passed;
}

// The header frame in front of the first audio frame, read as a frame but
// kept out of the stream: no number, no play time, no rule sees it. False
// when the input ended inside it.
bool scan_header_frame(BitReader& reader, ScanState& state, FrameParams& params,
                       BodyScratch& scratch, ScanProgress* progress) {
    FramePosition& current = state.current_position;
    const std::uint32_t offset = current.next_offset;
    std::int32_t samples_per_frame = state.samples_per_frame;
    const FrameStep step = read_next_frame(reader, params, scratch, offset, samples_per_frame);
    if (progress != nullptr && progress->describe_first_frame != nullptr)
        progress->describe_first_frame(params);
    if (!step.complete) return false;
    state.header_frame_offset = offset;
    state.header_frame_end = step.next_offset;
    current.next_offset = step.next_offset;
    return true;
}

bool header_frame_ahead(const ScanState& state) {
    return state.header_frame_first && state.header_frame_end == 0 && state.frame_count == 0;
}

// One frame from its syncword on, with its levels into the silence log
// when levels is set; first for frame 0, which the stream's description and
// the format notes start from. False when the input ended inside it: the
// frame is then neither counted nor recorded.
template <bool levels, bool first>
[[gnu::always_inline]] inline bool scan_frame(BitReader& reader, const CutOptions& options,
                                              ScanState& state, FrameParams& params,
                                              BodyScratch& scratch, ScanProgress* progress,
                                              SilenceLog* silences) {
    FramePosition& current = state.current_position;
    current.frame_number = state.frame_count;
    current.start_clock = current.end_clock;
    current.offset = current.next_offset;

    FrameStep step;
    if constexpr (levels) {
        LevelStash* keep = nullptr;
        if (silence_keeps_next(*silences)) {
            keep = &silences->stash;
        } else {
            stash_catch_up(silences->stash, silences->reservoir);
        }
        if (keep != nullptr || silence_reads_next(*silences, options, state)) {
            step = read_next_frame_levels(reader, params, scratch, silences->reservoir,
                                          current.offset, state.samples_per_frame,
                                          silences->threshold, silences->levels, keep);
        } else {
            step = read_next_frame_holding(reader, params, scratch, silences->reservoir,
                                           current.offset, state.samples_per_frame);
        }
    } else {
        step = read_next_frame(reader, params, scratch, current.offset, state.samples_per_frame);
    }
    if (first && state.header_frame_end == 0 && progress != nullptr &&
        progress->describe_first_frame != nullptr)
        progress->describe_first_frame(params);
    const FrameHeader& header = *params.header;
    advance_frame_clock(current.end_clock, step.samples, header);
    if (!step.complete) return false;
    note_frame_format<first>(state, header);
    ++state.frame_count;
    if (header.mode == 1) ++state.joint_frame_count;
    current.next_offset = step.next_offset;
    state.bytes_between_frames += step.bytes_behind;
    state.last_position = current;
    track_frame(options, state);
    return true;
}

}  // namespace

bool find_first_sync(BitReader& reader, std::uint32_t tag_length, ScanState& state) {
    if (tag_length != 0) skip_to_offset(reader, tag_length);
    while (find_sync(reader)) {
        if (first_frame_confirmed(reader)) {
            state.current_position.next_offset = reader.bytes_consumed - 2;
            return true;
        }
        // not a stream: the search goes on from the byte behind the syncword's first
        back_to_second_sync_byte(reader);
    }
    return false;
}

namespace {

// The scan's one loop; with levels, each frame's levels go through the
// silence log after its rules.
template <bool levels>
ScanStop scan_loop(BitReader& reader, const CutOptions& options, ScanState& state,
                   BodyScratch& scratch, ScanProgress* progress, std::uint64_t stop_offset,
                   PieceLog* pieces, SilenceLog* silences) {
    FrameHeader header{};
    FrameParams params{};
    params.header = &header;
    while (keep_scanning(reader, options, state)) {
        if (state.current_position.next_offset >= stop_offset) return ScanStop::reached_offset;
        // frame 0, and a header frame in front of it, off the path of the others
        if (state.frame_count != 0) {
            if (!scan_frame<levels, false>(reader, options, state, params, scratch, progress,
                                           silences))
                return ScanStop::ended_in_frame;
        } else if (header_frame_ahead(state)) {
            if (!scan_header_frame(reader, state, params, scratch, progress))
                return ScanStop::ended_in_frame;
            continue;
        } else if (!scan_frame<levels, true>(reader, options, state, params, scratch, progress,
                                             silences)) {
            return ScanStop::ended_in_frame;
        }
        if (pieces != nullptr) piece_log_frame(*pieces, options, state);
        if constexpr (levels) silence_log_frame(*silences, options, state, header);
        if (progress != nullptr) progress_update(*progress, reader.bytes_consumed);
    }
    return ScanStop::stopped;
}

}  // namespace

ScanStop scan_frames_until(BitReader& reader, const CutOptions& options, ScanState& state,
                           BodyScratch& scratch, ScanProgress* progress, std::uint64_t stop_offset,
                           PieceLog* pieces, SilenceLog* silences) {
    if (silences != nullptr) {
        return scan_loop<true>(reader, options, state, scratch, progress, stop_offset, pieces,
                               silences);
    }
    return scan_loop<false>(reader, options, state, scratch, progress, stop_offset, pieces,
                            nullptr);
}

}  // namespace velmo
