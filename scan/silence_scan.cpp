#include "scan/silence_scan.h"

#include <algorithm>
#include <array>
#include <limits>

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

// The blocks a run's length is taken with beyond its own (close_run), at
// the most, and a margin for the sums of seconds.
constexpr double edge_blocks_most = 4.0;
constexpr double window_margin = 1e-6;

// A block's play time by its frame's header, [Layer III][version][sampling_frequency]:
// 384 samples (Layers I and II) or 576 (Layer III) at the frame's rate; the
// longest for the reserved rate.
constexpr std::array<std::array<std::array<double, 4>, 3>, 2> block_seconds_by_kind = [] {
    constexpr std::array<double, 4> rates{44100.0, 48000.0, 32000.0, 32000.0};
    std::array<std::array<std::array<double, 4>, 3>, 2> seconds{};
    for (std::size_t layer3 = 0; layer3 < 2; ++layer3)
        for (std::size_t version = 0; version < 3; ++version)
            for (std::size_t sf = 0; sf < 4; ++sf)
                seconds[layer3][version][sf] =
                    (layer3 != 0 ? 576.0 : 384.0) * clock_sample_scale[version] / rates[sf];
    return seconds;
}();

double block_seconds(const FrameHeader& header) {
    const auto version = static_cast<std::size_t>(header.version);
    const auto rate = static_cast<std::size_t>(header.sampling_frequency & 3);
    return block_seconds_by_kind[header.layer == 3 ? 1 : 0][version][rate];
}

// The longest stretch of blocks that makes no silence.
double silent_stretch_most(const LevelWindow& window, double block, double shortest) {
    return shortest - edge_blocks_most * std::max(window.block_most, block) - window_margin;
}

// The first n frames the log holds unread (Layer III frames all) to the
// log as loud: the first closes the run, if one is open (a run too short
// for a silence), the others change nothing but the block before.
void log_loud(SilenceLog& log, std::size_t n) {
    if (n == 0) return;
    log_frame(log, unread_levels(log.stash.frames[0].header), log.unread[0].position, true,
              log.unread[0].range_start);
    log.previous_level = std::numeric_limits<float>::infinity();
}

// After the levels of a frame from start on with blocks of block seconds
// are read, behind unread frames: the first block loud of its own when the
// unread frames and the blocks in front of it may go to the log as loud, or
// -1.
std::int32_t window_loud_from(const LevelWindow& window, const FrameLevels& levels, double start,
                              double block, float threshold, double shortest) {
    if (!window.loud_known) return -1;
    for (std::int32_t k = 0; k < levels.blocks; ++k) {
        if (levels.peak[static_cast<std::size_t>(k)] < threshold) continue;
        const double stretch = start + k * block - window.loud_end;
        return stretch < silent_stretch_most(window, block, shortest) ? k : -1;
    }
    return -1;
}

// A frame from start to end of blocks of block seconds taken: held unread,
// or with its levels read.
void window_keep(LevelWindow& window, double start, double end, double block) {
    window.block_most = std::max(window.block_most, block);
    window.next_start = end;
    window.frame_seconds = end - start;
}

void window_take(LevelWindow& window, const FrameLevels& levels, double start, double end,
                 double block, float threshold) {
    window_keep(window, start, end, block);
    // the end of its last block loud of its own (the frame's own blocks: a
    // frame that plays fewer samples than its kind has shorter ones)
    for (std::int32_t k = levels.blocks - 1; k >= 0; --k) {
        if (levels.peak[static_cast<std::size_t>(k)] < threshold) continue;
        window.loud_known = true;
        window.loud_end =
            k + 1 == levels.blocks ? end : start + (k + 1) * (end - start) / levels.blocks;
        return;
    }
}

// Levels of which the blocks in front of block from go to the log as loud.
FrameLevels loud_in_front(FrameLevels levels, std::int32_t from) {
    for (std::int32_t k = 0; k < from; ++k)
        levels.peak[static_cast<std::size_t>(k)] = std::numeric_limits<float>::infinity();
    return levels;
}

