#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "stream/frame_header.h"
#include "stream/input_file.h"

namespace velmo {

// A long scan shows how far through the input it has come, as one line on
// standard error that is rewritten in place and erased when the scan ends:
//   "velmo: scanning  42%  15118212 of 35995000 bytes"
// Only on a terminal, and only once the scan has run for a second; standard
// output never sees it.

using ProgressClock = std::chrono::steady_clock;

// The progress line; the rest of the program's texts are in cli/messages.h.
inline constexpr const char* msg_progress = "\rvelmo: scanning %3u%%  %*llu of %llu bytes";

inline constexpr std::uint32_t progress_check_frames =
    256;  // frames between two looks at the clock
inline constexpr ProgressClock::duration progress_delay = std::chrono::seconds(1);
inline constexpr ProgressClock::duration progress_interval = std::chrono::milliseconds(250);

struct Progress {
    std::FILE* terminal;                  // where the line goes; null: nothing is ever written
    std::uint64_t input_size;             // bytes in the input, the 100 %
    std::uint32_t frames_to_check;        // frames until the clock is read again
    ProgressClock::time_point next_show;  // the line is (re)written at or after this time
    std::uint32_t shown_width;            // characters of the line on the terminal; 0: none
    // the stream description, once frame 0's header has been read; null: none
    void (*describe_first_frame)(const FrameParams& params) = nullptr;
};

// For a scan of input that starts now. The line goes to standard error when
// that is a terminal, which is decided here, once.
Progress progress_begin(const InputFile& input);

// The same with the terminal (null for none), the input's size and the scan's
// start given.
Progress progress_begin(std::FILE* terminal, std::uint64_t input_size,
                        ProgressClock::time_point start);

// The look at the clock behind progress_update: writes the line when it is
// due at now, with bytes_consumed of input_size read.
void progress_check(Progress& progress, std::uint64_t bytes_consumed,
                    ProgressClock::time_point now);

// Once per frame, with the reader's bytes_consumed; reads the clock only
// every progress_check_frames frames.
inline void progress_update(Progress& progress, std::uint32_t bytes_consumed) {
    if (--progress.frames_to_check == 0) {
        progress_check(progress, bytes_consumed, ProgressClock::now());
    }
}

// Erases the line, when one is shown, and writes nothing from then on.
void progress_finish(Progress& progress);

}  // namespace velmo
