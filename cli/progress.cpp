/*
 * Keeps a one-line progress display on a terminal while a scan runs. progress_begin decides
 * whether there is a display at all and leaves a null terminal if not, which the other functions
 * test before they write. The hook carries a pointer to the caller's Progress into progress_check,
 * which rewrites the line when it is due and records its width for progress_finish to blank.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "cli/messages.h"

namespace velmo {

namespace {

unsigned long long as_ull(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

// Digits of the input's size: the count read is padded to it, so that the
// line keeps its width while it is rewritten.
int digits(std::uint64_t value) {
    // Starts at one so that 0 counts as one digit; 35995000 gives 8.
    int count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

}  // namespace

Progress progress_begin(const InputFile& input) {
    const bool sized = input.size > 0;
    std::FILE* terminal = sized && isatty(STDERR_FILENO) == 1 ? stderr : nullptr;
    return progress_begin(terminal, input.size, ProgressClock::now());
}

Progress progress_begin(std::FILE* terminal, std::uint64_t input_size,
                        ProgressClock::time_point start) {
    // A size of zero must never reach progress_check with a terminal, since it divides by the
    // size.
    const bool shows = terminal != nullptr && input_size != 0;
    return Progress{shows ? terminal : nullptr, input_size, start + progress_delay, 0};
}

std::uint32_t progress_check(Progress& progress, std::uint64_t bytes_consumed,
                             ProgressClock::time_point now) {
    if (progress.terminal == nullptr) return progress_never;
    if (now < progress.next_show) return progress_check_frames;
    // Counted from now rather than from the missed due time, so a late look is not followed by a
    // burst of rewrites.
    progress.next_show = now + progress_interval;

    const std::uint64_t size = progress.input_size;
    // Capped at the size, so the percentage stays at or below 100: 15118212 of 35995000 gives 42,
    // rounded down.
    const std::uint64_t read = std::min(bytes_consumed, size);
    std::array<char, 96> line{};
    const int length = std::snprintf(line.data(), line.size(), msg_progress,
                                     static_cast<unsigned>(read * 100 / size), digits(size),
                                     as_ull(read), as_ull(size));
    if (length <= 1) return progress_check_frames;
    // snprintf returns the untruncated length, so a longer text is cut to the 95 characters the
    // array holds.
    const auto count = std::min(static_cast<std::size_t>(length), line.size() - 1);
    std::fwrite(line.data(), 1, count, progress.terminal);
    std::fflush(progress.terminal);
    progress.shown_width = static_cast<std::uint32_t>(count - 1);
    return progress_check_frames;
}

ScanProgress progress_hook(Progress& progress) {
    // The lambda captures nothing and reaches the Progress through context, so that object must
    // outlive the hook.
    const auto look = [](void* context, std::uint64_t bytes_consumed) {
        return progress_check(*static_cast<Progress*>(context), bytes_consumed,
                              ProgressClock::now());
    };
    const bool shows = progress.terminal != nullptr;
    return ScanProgress{look, &progress, shows ? progress_check_frames : progress_never};
}

void progress_finish(Progress& progress) {
    if (progress.terminal != nullptr && progress.shown_width != 0) {
        std::array<char, 96> blank{};
        // Two places stay free for the carriage returns around the blanks.
        const std::size_t width = std::min<std::size_t>(progress.shown_width, blank.size() - 2);
        blank[0] = '\r';
        std::fill_n(blank.begin() + 1, width, ' ');
        blank[width + 1] = '\r';
        std::fwrite(blank.data(), 1, width + 2, progress.terminal);
        std::fflush(progress.terminal);
    }
    // Later checks now return progress_never, and a second finish writes nothing.
    progress.terminal = nullptr;
    progress.shown_width = 0;
}

}  // namespace velmo
