/*
 * Walks an MPEG audio stream frame by frame and records where the wanted range starts and ends, in
 * bytes and in play time. ScanState carries everything from one frame to the next: each frame
 * takes its offset and start time from the end of the one before. The start and end rules in
 * CutOptions change to settled as the scan meets them, which can also end the loop. A caller
 * resets the state, finds the first syncword, then scans; the report reads the recorded positions
 * afterwards.
 */
#include "driver/scan.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "driver/messages.h"
#include "driver/pieces.h"
#include "stream/frame_header.h"

namespace velmo {

namespace {

constexpr std::int32_t layer1_samples = 384;
constexpr std::int32_t layer2_samples = 1152;
constexpr std::int32_t half_rate_layer3_samples = 576;

// A settled end rule stops the loop only together with both an end option and stop_early;
// otherwise the scan runs on to the end of the input, so that the totals cover all of it.
bool keep_scanning(const BitReader& reader, const CutOptions& options) {
    const bool range_passed =
        options.end_given && options.stop_early && options.end_rule == EndRule::settled;
    return reader.end_of_stream == 0 && !range_passed;
}

// One frame from its syncword on. False when the input ended inside it: the
// frame is then neither counted nor recorded.
bool scan_frame(BitReader& reader, CutOptions& options, ScanState& state, FrameParams& params,
                BodyScratch& scratch) {
    // A reference, not a copy: end_clock and next_offset still hold the previous frame's results
    // here, and must be taken over before the steps below overwrite them.
    FramePosition& current = state.current_position;
    current.frame_number = state.frame_count;
    current.start_clock = current.end_clock;
    current.offset = current.next_offset;

    const std::int32_t samples = read_frame(reader, state.samples_per_frame, params, scratch);
    if (state.frame_count == 0) print_music_specs(params, stdout);
    const FrameHeader& header = *params.header;
    advance_frame_clock(current.end_clock, samples, header);
    // Tested before the search for the next frame, since that search may run to the end of the
    // input behind a frame that is itself complete. The running clock has already moved on here,
    // but last_position has not.
    if (reader.end_of_stream != 0) return false;
    ++state.frame_count;
    if (header.mode == 1) ++state.joint_frame_count;

    // Must come before the copies of current: settle_range later uses end_position.next_offset as
    // the end of the bytes to copy.
    find_next_frame(reader, header, current);
    state.last_position = current;
    apply_start_rule(options, state);
    apply_end_rule(options, state);
    return true;
}

}  // namespace

std::int32_t read_frame(BitReader& reader, std::int32_t& samples_per_frame, FrameParams& params,
                        BodyScratch& scratch) {
    decode_frame_header(reader, params);
    const FrameHeader& header = *params.header;
    // The word lies between header and audio data, so it has to be consumed for the body walk to
    // start at the right bit.
    if (header.error_protection == 1) {
        std::int32_t crc_check = 0;  // read, never compared
        read_crc_word(reader, crc_check);
    }
    if (header.layer == 1) {
        samples_per_frame = layer1_samples;
        walk_layer1_body(reader, params, scratch);
    } else if (header.layer == 2) {
        samples_per_frame = layer2_samples;
        walk_layer2_body(reader, params, scratch);
    }
    // Returned without being stored, so samples_per_frame keeps its value for later frames.
    if (header.layer == 3 && header.version != mpeg1) return half_rate_layer3_samples;
    return samples_per_frame;
}

// For example, 576 samples at 22.05 kHz count as 1152 at 44.1 kHz: about 26.1 ms either way.
void advance_frame_clock(FrameClock& clock, std::int32_t samples, const FrameHeader& header) {
    // n samples at a half or a quarter of an MPEG-1 rate are 2n or 4n at it
    frame_clock_advance(clock,
                        samples * clock_sample_scale[static_cast<std::size_t>(header.version)],
                        header.sampling_frequency);
}

void scan_state_reset(ScanState& state) {
    state.frame_count = 0;
    state.joint_frame_count = 0;
    // Layer III frames never set this field, so a stream of MPEG-1 Layer III frames relies on this
    // starting value.
    state.samples_per_frame = layer2_samples;
    frame_position_reset(state.current_position);
    frame_position_reset(state.last_position);
    frame_position_reset(state.start_position);
    frame_position_reset(state.end_position);
}

bool find_first_sync(BitReader& reader, std::uint32_t tag_length, ScanState& state) {
    if (tag_length != 0) skip_to_offset(reader, tag_length);
    if (!find_sync(reader)) return false;
    // The reader stands behind the two bytes that hold the syncword: with 12 bytes consumed, the
    // frame begins at offset 10.
    state.current_position.next_offset = reader.bytes_consumed - 2;
    return true;
}

void scan_frames(BitReader& reader, CutOptions& options, ScanState& state, BodyScratch& scratch,
                 Progress* progress, PieceLog* pieces) {
    // no_offset is 2^32, above any 32-bit offset, so reached_offset cannot be the result here.
    const ScanStop stop =
        scan_frames_until(reader, options, state, scratch, progress, no_offset, pieces);
    finish_scan(options, state, stop, progress);
}

ScanStop scan_frames_until(BitReader& reader, CutOptions& options, ScanState& state,
                           BodyScratch& scratch, Progress* progress, std::uint64_t stop_offset,
                           PieceLog* pieces) {
    FrameHeader header{};
    FrameParams params{};
    // params only points to header, so header has to live as long as the loop; each frame
    // overwrites it.
    params.header = &header;
    while (keep_scanning(reader, options)) {
        // A frame that begins exactly at stop_offset is left unscanned, though the reader has
        // already consumed its syncword.
        if (state.current_position.next_offset >= stop_offset) return ScanStop::reached_offset;
        if (!scan_frame(reader, options, state, params, scratch)) return ScanStop::ended_in_frame;
        if (pieces != nullptr) piece_log_frame(*pieces, options, state);
        if (progress != nullptr) progress_update(*progress, reader.bytes_consumed);
    }
    return ScanStop::stopped;
}

void finish_scan(const CutOptions& options, const ScanState& state, ScanStop stop,
                 Progress* progress) {
    if (progress != nullptr) progress_finish(*progress);
    if (stop == ScanStop::ended_in_frame) {
        // The incomplete frame was not counted, so frame_count is its number: after complete
        // frames 0 to 2 the warning names frame 3.
        std::printf(msg_eof_in_frame, static_cast<long>(state.frame_count));
    }
    if (!options.stop_early) {
        std::printf(msg_total_frames, static_cast<unsigned long>(state.frame_count));
        if (state.joint_frame_count != 0) {
            std::printf(msg_joint_frames, static_cast<unsigned long>(state.joint_frame_count));
        }
    }
}

// A settled rule matches nothing, which keeps the first match. By time the interval is half-open:
// with frames of 24 ms, 0.030 s selects frame 1, which plays from 0.024 to 0.048 s.
bool is_start_frame(const CutOptions& options, const FramePosition& frame) {
    switch (options.start_rule) {
        case StartRule::at_frame:
            return frame.frame_number == options.start_frame_number;
        case StartRule::at_time:
            // the frame playing at that instant; on a boundary, the one that begins there
            return options.start_seconds >= frame.start_clock.seconds &&
                   options.start_seconds < frame.end_clock.seconds;
        case StartRule::settled:
            break;
    }
    return false;
}

// All tests are strict, so the limit itself is outside: an end frame of 20 makes 19 the last to
// pass, and a start at 10 with a length of 5 passes 10 to 14.
bool passes_end_rule(const CutOptions& options, const FramePosition& start,
                     const FramePosition& frame) {
    switch (options.end_rule) {
        case EndRule::end_frame:
            return frame.frame_number < options.end_frame_number;
        case EndRule::end_time:
            return frame.end_clock.seconds < options.end_seconds;
        case EndRule::length_frames:
            // the sum wraps modulo 2^32
            return frame.frame_number < start.frame_number + options.length_in_frames;
        case EndRule::length_seconds:
            return frame.end_clock.seconds < start.start_clock.seconds + options.length_in_seconds;
        case EndRule::settled:
        case EndRule::malformed:
            break;
    }
    return false;
}

void apply_start_rule(CutOptions& options, ScanState& state) {
    if (is_start_frame(options, state.current_position)) {
        state.start_position = state.current_position;
        // Besides ending the search for a start, this lets apply_end_rule settle, from this same
        // frame on.
        options.start_rule = StartRule::settled;
    }
}

void apply_end_rule(CutOptions& options, ScanState& state) {
    if (options.end_rule == EndRule::settled || options.end_rule == EndRule::malformed) return;
    const FramePosition& current = state.current_position;
    const bool passes = passes_end_rule(options, state.start_position, current);
    // Before the start frame is found, start_position is still zeroed, so a length rule measures
    // from frame 0 and its result is provisional. With start 10 and length 5, frames 5 to 9 fail
    // without settling anything, 10 to 14 pass, and 15 settles the rule with end_position at 14.
    if (passes) {
        state.end_position = current;
    } else if (options.start_rule == StartRule::settled) {
        // end_position stays at the last frame that passed, which may lie before the start;
        // check_range then refuses the range.
        options.end_rule = EndRule::settled;
    }
}

}  // namespace velmo