// The unread frames' levels where they matter: read back from the last
// one to the last one with a block loud of its own; the frames in front of
// that one are taken as loud where the stretch from the window's loud block
// to that block makes no silence, and read otherwise; the window takes the
// frames read. take(i, levels) gives unread frame i to the log or the
// chunk's record, take_loud(n) the first n as loud, times(i, start, end)
// frame i's play time.
template <class Take, class TakeLoud, class Times>
void take_unread(LevelStash& stash, LevelWindow& window, std::size_t count, float threshold,
                 double shortest, Take take, TakeLoud take_loud, Times times) {
    const std::size_t loud = stash_read_back(stash, threshold);
    std::size_t first_read = 0;
    if (loud < count) {
        double start = 0.0;
        double end = 0.0;
        times(loud, start, end);
        const std::int32_t from =
            window_loud_from(window, stash.levels[loud], start,
                             block_seconds(stash.frames[loud].header), threshold, shortest);
        if (from < 0) {
            stash_read_front(stash, loud);
        } else {
            take_loud(loud);
            stash.levels[loud] = loud_in_front(stash.levels[loud], from);
            first_read = loud;
        }
    }
    for (std::size_t i = first_read; i < count; ++i) {
        const FrameLevels& levels = stash.levels[i];
        take(i, levels);
        double start = 0.0;
        double end = 0.0;
        times(i, start, end);
        window_take(window, levels, start, end, block_seconds(stash.frames[i].header), threshold);
    }
}

// The frames the log holds unread to the log, their levels read where they
// matter.
void log_unread(SilenceLog& log) {
    stash_catch_up(log.stash, log.reservoir);
    const auto times = [&](std::size_t i, double& start, double& end) {
        start = clock_seconds(log.unread[i].position.start_clock);
        end = clock_seconds(log.unread[i].position.end_clock);
    };
    const auto take = [&](std::size_t i, const FrameLevels& levels) {
        const UnreadFrame& frame = log.unread[i];
        log_frame(log, levels, frame.position, true, frame.range_start);
    };
    const auto take_loud = [&](std::size_t n) { log_loud(log, n); };
    take_unread(log.stash, log.window, log.unread.size(), log.threshold, log.shortest_seconds, take,
                take_loud, times);
    log.unread.clear();
    stash_clear(log.stash);
}

// The frames the log holds unread to the log as loud.
void log_unread_loud(SilenceLog& log) {
    stash_catch_up(log.stash, log.reservoir);
    log_loud(log, log.unread.size());
    log.unread.clear();
    stash_clear(log.stash);
}

