#include "scan/silence_scan.h"

#include <algorithm>

#include "scan/range_rules.h"
#include "stream/layer3_side_info.h"
#include "stream/level_step.h"
#include "stream/silence_tracker.h"

namespace velmo {

namespace {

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
    log.run_frames.push_back(PieceStart{frame.frame_number, frame.offset, clock_seconds(frame.start_clock)});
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
    if (++log.closed > log.told) {
        log.told = log.closed;
        if (log.on_silence != nullptr) log.on_silence(run, log.context);
    }
    if (log.keep) log.found.push_back(run);
    if (log.split != nullptr) split_at(log, run);
}

// The blocks of a frame, each at the level the rule takes.
void log_blocks(SilenceLog& log, const FrameLevels& levels, const FramePosition& frame,
                bool layer3, bool range_start) {
    // most frames: every block loud and no run open
    if (!log.open && !(levels.peak[0] < log.threshold) && !(levels.peak[1] < log.threshold) &&
        !(levels.peak[2] < log.threshold))
        return;
    const double start = clock_seconds(frame.start_clock);
    const double block = (clock_seconds(frame.end_clock) - start) / levels.blocks;
    bool kept = false;
    for (std::int32_t k = 0; k < levels.blocks; ++k) {
        const float level = levels.peak[static_cast<std::size_t>(k)];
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

// A Layer III frame's blocks as loud as the louder of each and the one
// before; previous: the block before the first.
FrameLevels overlapped(const FrameLevels& levels, float& previous) {
    FrameLevels heard = levels;
    for (std::int32_t k = 0; k < levels.blocks; ++k) {
        float& level = heard.peak[static_cast<std::size_t>(k)];
        const float own = level;
        level = std::max(level, previous);
        previous = own;
    }
    return heard;
}

void log_frame(SilenceLog& log, const FrameLevels& levels, const FramePosition& frame,
               bool layer3, bool range_start) {
    if (levels.blocks == 0) return;
    if (!layer3) {
        log_blocks(log, levels, frame, false, range_start);
        return;
    }
    log_blocks(log, overlapped(levels, log.previous_level), frame, true, range_start);
}

// Where a Layer III frame's main data area lies and whether its frame
// forgets the reservoir (as read_frame_levels does): its length in bytes,
// or -1.
std::int32_t main_data_area(const FrameHeader& header) {
    if (header.layer != 3) return -1;
    const auto length = static_cast<std::int32_t>(declared_frame_length(header));
    const std::int32_t body = length - 4 - (header.error_protection == 1 ? 2 : 0);
    if (length == 0 || body <= 0) return -1;
    const auto side =
        static_cast<std::int32_t>(layer3_side_info_size(header.version, header.mode == 3 ? 1 : 2));
    return std::clamp(body - side, 0, static_cast<std::int32_t>(main_data_area_most));
}

std::uint8_t own_clock_index(ChunkLevels& chunk, const FrameClock& own) {
    for (std::size_t i = 0; i < chunk.own_count; ++i) {
        if (chunk.own_clocks[i] == own) return static_cast<std::uint8_t>(i);
    }
    if (chunk.own_count == own_clocks_kept) {
        chunk.usable = false;
        return 0;
    }
    chunk.own_clocks[chunk.own_count] = own;
    return static_cast<std::uint8_t>(chunk.own_count++);
}

}  // namespace

SilenceLog silence_log_begin(const CutOptions& options, PieceLog* split) {
    SilenceLog log;
    log.threshold = threshold_from_dbfs(options.silence_dbfs);
    log.shortest_seconds = split != nullptr ? options.split_silence_seconds : options.silence_seconds;
    log.split = split;
    log.run_frames.reserve(run_frames_kept);
    layer3_levels_begin(log.reservoir, log.threshold);
    return log;
}

bool silence_in_range(const CutOptions& options, const ScanState& state) {
    // the end rule settles at the first frame behind the range
    return start_settled(options, state.range) &&
           !(options.end_given && end_settled(options, state.range));
}

void silence_log_frame(SilenceLog& log, const CutOptions& options, const ScanState& state,
                       bool layer3) {
    const FramePosition& current = state.current_position;
    // the next frame's first Layer III granule may go unread only behind a logged one
    log.reservoir.before_taken = false;
    if (silence_in_range(options, state)) {
        log.reservoir.before_taken = true;
        const bool range_start = !log.range_seen;
        if (range_start) log.range_start_seconds = clock_seconds(current.start_clock);
        log.range_seen = true;
        log.range_end_seconds = clock_seconds(current.end_clock);
        log_frame(log, log.levels, current, layer3, range_start);
    } else if (log.range_seen) {
        close_run(log, true);
    }
}

void silence_log_end(SilenceLog& log) {
    close_run(log, true);
    const double range_end_seconds = log.range_end_seconds;
    if (log.split == nullptr) return;
    auto& starts = log.split->later_starts;
    while (!starts.empty() && range_end_seconds - starts.back().seconds < shortest_silence_piece)
        starts.pop_back();
}

void chunk_levels_begin(ChunkLevels& chunk, float threshold, std::uint32_t first_common) {
    chunk.threshold = threshold;
    chunk.first_common = first_common;
    chunk.frames = 0;
    chunk.exact_state = false;
    chunk.fresh = 0;
    chunk.anchored = false;
    chunk.previous_known = false;
    chunk.previous_own = 0.0f;
    chunk.keeping = false;
    chunk.keep_from = 0;
    chunk.usable = true;
    chunk.loud_behind = false;
    chunk.layer3_kept = false;
    chunk.quiet.clear();
    chunk.follower_offsets.clear();
    chunk.follower_owns.clear();
    chunk.followable = false;
    chunk.own_count = 0;
    layer3_levels_begin(chunk.reservoir, threshold);
}

namespace {

// Whether the levels of a frame of the chain from first_common on are those
// the one-thread scan reads (the reservoir then holds the same bytes as far
// as main_data_begin reaches, or the frame reads nothing held).
bool levels_exact(ChunkLevels& chunk, const FrameHeader& header) {
    const std::int32_t area = main_data_area(header);
    // a frame of another layer or of no length reads nothing held
    const bool exact = chunk.exact_state || area < 0;
    chunk.fresh += static_cast<std::uint32_t>(std::max(area, 0));
    chunk.exact_state = chunk.exact_state || area < 0 || chunk.fresh >= reservoir_reach_most;
    return exact;
}

bool all_below(const FrameLevels& levels, float threshold) {
    bool below = true;
    for (std::int32_t k = 0; k < levels.blocks; ++k)
        below = below && levels.peak[static_cast<std::size_t>(k)] < threshold;
    return below;
}

// A frame of silent blocks only, right behind the last kept frame or its
// followers, whose last block was silent: one follower more. False where
// the frame is to be kept on its own.
bool follow(ChunkLevels& chunk, const FrameLevels& heard, bool layer3, std::uint32_t index) {
    if (!chunk.followable || chunk.loud_behind || !all_below(heard, chunk.threshold)) return false;
    QuietFrame& last = chunk.quiet.back();
    if (last.index + last.followers + 1 != index || last.blocks != heard.blocks ||
        last.layer3 != (layer3 ? 1 : 0) || chunk.follower_offsets.size() == followers_kept)
        return false;
    ++last.followers;
    for (std::int32_t k = 0; k < heard.blocks; ++k)
        last.followers_loudest = std::max(last.followers_loudest, heard.peak[static_cast<std::size_t>(k)]);
    chunk.follower_offsets.push_back(0);
    chunk.follower_owns.push_back(0);
    return true;
}

// A quiet frame kept on its own; false when the chunk keeps no more.
bool keep_quiet(ChunkLevels& chunk, const FrameLevels& heard, bool layer3, std::uint32_t index) {
    if (chunk.quiet.size() == quiet_frames_kept) {
        chunk.usable = false;
        return false;
    }
    QuietFrame frame;
    frame.index = index;
    frame.peak = heard.peak;
    frame.blocks = static_cast<std::uint8_t>(heard.blocks);
    frame.layer3 = layer3 ? 1 : 0;
    frame.loud_before = chunk.loud_behind ? 1 : 0;
    chunk.loud_behind = false;
    chunk.followable = heard.peak[static_cast<std::size_t>(heard.blocks - 1)] < chunk.threshold;
    chunk.quiet.push_back(frame);
    return true;
}

}  // namespace

bool chunk_levels_frame(ChunkLevels& chunk, const FrameHeader& header, bool& quiet) {
    quiet = false;
    const std::uint32_t i = chunk.frames++;
    if (i < chunk.first_common || !chunk.usable) return false;
    const bool exact = levels_exact(chunk, header);
    const FrameLevels& levels = chunk.levels;
    const bool layer3 = header.layer == 3;
    if (!chunk.anchored) {
        // the frame before the kept ones: the block before their first
        if (!exact) return false;
        chunk.anchored = true;
        if (layer3 && levels.blocks != 0) {
            chunk.previous_own = levels.peak[static_cast<std::size_t>(levels.blocks - 1)];
            chunk.previous_known = true;
        }
        return false;
    }
    const bool first = !chunk.keeping;
    if (first) chunk.keep_from = i;
    chunk.keeping = true;
    if (levels.blocks == 0) return first;
    FrameLevels heard = levels;
    if (layer3) {
        // the log's block before is the last Layer III block it took
        if (!chunk.previous_known) chunk.usable = false;
        heard = overlapped(levels, chunk.previous_own);
        chunk.previous_known = true;
        chunk.layer3_kept = true;
    }
    for (std::int32_t k = 0; k < heard.blocks; ++k)
        quiet = quiet || heard.peak[static_cast<std::size_t>(k)] < chunk.threshold;
    if (!quiet) {
        chunk.loud_behind = true;
        chunk.followable = false;
        return first;
    }
    const std::uint32_t index = i - chunk.keep_from;
    quiet = follow(chunk, heard, layer3, index) || keep_quiet(chunk, heard, layer3, index);
    return first;
}

void chunk_levels_keep(ChunkLevels& chunk, std::uint32_t offset, const FrameClock& start,
                       const FrameClock& own) {
    QuietFrame& frame = chunk.quiet.back();
    if (frame.followers != 0) {
        chunk.follower_offsets.back() = offset;
        chunk.follower_owns.back() = own_clock_index(chunk, own);
        return;
    }
    frame.offset = offset;
    frame.start = start;
    frame.own = own_clock_index(chunk, own);
}

void silence_log_chunk(SilenceLog& log, const ChunkLevels& chunk, std::uint32_t first_number,
                       const FrameClock& first_start, const FramePosition& last, bool in_range) {
    if (!in_range) {
        if (log.range_seen) close_run(log, true);
        return;
    }
    std::size_t follower = 0;
    for (const QuietFrame& quiet : chunk.quiet) {
        if (quiet.loud_before != 0) close_run(log, false);
        FramePosition frame{};
        frame.frame_number = first_number + quiet.index;
        frame.offset = quiet.offset;
        frame.start_clock = first_start + quiet.start;
        frame.end_clock = frame.start_clock + chunk.own_clocks[quiet.own];
        FrameLevels levels;
        levels.peak = quiet.peak;
        levels.blocks = quiet.blocks;
        log_blocks(log, levels, frame, quiet.layer3 != 0, false);
        // the run goes on through them; its loudest block is theirs or an earlier one
        levels.peak.fill(quiet.followers_loudest);
        for (std::uint32_t k = 0; k < quiet.followers; ++k, ++follower) {
            ++frame.frame_number;
            frame.offset = chunk.follower_offsets[follower];
            frame.start_clock = frame.end_clock;
            frame.end_clock = frame.start_clock + chunk.own_clocks[chunk.follower_owns[follower]];
            log_blocks(log, levels, frame, quiet.layer3 != 0, false);
        }
    }
    if (chunk.loud_behind) close_run(log, false);
    if (chunk.layer3_kept) log.previous_level = chunk.previous_own;
    log.range_end_seconds = clock_seconds(last.end_clock);
}

}  // namespace velmo
