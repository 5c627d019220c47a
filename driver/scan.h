#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "driver/cut_options.h"
#include "driver/frame_clock.h"
#include "driver/progress.h"
#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"

namespace velmo {

struct PieceLog;

// The frame scan's record: counters and the four positions the range report
// reads afterwards.
struct ScanState {
    std::uint32_t frame_count;        // complete frames so far; the number of the frame under scan
    std::uint32_t joint_frame_count;  // complete frames in joint stereo mode
    std::int32_t
        samples_per_frame;  // 384 after a Layer I frame, 1152 after Layer II; kept by others
    FramePosition current_position;  // the frame under scan; its end_clock is the running clock
    FramePosition last_position;     // the last complete frame
    FramePosition start_position;    // the start frame, or zeroed without a start option
    FramePosition end_position;      // the latest frame that passed the end rule, or zeroed
};

// Counters to 0, samples_per_frame to 1152, the four positions to zero.
void scan_state_reset(ScanState& state);

// The search for the first frame. A tag of tag_length bytes at the start of
// the input is skipped first (0: no tag), so that nothing in it is taken for
// a syncword; input that ends inside the tag has none. When a syncword is
// found, its offset goes into current_position.next_offset, where the first
// frame takes it from. False when the input holds no syncword.
bool find_first_sync(BitReader& reader, std::uint32_t tag_length, ScanState& state);

// Walks the frames from the first syncword on (find_first_sync has found it),
// applying the start and end rules to every complete frame, until the input
// ends or, with an end option and stop_early, the range end has been passed.
// Changes start_rule and end_rule of options and nothing else there. The
// sample area of scratch is set; the rest needs no clearing. A progress, when
// given, is updated once per frame and finished before anything is printed;
// a piece log, when given, sees every complete frame after its rules.
void scan_frames(BitReader& reader, CutOptions& options, ScanState& state, BodyScratch& scratch,
                 Progress* progress = nullptr, PieceLog* pieces = nullptr);

// The search for the frame behind the one at position.offset, whose header
// the reader has read (and, where the scan walks it, its audio data): from the
// declared end, or behind what was read; sets position.next_offset.
//
// A syncword pattern inside a frame is not a frame: when the header declares
// the frame's length and the reader has not gone past that end, the search
// starts at the declared end. A walk that ran past it, and a header that
// declares no length, search right behind what was read. Inline: every
// frame of every scan comes through here.
inline void find_next_frame(BitReader& reader, const FrameHeader& header,
                            FramePosition& position) {
    const std::uint32_t length = declared_frame_length(header);
    const std::uint64_t declared_end = std::uint64_t{position.offset} + length;
    if (length != 0 && reader.bytes_consumed <= declared_end) {
        constexpr std::uint64_t last_offset = std::numeric_limits<std::uint32_t>::max();
        skip_to_offset(reader, static_cast<std::uint32_t>(std::min(declared_end, last_offset)));
    }
    // not found: bytes_consumed is then the input's length
    position.next_offset = find_sync(reader) ? reader.bytes_consumed - 2 : reader.bytes_consumed;
}

// How scan_frames_until ended: the scan is over (the input ended behind a
// frame, or the range end has been passed), the input ended inside the frame
// numbered frame_count, or the next frame begins at or behind the offset
// given.
enum class ScanStop { stopped, ended_in_frame, reached_offset };

inline constexpr std::uint64_t no_offset = std::uint64_t{1} << 32;  // behind every frame

// The loop of scan_frames without its last lines: scans frame after frame
// while scan_frames would and the next frame begins before stop_offset.
// Prints nothing but the stream description line of frame 0.
ScanStop scan_frames_until(BitReader& reader, CutOptions& options, ScanState& state,
                           BodyScratch& scratch, Progress* progress, std::uint64_t stop_offset,
                           PieceLog* pieces = nullptr);

// What scan_frames prints once its loop has ended: the progress line erased,
// the EOF warning when the input ended inside a frame, and the totals
// without stop_early.
void finish_scan(const CutOptions& options, const ScanState& state, ScanStop stop,
                 Progress* progress);

// The steps of one frame that depend on nothing but the bytes from its
// syncword on, for whoever walks frames: the header (into *params.header),
// the crc_check word and the body walk of Layers I and II. A Layer I or II
// frame sets samples_per_frame; other layers leave it. Returns the frame's
// samples at its own rate: samples_per_frame, or 576 for a half-rate or
// MPEG-2.5 Layer III frame.
std::int32_t read_frame(BitReader& reader, std::int32_t& samples_per_frame, FrameParams& params,
                        BodyScratch& scratch);

// The frame's play time, samples at its own rate (read_frame), added to clock.
void advance_frame_clock(FrameClock& clock, std::int32_t samples, const FrameHeader& header);

// The rules' tests on one frame, without changing anything: whether it is
// the start frame, and whether it passes the end rule's test with start as
// the start frame (false for a settled or malformed rule).
bool is_start_frame(const CutOptions& options, const FramePosition& frame);
bool passes_end_rule(const CutOptions& options, const FramePosition& start,
                     const FramePosition& frame);

// The start rule on current_position: copies it into start_position and
// settles the rule when it is the start frame.
void apply_start_rule(CutOptions& options, ScanState& state);

// The end rule on current_position, after apply_start_rule of the same frame:
// a frame that passes becomes end_position; one that fails settles the rule,
// but only once the start frame has been found.
void apply_end_rule(CutOptions& options, ScanState& state);

}  // namespace velmo
