#include "scan/silence_scan.h"

#include <algorithm>

#include "scan/range_rules.h"
#include "stream/level_step.h"
#include "stream/silence_tracker.h"

namespace velmo {

namespace {

bool in_range(const CutOptions& options, const ScanState& state) {
    // the end rule settles at the first frame behind the range
    return start_settled(options, state.range) &&
           !(options.end_given && end_settled(options, state.range));
}

bool keep_scanning(const BitReader& reader, const CutOptions& options, const ScanState& state) {
    const bool range_passed =
        options.end_given && options.stop_early && end_settled(options, state.range);
    return reader.end_of_stream == 0 && !range_passed;
}

// The frame of the open run playing at instant: the last kept whose start
// is not behind it.
PieceStart frame_at(const std::vector<PieceStart>& frames, double instant) {
    auto behind = std::upper_bound(
        frames.begin(), frames.end(), instant,
        [](double t, const PieceStart& frame) { return t < frame.seconds; });
    return behind == frames.begin() ? frames.front() : *(behind - 1);
}

void keep_run_frame(SilenceLog& log, const FramePosition& frame) {
    if (log.run_frame_count++ % log.stride != 0) return;
    if (log.run_frames.size() == run_frames_kept) {
        // every other one goes: a very long run keeps its middle to a few frames
        std::size_t kept = 0;
        for (std::size_t i = 0; i < log.run_frames.size(); i += 2)
            log.run_frames[kept++] = log.run_frames[i];
        log.run_frames.resize(kept);
        log.stride *= 2;
        if ((log.run_frame_count - 1) % log.stride != 0) return;
    }
    log.run_frames.push_back(PieceStart{frame.frame_number, frame.offset, frame.start_clock.seconds});
}

void split_at(SilenceLog& log, const SilenceFound& silence) {
    PieceLog& split = *log.split;
    if (silence.at_range_start || silence.at_range_end) return;
    const double before =
        split.later_starts.empty() ? log.range_start_seconds : split.later_starts.back().seconds;
    if (silence.middle.seconds - before >= shortest_silence_piece)
        split.later_starts.push_back(silence.middle);
}

void close_run(SilenceLog& log, bool at_range_end) {
    if (!log.open) return;
    log.open = false;
    SilenceFound& run = log.run;
    run.at_range_end = at_range_end;
    // the blocks at either end may hold silent samples too; a Layer III
    // run also loses a granule at either end to the overlaps of the
    // transform (the one before a silence reaches into its first granule,
    // its last granule's window already reaches the sound behind)
    const double edge_blocks = log.layer3 ? 4.0 : 2.0;
    const double length = run.end_seconds - run.start_seconds + edge_blocks * log.block_seconds;
    if (length + 1e-9 < log.shortest_seconds || log.run_frames.empty()) return;
    run.middle = frame_at(log.run_frames, (run.start_seconds + run.end_seconds) / 2);
    if (log.on_silence != nullptr) log.on_silence(run, log.context);
    if (log.keep) log.found.push_back(run);
    if (log.split != nullptr) split_at(log, run);
}

void log_frame(SilenceLog& log, const FrameLevels& levels, const FramePosition& frame,
               bool layer3, bool range_start) {
    if (levels.blocks == 0) return;
    // most frames: every block loud and no run open
    if (!log.open && !layer3 && !(levels.peak[0] < log.threshold) &&
        !(levels.peak[1] < log.threshold) && !(levels.peak[2] < log.threshold))
        return;
    const double start = frame.start_clock.seconds;
    const double block = (frame.end_clock.seconds - start) / levels.blocks;
    bool kept = false;
    for (std::int32_t k = 0; k < levels.blocks; ++k) {
        float level = levels.peak[static_cast<std::size_t>(k)];
        if (layer3) {
            const float own = level;
            level = std::max(level, log.previous_level);
            log.previous_level = own;
        }
        if (!(level < log.threshold)) {
            close_run(log, false);
            continue;
        }
        const double block_start = start + k * block;
        if (!log.open) {
            log.open = true;
            log.run = SilenceFound{block_start, block_start, 0.0f, {}, range_start && k == 0, false};
            log.block_seconds = block;
            log.layer3 = layer3;
            log.run_frames.clear();
            log.run_frame_count = 0;
            log.stride = 1;
        }
        log.run.end_seconds = block_start + block;
        log.run.loudest = std::max(log.run.loudest, level);
        if (!kept) keep_run_frame(log, frame);
        kept = true;
    }
}

}  // namespace

SilenceLog silence_log_begin(const CutOptions& options, PieceLog* split) {
    SilenceLog log;
    log.threshold = threshold_from_dbfs(options.silence_dbfs);
    log.shortest_seconds = split != nullptr ? options.split_silence_seconds : options.silence_seconds;
    log.split = split;
    log.run_frames.reserve(run_frames_kept);
    return log;
}

ScanStop scan_frames_silences(BitReader& reader, const CutOptions& options, ScanState& state,
                              BodyScratch& scratch, ScanProgress* progress, PieceLog* pieces,
                              SilenceLog& log) {
    FrameHeader header{};
    FrameParams params{};
    params.header = &header;
    FrameLevels levels;
    Layer3LevelState layer3;
    layer3_levels_begin(layer3, log.threshold);
    while (keep_scanning(reader, options, state)) {
        FramePosition& current = state.current_position;
        current.frame_number = state.frame_count;
        current.start_clock = current.end_clock;
        current.offset = current.next_offset;
        const FrameStep step = read_next_frame_levels(reader, params, scratch, layer3,
                                                      current.offset, state.samples_per_frame,
                                                      log.threshold, levels);
        if (state.frame_count == 0 && progress != nullptr &&
            progress->describe_first_frame != nullptr)
            progress->describe_first_frame(params);
        advance_frame_clock(current.end_clock, step.samples, header);
        if (!step.complete) return ScanStop::ended_in_frame;
        ++state.frame_count;
        if (header.mode == 1) ++state.joint_frame_count;
        current.next_offset = step.next_offset;
        state.bytes_between_frames += bytes_behind_frame(header, current.offset, step.next_offset);
        state.last_position = current;
        track_frame(options, state);
        if (pieces != nullptr) piece_log_frame(*pieces, options, state);
        // the next frame's first Layer III granule may go unread only behind a logged one
        layer3.before_taken = false;
        if (in_range(options, state)) {
            layer3.before_taken = true;
            const bool range_start = !log.range_seen;
            if (range_start) log.range_start_seconds = current.start_clock.seconds;
            log.range_seen = true;
            log.range_end_seconds = current.end_clock.seconds;
            log_frame(log, levels, current, header.layer == 3, range_start);
        } else if (log.range_seen) {
            close_run(log, true);
        }
        if (progress != nullptr) progress_update(*progress, reader.bytes_consumed);
    }
    return ScanStop::stopped;
}

void silence_log_end(SilenceLog& log) {
    close_run(log, true);
    const double range_end_seconds = log.range_end_seconds;
    if (log.split == nullptr) return;
    auto& starts = log.split->later_starts;
    while (!starts.empty() && range_end_seconds - starts.back().seconds < shortest_silence_piece)
        starts.pop_back();
}

}  // namespace velmo
