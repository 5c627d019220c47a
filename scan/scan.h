#pragma once

#include <cstdint>

#include "scan/cut_options.h"
#include "scan/pieces.h"
#include "scan/progress.h"
#include "scan/scan_state.h"
#include "scan/silence_scan.h"
#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_clock.h"
#include "stream/frame_header.h"
#include "stream/frame_step.h"

namespace velmo {

// The search for the first frame. A tag of tag_length bytes at the start of
// the input is skipped first (0: no tag), so that nothing in it is taken for
// a syncword; input that ends inside the tag has none. A syncword counts
// only where its frame is confirmed (first_frame.h); elsewhere the search
// goes on from the byte behind its first byte. The first confirmed
// syncword's offset goes into current_position.next_offset, where the first
// frame takes it from. False when the input holds no confirmed syncword.
bool find_first_sync(BitReader& reader, std::uint32_t tag_length, ScanState& state);

// How scan_frames_until ended: the scan is over (the input ended behind a
// frame, or the range end has been passed), the input ended inside the frame
// numbered frame_count, or the next frame begins at or behind the offset
// given.
enum class ScanStop { stopped, ended_in_frame, reached_offset };

inline constexpr std::uint64_t no_offset = std::uint64_t{1} << 32;  // behind every frame

// Walks the frames from the first syncword on (find_first_sync has found it),
// applying the start and end rules to every complete frame, until the input
// ends, or, with an end option and stop_early, the range end has been passed,
// or the next frame begins at or behind stop_offset. The rules' state is
// state.range; options stay as they are. The sample area of scratch is
// set; the rest needs no clearing. A progress, when given, is updated once
// per frame and describes frame 0; a piece log, when given, sees every
// complete frame after its rules, and so does a silence log, with the
// frame's levels (read only when one is given). Prints nothing itself.
ScanStop scan_frames_until(BitReader& reader, const CutOptions& options, ScanState& state,
                           BodyScratch& scratch, ScanProgress* progress, std::uint64_t stop_offset,
                           PieceLog* pieces = nullptr, SilenceLog* silences = nullptr);

}  // namespace velmo
