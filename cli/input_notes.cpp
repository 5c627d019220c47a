/*
 * Reports on standard error what the input holds besides MPEG frames. note_riff_wave may change
 * the start rule in the caller's options, so it has to run before they are used. Once a scan has
 * its positions, outside_frames turns them into byte counts, and note_outside_frames prints them
 * through size_text if they are large enough.
 */
#include "cli/input_notes.h"

#include <array>
#include <cstdio>

#include "cli/messages.h"

namespace velmo {

std::string size_text(std::uint64_t bytes) {
    std::array<char, 32> text{};
    if (bytes < 1000) {
        std::snprintf(text.data(), text.size(), "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1000000) {
        std::snprintf(text.data(), text.size(), "%.1f kB", static_cast<double>(bytes) / 1e3);
    } else {
        std::snprintf(text.data(), text.size(), "%.1f MB", static_cast<double>(bytes) / 1e6);
    }
    return text.data();
}

std::uint32_t note_riff_wave(const RiffWave& wave, CutOptions& options) {
    if (!wave.is_wave) return 0;
    std::fflush(stdout);
    const char* path = options.input_path.c_str();
    if (!holds_mpeg_audio(wave)) {
        std::fprintf(stderr, msg_wave_file, path, static_cast<unsigned>(wave.format_tag));
        return 0;
    }
    std::fprintf(stderr, msg_wave_mpeg, path, static_cast<unsigned>(wave.format_tag));
    // Only the settled rule gives way to frame 0; another start rule stays as it was.
    if (options.start_rule == StartRule::settled) {
        options.start_rule = StartRule::at_frame;
        options.start_frame_number = 0;
    }
    return wave.data_offset;
}

OutsideFrames outside_frames(const ScanState& state, std::uint32_t skipped,
                             std::uint32_t first_frame, std::uint64_t scanned_end) {
    OutsideFrames outside;
    // The values are unsigned: without the test, a first frame in front of skipped would wrap to a
    // huge count.
    outside.before = first_frame > skipped ? first_frame - skipped : 0;
    outside.between = state.bytes_between_frames;
    outside.scanned = scanned_end > skipped ? scanned_end - skipped : 0;
    return outside;
}

void note_outside_frames(const OutsideFrames& outside) {
    const std::uint64_t total = outside.before + outside.between;
    // Exactly a tenth stays silent: 5000 of 50000 bytes prints nothing, 5001 prints the line.
    if (total <= outside_frames_floor || total * 10 <= outside.scanned) return;
    std::fflush(stdout);
    std::fprintf(stderr, msg_outside_frames, size_text(total).c_str(),
                 size_text(outside.scanned).c_str(), size_text(outside.before).c_str(),
                 size_text(outside.between).c_str());
}

}  // namespace velmo
