#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

#include "stream/frame_header.h"

namespace velmo {

// How far a scan has come, told to whoever shows it (the command line's
// progress line); the scan itself prints nothing. The one-thread scan looks
// once every progress_check_frames frames, the scan on threads at least once
// every progress_interval while it waits for a chunk and after each chunk it
// joins; what is shown, and when, is the hook's.

using ProgressClock = std::chrono::steady_clock;

inline constexpr std::uint32_t progress_check_frames =
    256;  // frames between two looks at the clock
inline constexpr ProgressClock::duration progress_interval = std::chrono::milliseconds(250);
inline constexpr std::uint32_t progress_never = std::numeric_limits<std::uint32_t>::max();

struct ScanProgress {
    // Told the bytes read so far; returns the frames until the next look
    // (progress_never: none for four billion frames).
    std::uint32_t (*look)(void* context, std::uint64_t bytes_consumed);
    void* context;
    std::uint32_t frames_to_look;  // until the next look
    // the stream description, once frame 0's header has been read; null: none
    void (*describe_first_frame)(const FrameParams& params) = nullptr;
};

// A look now, whatever frames_to_look says.
inline void progress_look(ScanProgress& progress, std::uint64_t bytes_consumed) {
    progress.frames_to_look = progress.look(progress.context, bytes_consumed);
}

// Once per frame, with the reader's bytes_consumed; looks only when
// frames_to_look runs out.
inline void progress_update(ScanProgress& progress, std::uint32_t bytes_consumed) {
    if (--progress.frames_to_look == 0) progress_look(progress, bytes_consumed);
}

}  // namespace velmo
