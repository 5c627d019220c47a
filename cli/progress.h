#pragma once

#include <cstdint>
#include <cstdio>

#include "scan/progress.h"
#include "stream/input_file.h"

namespace velmo {

// A long scan shows how far through the input it has come, as one line on
// standard error that is rewritten in place and erased when the scan ends:
//   "velmo: scanning  42%  15118212 of 35995000 bytes"
// Only on a terminal, and only once the scan has run for a second; standard
// output never sees it. The scan tells how far it has come through the
// hook (scan/progress.h) that progress_hook makes.

inline constexpr ProgressClock::duration progress_delay = std::chrono::seconds(1);

struct Progress {
    std::FILE* terminal;                  // where the line goes; null: nothing is ever written
    std::uint64_t input_size;             // bytes in the input, the 100 %
    ProgressClock::time_point next_show;  // the line is (re)written at or after this time
    std::uint32_t shown_width;            // characters of the line on the terminal; 0: none
};

// For a scan of input that starts now. The line goes to standard error when
// that is a terminal, which is decided here, once.
Progress progress_begin(const InputFile& input);

// The same with the terminal (null for none), the input's size and the scan's
// start given.
Progress progress_begin(std::FILE* terminal, std::uint64_t input_size,
                        ProgressClock::time_point start);

// A look at the clock: writes the line when it is due at now, with
// bytes_consumed of input_size read. Returns the frames until the scan is
// to look again: progress_check_frames, or progress_never once nothing is
// ever written.
std::uint32_t progress_check(Progress& progress, std::uint64_t bytes_consumed,
                             ProgressClock::time_point now);

// The hook for a scan that progress follows: each look reads the clock and
// calls progress_check.
ScanProgress progress_hook(Progress& progress);

// Erases the line, when one is shown, and writes nothing from then on.
void progress_finish(Progress& progress);

}  // namespace velmo