// A frame of the range whose levels were read, behind the unread frames if
// there are any. Only Layer III frames are held unread, and only behind a
// Layer III frame, so only the loud blocks of those count.
void log_read_frame(SilenceLog& log, const FramePosition& frame, const FrameHeader& header,
                    bool range_start, double start) {
    const FrameLevels& levels = log.levels;
    const bool layer3 = header.layer == 3;
    log.window.behind_layer3 = layer3;
    if (log.unread.empty()) {
        log_frame(log, levels, frame, layer3, range_start);
        if (layer3)
            window_take(log.window, levels, start, log.range_end_seconds, block_seconds(header),
                        log.threshold);
        return;
    }
    const double block = block_seconds(header);
    const std::int32_t from =
        window_loud_from(log.window, levels, start, block, log.threshold, log.shortest_seconds);
    if (from >= 0) {
        log_unread_loud(log);
        log_frame(log, loud_in_front(levels, from), frame, layer3, range_start);
    } else {
        log_unread(log);
        log_frame(log, levels, frame, layer3, range_start);
    }
    if (layer3) window_take(log.window, levels, start, log.range_end_seconds, block, log.threshold);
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

bool window_keeps(const LevelWindow& window, const LevelStash& stash, double shortest) {
    if (!window.loud_known || stash_full(stash)) return false;
    // the frame behind it could still be the one whose levels are read
    const double stretch = window.next_start + window.frame_seconds - window.loud_end;
    return stretch < silent_stretch_most(window, 0.0, shortest);
}

void silence_log_frame(SilenceLog& log, const CutOptions& options, const ScanState& state,
                       const FrameHeader& header) {
    const FramePosition& current = state.current_position;
    const bool held = log.stash.count > log.unread.size();
    // the next frame's first Layer III granule may go unread only behind a logged one
    log.reservoir.before_taken = false;
    if (!silence_in_range(options, state)) {
        if (log.range_seen) {
            log_unread(log);
            close_run(log, true);
        }
        log.unread.clear();
        stash_clear(log.stash);
        log.window.loud_known = false;
        return;
    }
    log.reservoir.before_taken = true;
    const bool range_start = !log.range_seen;
    if (range_start) {
        log.range_start_seconds = clock_seconds(current.start_clock);
        // no silence begins before the range
        log.window.loud_known = true;
        log.window.loud_end = log.range_start_seconds;
    }
    log.range_seen = true;
    const double start = range_start ? log.range_start_seconds : log.range_end_seconds;
    log.range_end_seconds = clock_seconds(current.end_clock);
    if (held) {
        log.unread.push_back(UnreadFrame{current, range_start});
        window_keep(log.window, start, log.range_end_seconds, block_seconds(header));
        return;
    }
    log_read_frame(log, current, header, range_start, start);
}

void silence_log_end(SilenceLog& log) {
    log_unread(log);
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
    chunk.window = LevelWindow{};
    chunk.unread.clear();
    chunk.clock = FrameClock{};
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

namespace {

// n frames held unread (Layer III frames all) to chunk_levels_frame as
// loud, behind the first kept frame: only the count of frames and the block
// before change, and the first closes the run (loud_behind).
void chunk_levels_loud(ChunkLevels& chunk, std::size_t n) {
    if (n == 0) return;
    chunk.frames += static_cast<std::uint32_t>(n);
    if (!chunk.usable) return;
    if (!chunk.previous_known) chunk.usable = false;
    chunk.previous_own = std::numeric_limits<float>::infinity();
    chunk.previous_known = true;
    chunk.layer3_kept = true;
    chunk.loud_behind = true;
    chunk.followable = false;
}

// A frame of the chain behind the first kept one to chunk_levels_frame, its
// levels in chunk.levels.
void chunk_levels_give(ChunkLevels& chunk, const FrameHeader& header, std::uint32_t offset,
                       const FrameClock& start, const FrameClock& own) {
    bool quiet = false;
    chunk_levels_frame(chunk, header, quiet);
    if (quiet) chunk_levels_keep(chunk, offset, start, own);
}

// The frames the chunk holds unread, their levels read where they matter (read:
// otherwise as loud), and a frame read behind them.
void chunk_levels_unread(ChunkLevels& chunk, bool read) {
    LevelStash& stash = *chunk.stash;
    stash_catch_up(stash, chunk.reservoir);
    const auto times = [&](std::size_t i, double& start, double& end) {
        start = clock_seconds(chunk.unread[i].start);
        end = clock_seconds(chunk.unread[i].start + chunk.unread[i].own);
    };
    const auto take = [&](std::size_t i, const FrameLevels& levels) {
        const ChunkUnread& frame = chunk.unread[i];
        chunk.levels = levels;
        chunk_levels_give(chunk, stash.frames[i].header, frame.offset, frame.start, frame.own);
    };
    const auto take_loud = [&](std::size_t n) { chunk_levels_loud(chunk, n); };
    if (read) {
        take_unread(stash, chunk.window, chunk.unread.size(), chunk.threshold, chunk.shortest, take,
                    take_loud, times);
    } else {
        take_loud(chunk.unread.size());
    }
    chunk.unread.clear();
    stash_clear(stash);
}

// A chunk's frame from start to end, its levels read, into the window:
// only a Layer III frame's loud blocks count (only Layer III frames are held
// unread, and only behind one).
void chunk_window_take(ChunkLevels& chunk, const FrameHeader& header, const FrameLevels& levels,
                       double start, double end) {
    LevelWindow& window = chunk.window;
    window.behind_layer3 = header.layer == 3;
    if (window.behind_layer3)
        window_take(window, levels, start, end, block_seconds(header), chunk.threshold);
    else
        window_keep(window, start, end, block_seconds(header));
}

}  // namespace

void chunk_levels_started(ChunkLevels& chunk, const FrameHeader& header, const FrameClock& own) {
    chunk.clock = own;
    chunk_window_take(chunk, header, chunk.levels, 0.0, clock_seconds(own));
}

void chunk_levels_take(ChunkLevels& chunk, const FrameHeader& header, std::uint32_t offset,
                       const FrameClock& own) {
    LevelWindow& window = chunk.window;
    const FrameClock start = chunk.clock;
    chunk.clock += own;
    const double start_seconds = window.next_start;
    const double end_seconds = clock_seconds(chunk.clock);
    const double block = block_seconds(header);
    if (chunk.stash->count > chunk.unread.size()) {
        chunk.unread.push_back(ChunkUnread{offset, start, own});
        window_keep(window, start_seconds, end_seconds, block);
        return;
    }
    const FrameLevels levels = chunk.levels;
    if (!chunk.unread.empty()) {
        const std::int32_t from =
            window_loud_from(window, levels, start_seconds, block, chunk.threshold, chunk.shortest);
        chunk_levels_unread(chunk, from < 0);
        chunk.levels = from < 0 ? levels : loud_in_front(levels, from);
    }
    chunk_levels_give(chunk, header, offset, start, own);
    chunk_window_take(chunk, header, levels, start_seconds, end_seconds);
}

void chunk_levels_end(ChunkLevels& chunk) {
    if (!chunk.unread.empty()) chunk_levels_unread(chunk, true);
    stash_catch_up(*chunk.stash, chunk.reservoir);
    stash_clear(*chunk.stash);
}

void silence_log_chunk(SilenceLog& log, const ChunkLevels& chunk, std::uint32_t first_number,
                       const FrameClock& first_start, const FramePosition& last, bool in_range) {
    // the unread frames go first; no loud block is known behind the chunk's
    log_unread(log);
    log.window.loud_known = false;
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
