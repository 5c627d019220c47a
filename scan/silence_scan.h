#pragma once

// The silences of the range, found by the frame scan of scan.h (on one
// thread or on several, parallel_scan.h) when it is given a log: each
// frame's block levels (stream/level_step.h) run through the silence rule. A
// silence is a run of blocks of the range's frames each below the threshold,
// at least the shortest silence long (two blocks shorter still counts:
// ffmpeg's silencedetect, which this follows, also counts the silent samples
// inside the blocks at either end; four for Layer III, whose runs lose a
// granule at either end to the transform's overlap). A Layer III block is as
// loud as the louder of itself and the block before: the synthesis overlaps
// each granule with the next. A run still open when the range ends is a
// silence too.
//
// On threads, each chunk's thread reads its frames' levels and keeps its
// quiet frames (a block below the threshold) from a frame on whose levels
// no longer depend on the frames before the chunk (a chunk's first frames
// may be false ones, and Layer III main data reaches back through the bit
// reservoir); the joining thread walks the frames before that one with the
// one-thread code and feeds the kept frames to the log as the one-thread
// scan feeds every frame, so that a run open at a chunk's end goes on into
// the next chunk's, and the shortest-length rule and a run's middle are
// decided on the whole run, in the same doubles.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/cut_options.h"
#include "scan/pieces.h"
#include "scan/scan_state.h"
#include "stream/frame_clock.h"
#include "stream/frame_header.h"
#include "stream/frame_level.h"
#include "stream/layer3_levels.h"
#include "stream/level_stash.h"

