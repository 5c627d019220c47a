#pragma once

// Lines on standard error about what the input holds besides MPEG audio
// frames. Standard output and the status are left as they are.

#include <cstdint>
#include <string>

#include "scan/cut_options.h"
#include "scan/scan_state.h"
#include "stream/riff_wave.h"

namespace velmo {

// A size in bytes for a message: "512 bytes", "40.9 kB", "40.9 MB" (powers
// of 1000).
std::string size_text(std::uint64_t bytes);

// A RIFF/WAVE input gets its line. Where its format tag says MPEG audio, the
// first frame is sought in the data chunk, and without a start option the
// range starts at the first frame, so that the cut holds no WAVE header.
// Returns where the search for the first frame starts (0 for other inputs).
std::uint32_t note_riff_wave(const RiffWave& wave, CutOptions& options);

// Whether the bytes outside frames make a large part of what the scan read:
// more than a tenth, and more than outside_frames_floor bytes.
inline constexpr std::uint64_t outside_frames_floor = 4096;

// Bytes outside frames, of the scanned bytes (from skipped on, the tag or
// the part of a WAVE file in front of its data): those in front of the first
// frame at first_frame and those between frames and behind the last.
struct OutsideFrames {
    std::uint64_t before = 0;
    std::uint64_t between = 0;
    std::uint64_t scanned = 0;
};

// The count for a scan that found its first frame at first_frame and read up
// to scanned_end.
OutsideFrames outside_frames(const ScanState& state, std::uint32_t skipped,
                             std::uint32_t first_frame, std::uint64_t scanned_end);

// One line on standard error when they make a large part.
void note_outside_frames(const OutsideFrames& outside);

}  // namespace velmo
