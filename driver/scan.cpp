#include "driver/scan.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "driver/messages.h"
#include "stream/frame_header.h"

namespace velmo {

namespace {

constexpr std::int32_t layer1_samples = 384;
constexpr std::int32_t layer2_samples = 1152;
constexpr std::int32_t half_rate_layer3_samples = 576;

bool keep_scanning(const BitReader& reader, const CutOptions& options) {
    const bool range_passed =
        options.end_given && options.stop_early && options.end_rule == EndRule::settled;
    return reader.end_of_stream == 0 && !range_passed;
}

// The header and everything of the frame's audio data that can be walked.
// Layer III and the reserved layer end behind the header or crc_check word.
// Returns the frame's samples at its own rate: a Layer I or II frame sets
// the count that later MPEG-1 Layer III frames take; a half-rate or MPEG-2.5
// Layer III frame has 576.
std::int32_t read_frame(BitReader& reader, ScanState& state, FrameParams& params,
                        BodyScratch& scratch) {
    decode_frame_header(reader, params);
    const FrameHeader& header = *params.header;
    if (state.frame_count == 0) print_music_specs(params, stdout);
    if (header.error_protection == 1) {
        std::int32_t crc_check = 0;  // read, never compared
        read_crc_word(reader, crc_check);
    }
    if (header.layer == 1) {
        state.samples_per_frame = layer1_samples;
        walk_layer1_body(reader, params, scratch);
    } else if (header.layer == 2) {
        state.samples_per_frame = layer2_samples;
        walk_layer2_body(reader, params, scratch);
    }
    if (header.layer == 3 && header.version != mpeg1) return half_rate_layer3_samples;
    return state.samples_per_frame;
}

// A syncword pattern inside a frame is not a frame: when the header declares
// the frame's length and the reader has not gone past that end, the search
// starts at the declared end. A walk that ran past it, and a header that
// declares no length, search right behind what was read.
void find_next_syncword(BitReader& reader, const FrameHeader& header, FramePosition& position) {
    const std::uint32_t length = declared_frame_length(header);
    const std::uint64_t declared_end = std::uint64_t{position.offset} + length;
    if (length != 0 && reader.bytes_consumed <= declared_end) {
        constexpr std::uint64_t last_offset = std::numeric_limits<std::uint32_t>::max();
        skip_to_offset(reader, static_cast<std::uint32_t>(std::min(declared_end, last_offset)));
    }
    // not found: bytes_consumed is then the input's length
    position.next_offset = find_sync(reader) ? reader.bytes_consumed - 2 : reader.bytes_consumed;
}

// One frame from its syncword on. False when the input ended inside it: the
// frame is then neither counted nor recorded.
bool scan_frame(BitReader& reader, CutOptions& options, ScanState& state, FrameParams& params,
                BodyScratch& scratch, Progress* progress) {
    FramePosition& current = state.current_position;
    current.frame_number = state.frame_count;
    current.start_clock = current.end_clock;
    current.offset = current.next_offset;

    const std::int32_t samples = read_frame(reader, state, params, scratch);
    // n samples at a half or a quarter of an MPEG-1 rate are 2n or 4n at it
    const FrameHeader& header = *params.header;
    frame_clock_advance(current.end_clock,
                        samples * clock_sample_scale[static_cast<std::size_t>(header.version)],
                        header.sampling_frequency);
    if (reader.end_of_stream != 0) {
        if (progress != nullptr) progress_finish(*progress);
        std::printf(msg_eof_in_frame, static_cast<long>(state.frame_count));
        return false;
    }
    ++state.frame_count;
    if (header.mode == 1) ++state.joint_frame_count;

    find_next_syncword(reader, header, current);
    state.last_position = current;
    apply_start_rule(options, state);
    apply_end_rule(options, state);
    return true;
}

}  // namespace

void scan_state_reset(ScanState& state) {
    state.frame_count = 0;
    state.joint_frame_count = 0;
    state.samples_per_frame = layer2_samples;
    frame_position_reset(state.current_position);
    frame_position_reset(state.last_position);
    frame_position_reset(state.start_position);
    frame_position_reset(state.end_position);
}

bool find_first_sync(BitReader& reader, std::uint32_t tag_length, ScanState& state) {
    if (tag_length != 0) skip_to_offset(reader, tag_length);
    if (!find_sync(reader)) return false;
    state.current_position.next_offset = reader.bytes_consumed - 2;
    return true;
}

void scan_frames(BitReader& reader, CutOptions& options, ScanState& state, BodyScratch& scratch,
                 Progress* progress) {
    FrameHeader header{};
    FrameParams params{};
    params.header = &header;
    while (keep_scanning(reader, options)) {
        if (!scan_frame(reader, options, state, params, scratch, progress)) break;
        if (progress != nullptr) progress_update(*progress, reader.bytes_consumed);
    }
    if (progress != nullptr) progress_finish(*progress);
    if (!options.stop_early) {
        std::printf(msg_total_frames, static_cast<unsigned long>(state.frame_count));
        if (state.joint_frame_count != 0) {
            std::printf(msg_joint_frames, static_cast<unsigned long>(state.joint_frame_count));
        }
    }
}

void apply_start_rule(CutOptions& options, ScanState& state) {
    const FramePosition& current = state.current_position;
    bool is_start = false;
    switch (options.start_rule) {
        case StartRule::at_frame:
            is_start = current.frame_number == options.start_frame_number;
            break;
        case StartRule::at_time:
            // the frame playing at that instant; on a boundary, the one that begins there
            is_start = options.start_seconds >= current.start_clock.seconds &&
                       options.start_seconds < current.end_clock.seconds;
            break;
        case StartRule::settled:
            break;
    }
    if (is_start) {
        state.start_position = current;
        options.start_rule = StartRule::settled;
    }
}

void apply_end_rule(CutOptions& options, ScanState& state) {
    const FramePosition& current = state.current_position;
    const FramePosition& start = state.start_position;
    bool passes = false;
    switch (options.end_rule) {
        case EndRule::end_frame:
            passes = current.frame_number < options.end_frame_number;
            break;
        case EndRule::end_time:
            passes = current.end_clock.seconds < options.end_seconds;
            break;
        case EndRule::length_frames:
            // the sum wraps modulo 2^32
            passes = current.frame_number < start.frame_number + options.length_in_frames;
            break;
        case EndRule::length_seconds:
            passes =
                current.end_clock.seconds < start.start_clock.seconds + options.length_in_seconds;
            break;
        case EndRule::settled:
        case EndRule::malformed:
            return;
    }
    if (passes) {
        state.end_position = current;
    } else if (options.start_rule == StartRule::settled) {
        options.end_rule = EndRule::settled;
    }
}

void find_next_frame(BitReader& reader, const FrameHeader& header, FramePosition& position) {
    find_next_syncword(reader, header, position);
}

}  // namespace velmo