namespace velmo {

struct SilenceFound {
    double start_seconds = 0.0;  // the first silent block's start
    double end_seconds = 0.0;    // behind the last silent block
    float loudest = 0.0f;        // the loudest block inside, fraction of full scale
    PieceStart middle{};         // the frame playing at the middle instant
    bool at_range_start = false;  // begins with the range's first frame
    bool at_range_end = false;    // runs to the range's end
};

// The shortest piece a split at silences makes, in seconds: a silence closer
// than that to the split point before it (or to the range's start) makes no
// piece, nor does one closer to the range's end.
inline constexpr double shortest_silence_piece = 5.0;

// Which frames' levels are read. A frame's levels matter only where a
// silence could lie: the blocks between a loud block and a block loud of
// its own (loud whatever the block before holds), when they are shorter than
// the shortest silence less the edge blocks the rule adds, make no silence
// whatever their levels, and the log may take them as loud. So behind a
// loud Layer III block the scan holds the Layer III frames unread (kept in
// a stash, stream/level_stash.h) until the frame behind would begin past
// such a stretch, and reads the levels of that one: where it has a block
// loud of its own early enough, the unread frames and its blocks in front of
// that one go to the log as loud. Otherwise the unread frames' levels are
// read back from the last to the last with a block loud of its own; those
// behind it go to the log as they are, and those in front of it as loud
// where the stretch to it is short enough (read too where it is not).
struct LevelWindow {
    bool loud_known = false;  // a loud block lies behind, ending at loud_end (seconds)
    double loud_end = 0.0;
    double next_start = 0.0;     // of the frame behind the last one taken
    double frame_seconds = 0.0;  // the last one's play time
    double block_most = 0.0;     // the longest block so far
    bool behind_layer3 = false;  // the last frame taken is a Layer III one
};

// Whether the frame behind the last one taken is to be held unread, kept in
// stash.
bool window_keeps(const LevelWindow& window, const LevelStash& stash, double shortest);

// A frame of the range held unread, for the log.
struct UnreadFrame {
    FramePosition position{};
    bool range_start = false;
};

struct SilenceLog {
    float threshold = 0.0f;          // fraction of full scale
    double shortest_seconds = 1.0;   // the shortest silence
    // each silence as it is found, when given
    void (*on_silence)(const SilenceFound& silence, void* context) = nullptr;
    void* context = nullptr;
    bool keep = false;                    // keep every silence in found
    std::vector<SilenceFound> found;
    PieceLog* split = nullptr;            // a split at silences: its piece starts go here
    // the run under way
    bool open = false;
    SilenceFound run{};
    double block_seconds = 0.0;      // of the run's blocks
    bool layer3 = false;             // they are Layer III granules
    float previous_level = 0.0f;     // the block before, for Layer III
    bool range_seen = false;         // a frame of the range has been seen
    double range_start_seconds = 0.0;
    double range_end_seconds = 0.0;  // behind the range's last frame so far
    // frames of the open run, every stride-th, at most run_frames_kept
    std::vector<PieceStart> run_frames;
    std::uint32_t run_frame_count = 0;
    std::uint32_t stride = 1;
    // silences that passed the rule, and those handed to on_silence: a scan
    // on threads that falls back to one thread finds the first ones again
    std::uint64_t closed = 0;
    std::uint64_t told = 0;
    // what the scan carries from frame to frame: the bit reservoir of the
    // Layer III levels, and the levels of the frame just read
    Layer3LevelState reservoir{};
    FrameLevels levels{};
    // where levels go unread: off, every frame's are read
    bool sparse = true;
    LevelWindow window;
    LevelStash stash;
    std::vector<UnreadFrame> unread;  // the frames of stash, but one behind the range
};

// Whether the next frame's levels may count: false where it lies surely
// outside the range (at least a second or two frames before the start, or
// behind the end), and its levels would go unread (read_next_frame_holding
// keeps only its main data for the bit reservoir). Every frame's levels
// count where levels are never left unread (log.sparse unset).
inline bool silence_reads_next(const SilenceLog& log, const CutOptions& options,
                               const ScanState& state) {
    constexpr double start_margin_seconds = 1.0;  // many frames of any kind
    if (!log.sparse) return true;
    switch (start_settled(options, state.range) ? StartRule::settled : options.start_rule) {
        case StartRule::at_frame:
            return std::uint64_t{state.frame_count} + 2 > options.start_frame_number;
        case StartRule::at_time:
            return clock_seconds(state.current_position.end_clock) + start_margin_seconds >
                   options.start_seconds;
        case StartRule::settled:
            break;
    }
    return !(options.end_given && end_settled(options, state.range));
}

// Whether the scan holds the next frame unread (read_next_frame_levels
// keeping it in log.stash) rather than reading its levels (into log.levels).
inline bool silence_keeps_next(const SilenceLog& log) {
    return log.window.behind_layer3 && log.sparse &&
           window_keeps(log.window, log.stash, log.shortest_seconds);
}

inline constexpr std::size_t run_frames_kept = 16384;

// A log for the silence rule the options give (threshold, shortest silence
// or the shortest of a split at silences); split: the split's log, for -pq.
SilenceLog silence_log_begin(const CutOptions& options, PieceLog* split);

// Whether the complete frame current_position is in the range.
bool silence_in_range(const CutOptions& options, const ScanState& state);

// Once per complete frame, after the range rules: the frame's levels
// (log.levels), or the frame held unread (silence_keeps_next), in the
// silence rule, when the frame is in the range.
void silence_log_frame(SilenceLog& log, const CutOptions& options, const ScanState& state,
                       const FrameHeader& header);

// Once the scan has ended: the run still open, when long enough, and the
// split's last piece made at least the shortest piece long.
void silence_log_end(SilenceLog& log);

// -- the quiet frames of a chunk, for the scan on threads --------------------------------

// A frame with a block below the threshold, its levels as the log takes them
// (a Layer III block already the louder of itself and the one before), and
// the frames right behind it whose every block is below the threshold too:
// of those only their places are kept and their loudest block, since the run
// goes on through them.
struct QuietFrame {
    std::uint32_t index = 0;   // the kept frames' first frame's number from 0
    std::uint32_t offset = 0;
    FrameClock start{};        // from the start of the kept frames' first frame
    std::array<float, 3> peak{};
    std::uint8_t blocks = 0;
    std::uint8_t layer3 = 0;
    std::uint8_t loud_before = 0;  // a frame with no quiet block lies between it and the one before
    std::uint8_t own = 0;          // its play time: own_clocks[own]
    std::uint32_t followers = 0;   // the silent frames right behind it
    float followers_loudest = 0.0f;
};

// The most quiet frames a chunk keeps, the most silent frames that follow
// them, and the most play times of a frame; a chunk that would need more is
// walked by the one-thread code. (A chunk's record takes about 35 kB at most.)
inline constexpr std::size_t quiet_frames_kept = 256;
inline constexpr std::size_t followers_kept = 4096;
inline constexpr std::size_t own_clocks_kept = 4;

// A frame of a chunk's chain held unread.
struct ChunkUnread {
    std::uint32_t offset = 0;
    FrameClock start{};  // from the start of the kept frames' first frame
    FrameClock own{};
};

struct ChunkLevels {
    float threshold = 0.0f;
    double shortest = 1.0;           // the shortest silence, in seconds (for the window)
    std::uint32_t first_common = 0;  // from this frame on the chain is the one-thread scan's
    // the walk
    std::uint32_t frames = 0;        // of the chunk's chain so far
    bool exact_state = false;        // the reservoir no longer depends on frames before first_common
    std::uint32_t fresh = 0;         // main data bytes held from first_common on
    bool anchored = false;           // a frame of exact levels has been read
    bool previous_known = false;     // a Layer III block of exact level has been read
    float previous_own = 0.0f;       // the last one's own level
    bool keeping = false;            // the kept frames have begun
    std::uint32_t keep_from = 0;     // with this frame of the chain
    // what the join takes
    bool usable = true;
    bool loud_behind = false;        // a frame with no quiet block behind the last kept
    bool layer3_kept = false;        // a Layer III frame of blocks among the kept
    std::vector<QuietFrame> quiet;
    std::vector<std::uint32_t> follower_offsets;  // of the followers, in order
    std::vector<std::uint8_t> follower_owns;      // their play times: own_clocks[own]
    bool followable = false;         // the last kept frame ends in a silent block
    std::array<FrameClock, own_clocks_kept> own_clocks{};
    std::size_t own_count = 0;
    Layer3LevelState reservoir{};    // as the chain leaves the chunk
    FrameLevels levels{};            // of the frame just read
    // from the first kept frame on: the frames held unread
    LevelWindow window;
    LevelStash* stash = nullptr;      // the walking thread's, for the walk
    std::vector<ChunkUnread> unread;  // those of stash
    FrameClock clock{};               // behind the last frame taken, from the first kept one
};

// The stash the chunk's next frame is to be held unread in
// (read_next_frame_levels), or none; the reservoir is caught up where it is
// none.
inline LevelStash* chunk_levels_keeping(ChunkLevels& chunk) {
    if (chunk.keeping && chunk.window.behind_layer3 &&
        window_keeps(chunk.window, *chunk.stash, chunk.shortest))
        return chunk.stash;
    stash_catch_up(*chunk.stash, chunk.reservoir);
    return nullptr;
}

// Before a chunk's walk: the threshold, and the frame from which the chain
// is the one a scan joined to the chunk walks.
void chunk_levels_begin(ChunkLevels& chunk, float threshold, std::uint32_t first_common);

// Each complete frame of the chunk's chain once its levels are in
// chunk.levels: true when it is the first of the kept frames (whose place
// the walk notes); quiet set when it is to be kept (chunk_levels_keep).
bool chunk_levels_frame(ChunkLevels& chunk, const FrameHeader& header, bool& quiet);

// Keeps the quiet frame at offset, start and own its play time and length
// (from the first kept frame's start).
void chunk_levels_keep(ChunkLevels& chunk, std::uint32_t offset, const FrameClock& start,
                       const FrameClock& own);

// The first of the kept frames taken (chunk_levels_frame gave true), of
// play time own.
void chunk_levels_started(ChunkLevels& chunk, const FrameHeader& header, const FrameClock& own);

// Each complete frame of the chain behind the first of the kept frames, in
// place of chunk_levels_frame and chunk_levels_keep: its levels in
// chunk.levels, or the frame held unread (chunk_levels_keeping).
void chunk_levels_take(ChunkLevels& chunk, const FrameHeader& header, std::uint32_t offset,
                       const FrameClock& own);

// Once the chain has left the chunk: the frames still held unread, their
// levels read, and the reservoir caught up with them.
void chunk_levels_end(ChunkLevels& chunk);

// The kept frames into the log, for the chunk's frames from the first kept
// one on, taken as a run by the join: its first frame numbered first_number
// and starting at first_start, its last at last; in_range as for each of
// them.
void silence_log_chunk(SilenceLog& log, const ChunkLevels& chunk, std::uint32_t first_number,
                       const FrameClock& first_start, const FramePosition& last, bool in_range);

}  // namespace velmo
