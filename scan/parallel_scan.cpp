#include "scan/parallel_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "scan/pieces.h"
#include "scan/range_rules.h"
#include "stream/frame_header.h"
#include "stream/input_file.h"
#include "stream/level_step.h"
#include "stream/platform.h"
#include "stream/read_ahead.h"

namespace velmo {

namespace {

constexpr std::uint32_t default_sequential_bytes = 4u << 20;
constexpr std::uint32_t default_chunk_bytes = 2u << 20;
constexpr std::uint32_t default_mark_bytes = 128u << 10;

// The sample counts the frames before a chunk may have left for its frames
// of other layers: 384 after a Layer I frame, 1152 after a Layer II frame or
// none. A chain that comes with another count is walked.
constexpr std::array<std::int32_t, 2> sample_counts{layer1_frame_samples, layer2_frame_samples};
constexpr std::size_t counts = sample_counts.size();

// The first frames of a chunk, where the chain coming from the chunk before
// meets the chunk's own within a few frames.
constexpr std::size_t entry_frames = 8;
// Behind them, at most this many marks: frames further in where the chain
// may be met too (see ScanPlan::mark_bytes).
constexpr std::size_t mark_frames = 16;

// Frames, joint frames and play time of a run of frames, for each sample
// count the run may begin with.
struct Tally {
    std::uint32_t frames = 0;
    std::uint32_t joint_frames = 0;
    std::uint32_t bytes_between = 0;  // behind the frames' declared ends
    std::array<FrameClock, counts> play{};
    std::array<std::uint32_t, 16> at_bitrate{};            // frames by bitrate_index
    std::array<std::uint32_t, frame_formats> at_format{};  // and by frame_format
};

struct EntryFrame {
    std::uint32_t offset = 0;
    Tally before;                                          // the chunk's frames before it
    std::array<std::int32_t, counts> samples_per_frame{};  // the count it begins with
    std::array<FrameClock, counts> own{};                  // what it adds to the clock
    std::int32_t bitrate_index = 0;
    std::int32_t format = 0;
    // the frame in front of it in the chunk's chain, where there is one
    std::uint32_t prior_offset = 0;
    std::array<FrameClock, counts> prior_own{};
};

struct ChunkSummary {
    std::array<EntryFrame, entry_frames + mark_frames> entries{};  // by offset
    std::size_t entry_count = 0;
    Tally total;
    std::array<std::int32_t, counts> samples_per_frame{};  // behind the last frame
    std::uint32_t last_offset = 0;
    std::array<FrameClock, counts> last_own{};
    std::uint32_t exit_offset = 0;  // the first frame of the chain behind the chunk
    bool leaves = false;  // the chain left the chunk in a complete frame, before the input's end
    bool failed = false;  // a read failed
};

// A chunk's quiet frames, for a scan that finds silences: from the frame
// entry on, whose place in the chunk's summary it keeps as a first frame's.
struct ChunkRecord {
    EntryFrame entry;
    bool has_entry = false;
    FrameClock base{};  // the chunk's play time before entry, with the count 1152
    ChunkLevels levels;
};

// The sample count the kept frames' clocks are counted with.
constexpr std::size_t record_count = 1;

// The play time of one frame: the clock of it alone.
FrameClock frame_play(std::int32_t samples, const FrameHeader& header) {
    FrameClock clock{};
    advance_frame_clock(clock, samples, header);
    return clock;
}

// -- reading the input at an offset ---------------------------------------------------

// A reader whose first byte is the source's byte at offset.
struct OffsetReader {
    SourceCursor cursor;
    BitReader reader{};

    OffsetReader(const InputSource& source, std::uint32_t offset, std::int32_t buffer_size)
        : cursor{&source, offset} {
        // without a buffer the reader holds no bytes and counts as failed:
        // the one-thread scan goes on
        if (!bit_reader_attach_source(reader, ReaderSource{request_from_source, &cursor},
                                      buffer_size, offset)) {
            reader.file_exhausted = 1;
            reader.read_failed = 1;
        }
    }
    ~OffsetReader() { bit_reader_close(reader); }

    // The same reader from another offset on.
    void restart(std::uint32_t offset) {
        cursor.offset = offset;
        bit_reader_restart(reader, offset);
    }
    OffsetReader(const OffsetReader&) = delete;
    OffsetReader& operator=(const OffsetReader&) = delete;

    bool failed() const { return bit_reader_failed(reader); }
};

// -- one chunk on a thread -------------------------------------------------------------

// A frame's samples for each count the chunk may begin with; the last
// header's are kept, as most frames repeat it.
struct SampleCache {
    FrameHeader header{};
    std::array<std::int32_t, counts> samples_per_frame{};
    std::array<FrameClock, counts> own{};
    bool valid = false;
    std::uint32_t generation = 0;  // counts the changes of own

    const std::array<FrameClock, counts>& of(const FrameHeader& h,
                                             const std::array<std::int32_t, counts>& spf) {
        if (!valid || spf != samples_per_frame || std::memcmp(&h, &header, sizeof h) != 0) {
            for (std::size_t c = 0; c < counts; ++c)
                own[c] = frame_play(spf[c], h);
            header = h;
            samples_per_frame = spf;
            valid = true;
            ++generation;
        }
        return own;
    }
};

// The play time of frames that come as runs of frames of one length (most
// frames repeat the header before them): the runs before the last summed,
// and the last as its length and its number of frames.
struct PlayRuns {
    std::array<FrameClock, counts> before{};
    std::array<FrameClock, counts> length{};
    std::uint32_t frames = 0;
    std::uint32_t generation = 0;  // of the cache's lengths, for the last run

    std::array<FrameClock, counts> sum() const {
        std::array<FrameClock, counts> total = before;
        for (std::size_t c = 0; c < counts; ++c)
            total[c] += length[c] * frames;
        return total;
    }
    // One more frame, of the lengths the cache has just given.
    void add(const SampleCache& cache) {
        if (frames != 0 && generation == cache.generation) {
            ++frames;
            return;
        }
        before = sum();
        length = cache.own;
        generation = cache.generation;
        frames = 1;
    }
};

// The bytes at a chunk's start in which its chain's first frame is sought.
constexpr std::size_t start_window_bytes = 12 * 1024;
using StartWindow = std::array<std::uint8_t, start_window_bytes>;

struct Worker {
    SampleArea area{};
    BodyScratch scratch{};
    SampleCache cache;
    StartWindow window{};
    FrameHeader header{};
    FrameParams params{};
    std::uint32_t mark_bytes = 0;
    std::unique_ptr<LevelStash> stash;  // of the chunk walked, once silences are sought
    Worker() {
        scratch.sample = &area;
        params.header = &header;
    }
};

void count_frame(ChunkSummary& out, PlayRuns& play, const Worker& worker) {
    ++out.total.frames;
    if (worker.header.mode == 1) ++out.total.joint_frames;
    ++out.total.at_bitrate[static_cast<std::size_t>(worker.header.bitrate_index)];
    ++out.total.at_format[static_cast<std::size_t>(frame_format(worker.header))];
    play.add(worker.cache);
}

// -- where a chunk's chain begins ---------------------------------------------------------

// The header fields that say which frames follow each other, from the four
// bytes at a syncword as find_sync takes one (0xFF, then a byte with its
// upper four bits set, or 0xE2 or 0xE3 with valid rates behind); false
// where they hold none.
bool header_at(const std::uint8_t* at, FrameHeader& header) {
    if (at[0] != 0xFF) return false;
    const bool half_of_half = (at[1] & 0xFE) == 0xE2 && mpeg25_rates_valid(at[2]);
    if ((at[1] & 0xF0) != 0xF0 && !half_of_half) return false;
    header = FrameHeader{};
    header.id = (at[1] >> 3) & 1;
    header.version = half_of_half ? mpeg25 : header.id == 1 ? mpeg1 : mpeg2;
    header.layer = 4 - ((at[1] >> 1) & 3);
    header.bitrate_index = at[2] >> 4;
    header.sampling_frequency = (at[2] >> 2) & 3;
    header.padding_bit = (at[2] >> 1) & 1;
    return true;
}

// How many headers behind a chunk's first frame must follow it, each at the
// declared end of the one before and of the same kind.
constexpr int confirming_headers = 2;

// Whether the syncword at window[i] begins a confirmed frame: it declares
// its length, and at its end, and at the end of that one, begin headers of
// the same version, layer and sampling_frequency.
bool confirmed_at(const std::uint8_t* window, std::size_t size, std::size_t i) {
    FrameHeader first{};
    if (i + 3 >= size || !header_at(window + i, first)) return false;
    FrameHeader header = first;
    for (int n = 0; n < confirming_headers; ++n) {
        const std::uint32_t length = declared_frame_length(header);
        if (length == 0) return false;
        i += length;
        if (i + 3 >= size || !header_at(window + i, header)) return false;
        if (header.version != first.version || header.layer != first.layer ||
            header.sampling_frequency != first.sampling_frequency) {
            return false;
        }
    }
    return true;
}

// Where the chain of the chunk [begin, end) begins: at its first confirmed
// frame, or, where the start window holds none (free format, junk, a read
// that fails), at its first syncword, as find_sync finds it from begin.
//
// A syncword pattern in a Layer III frame's audio data or stuffing (lame
// fills quiet CBR frames with runs of 0xFF) is seldom confirmed. A chain
// that began there took the count of its false Layer I or II frame for both
// counts the chunk may begin with, and so never met the chain coming from
// the chunk before at the same count: that chain then walked the whole chunk
// frame by frame, on the joining thread. For the results, any syncword
// would do: the joining thread walks frames until its chain meets one of
// the chunk's first frames with its count, wherever the chunk's chain began.
std::uint32_t chain_begin(const InputSource& source, std::uint32_t begin, std::uint32_t end,
                          StartWindow& window) {
    const long got = source.read_at(source.context, window.data(), window.size(), begin);
    if (got <= 0) return begin;
    const auto size = static_cast<std::size_t>(got);
    const std::size_t within = std::min<std::size_t>(size, end - begin);
    for (std::size_t i = 0; i < within; ++i) {
        const auto* at =
            static_cast<const std::uint8_t*>(std::memchr(window.data() + i, 0xFF, within - i));
        if (at == nullptr) break;
        i = static_cast<std::size_t>(at - window.data());
        if (confirmed_at(window.data(), size, i)) return begin + static_cast<std::uint32_t>(i);
    }
    return begin;
}

// -- a chunk's summary -----------------------------------------------------------------

// Whether the chunk's frame at offset, behind the frames summed up in out, is
// one where the chain may be met: one of its first frames, or a mark, the
// first frame in a stretch of mark_bytes from the chunk's begin on.
bool is_entry(const ChunkSummary& out, std::uint32_t begin, std::uint32_t offset,
              std::uint32_t mark_bytes) {
    if (out.entry_count < entry_frames) return true;
    if (mark_bytes == 0 || out.entry_count == out.entries.size()) return false;
    const std::uint32_t last = out.entries[out.entry_count - 1].offset;
    return (offset - begin) / mark_bytes != (last - begin) / mark_bytes;
}

// A frame's levels into the chunk's record, before the frame is counted.
void record_levels(ChunkRecord& record, const ChunkSummary& out, const PlayRuns& play,
                   const Worker& worker, std::uint32_t offset,
                   const std::array<std::int32_t, counts>& spf_before,
                   const std::array<FrameClock, counts>& own) {
    ChunkLevels& chunk = record.levels;
    if (chunk.keeping) {
        chunk_levels_take(chunk, worker.header, offset, own[record_count]);
        return;
    }
    bool quiet = false;
    if (chunk_levels_frame(chunk, worker.header, quiet)) {
        Tally before = out.total;
        before.play = play.sum();
        record.entry = EntryFrame{offset, before, spf_before, own, worker.header.bitrate_index,
                                  frame_format(worker.header)};
        record.has_entry = true;
        record.base = before.play[record_count];
        chunk_levels_started(chunk, worker.header, own[record_count]);
    }
    if (quiet) {
        chunk_levels_keep(chunk, offset, play.sum()[record_count] - record.base, own[record_count]);
    }
}

// The frames of the chunk [begin, end) from where its chain begins on, until
// the chain leaves it, the input ends, or stop is set.
void summarise_chunk(OffsetReader& offset_reader, std::uint32_t begin, std::uint32_t end,
                     const std::atomic<bool>& stop, Worker& worker, ChunkSummary& out,
                     ChunkRecord* record) {
    out = ChunkSummary{};
    if (record != nullptr) {
        record->has_entry = false;
        chunk_levels_begin(record->levels, record->levels.threshold, entry_frames - 1);
        record->levels.stash = worker.stash.get();
    }
    offset_reader.restart(chain_begin(*offset_reader.cursor.source, begin, end, worker.window));
    BitReader& reader = offset_reader.reader;
    if (!find_sync(reader)) {
        out.failed = offset_reader.failed();
        return;
    }
    FramePosition position{};
    position.next_offset = reader.bytes_consumed - 2;
    std::array<std::int32_t, counts> spf = sample_counts;
    PlayRuns play;  // out.total.play, once the loop ends
    bool complete = true;
    while (position.next_offset < end) {
        if (stop.load(std::memory_order_relaxed)) {
            complete = false;
            break;
        }
        position.offset = position.next_offset;
        const std::array<std::int32_t, counts> spf_before = spf;
        std::int32_t set = 0;  // a Layer I or II frame sets its count
        const FrameStep step =
            record == nullptr
                ? read_next_frame(reader, worker.params, worker.scratch, position.offset, set)
                : read_next_frame_levels(reader, worker.params, worker.scratch,
                                         record->levels.reservoir, position.offset, set,
                                         record->levels.threshold, record->levels.levels,
                                         chunk_levels_keeping(record->levels));
        if (!step.complete) {
            complete = false;  // the input ends inside the frame
            break;
        }
        if (set != 0) spf.fill(set);
        // 0: the frame takes the count it begins with
        std::array<std::int32_t, counts> frame_counts = spf;
        if (step.samples != 0) frame_counts.fill(step.samples);
        const std::array<FrameClock, counts>& own = worker.cache.of(worker.header, frame_counts);
        if (is_entry(out, begin, position.offset, worker.mark_bytes)) {
            Tally before = out.total;
            before.play = play.sum();
            out.entries[out.entry_count++] = EntryFrame{position.offset,
                                                        before,
                                                        spf_before,
                                                        own,
                                                        worker.header.bitrate_index,
                                                        frame_format(worker.header),
                                                        out.last_offset,
                                                        out.last_own};
        }
        if (record != nullptr) record_levels(*record, out, play, worker, position.offset, spf_before, own);
        count_frame(out, play, worker);
        out.total.bytes_between += step.bytes_behind;
        out.last_offset = position.offset;
        out.last_own = own;
        position.next_offset = step.next_offset;
        if (reader.end_of_stream != 0) {
            complete = false;  // no syncword behind it: the input's end
            break;
        }
    }
    if (record != nullptr) {
        chunk_levels_end(record->levels);
        record->levels.stash = nullptr;
    }
    out.total.play = play.sum();
    out.samples_per_frame = spf;
    out.exit_offset = position.next_offset;
    out.leaves = complete && out.total.frames != 0;
    out.failed = offset_reader.failed();
}

// -- the chunks, shared between the threads and the joining one -------------------------

struct Chunks {
    const InputSource* source = nullptr;
    std::int32_t buffer_size = 0;
    std::uint32_t first = 0;  // where the first chunk begins
    std::uint32_t chunk_bytes = 0;
    std::uint32_t mark_bytes = 0;
    std::uint32_t count = 0;
    std::vector<ChunkSummary> slots;  // chunk k in slot k % size, while k is not yet joined
    std::vector<ChunkRecord> records;  // beside them, when silences are sought
    std::vector<char> ready;
    std::uint32_t next = 0;    // the next chunk a thread takes
    std::uint32_t joined = 0;  // chunks before it are joined; their slots are free
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable slot_free;    // the threads wait on it
    std::condition_variable chunk_ready;  // the joining thread waits on it

    std::uint32_t begin(std::uint32_t k) const { return first + k * chunk_bytes; }
    std::uint32_t end(std::uint32_t k) const {
        const std::uint64_t e = std::uint64_t{begin(k)} + chunk_bytes;
        return k + 1 == count ? static_cast<std::uint32_t>(source->size)
                              : static_cast<std::uint32_t>(e);
    }
    std::size_t slot(std::uint32_t k) const { return k % slots.size(); }
};

// A file of its own for a thread (see reopen_for_reading): reads of one
// open file from many threads contend for its shared state in the kernel,
// which costs more than the reads. The source as given where that cannot be
// had.
class OwnDescriptor {
   public:
    explicit OwnDescriptor(const InputSource& shared) : source(shared) {
        if (shared.descriptor < 0) return;
        descriptor_ = reopen_for_reading(shared.descriptor);
        if (descriptor_ < 0) return;
        source = descriptor_source(descriptor_, shared.size);
    }
    ~OwnDescriptor() { close_descriptor(descriptor_); }
    OwnDescriptor(const OwnDescriptor&) = delete;
    OwnDescriptor& operator=(const OwnDescriptor&) = delete;

    InputSource source;

   private:
    int descriptor_ = -1;
};

void run_worker(Chunks& chunks) {
    auto worker = std::make_unique<Worker>();
    worker->mark_bytes = chunks.mark_bytes;
    if (!chunks.records.empty()) {
        worker->stash = std::make_unique<LevelStash>();
        stash_reserve(*worker->stash);
    }
    const OwnDescriptor own(*chunks.source);
    OffsetReader reader(own.source, 0, chunks.buffer_size);
    std::unique_lock lock(chunks.mutex);
    for (;;) {
        chunks.slot_free.wait(lock, [&] {
            return chunks.stop.load() || chunks.next >= chunks.count ||
                   chunks.next < chunks.joined + chunks.slots.size();
        });
        if (chunks.stop.load() || chunks.next >= chunks.count) return;
        const std::uint32_t k = chunks.next++;
        lock.unlock();
        ChunkSummary& summary = chunks.slots[chunks.slot(k)];
        ChunkRecord* record = chunks.records.empty() ? nullptr : &chunks.records[chunks.slot(k)];
        summarise_chunk(reader, chunks.begin(k), chunks.end(k), chunks.stop, *worker, summary,
                        record);
        lock.lock();
        chunks.ready[chunks.slot(k)] = 1;
        chunks.chunk_ready.notify_one();
    }
}

// The threads, ended and joined whichever way the scan leaves.
class Workers {
   public:
    Workers(Chunks& chunks, unsigned count) : chunks_(chunks) {
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back(run_worker, std::ref(chunks));
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~Workers() {
        {
            const std::lock_guard lock(chunks_.mutex);
            chunks_.stop.store(true);
        }
        chunks_.slot_free.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    bool any() const { return !threads_.empty(); }

   private:
    Chunks& chunks_;
    std::vector<std::thread> threads_;
};

// -- joining ---------------------------------------------------------------------------

enum class Joined { scanning, over, failed };

struct Join {
    BitReader& prefix_reader;
    const CutOptions& options;
    ScanState& state;
    BodyScratch& scratch;
    ScanProgress* progress;
    const InputSource& source;
    std::unique_ptr<OffsetReader> walker;  // stands behind the syncword at next_offset
    ScanStop stop = ScanStop::stopped;
    PieceLog* pieces = nullptr;  // a split's, or none
    SilenceLog* silences = nullptr;  // a scan's that finds silences, or none
};

// A reader for the one-thread code from the frame at next_offset on. Its
// requests fall where the one-thread scan's fall (multiples of the buffer
// size), so that the bytes it has read tell which of them the one-thread
// scan would have read.
bool start_walker(Join& join) {
    if (join.walker != nullptr) return true;
    const std::uint32_t at = join.state.current_position.next_offset;
    const auto size = static_cast<std::uint32_t>(join.prefix_reader.buffer_size);
    join.walker =
        std::make_unique<OffsetReader>(join.source, at - at % size, join.prefix_reader.buffer_size);
    skip_to_offset(join.walker->reader, at);
    return find_sync(join.walker->reader) && join.walker->reader.bytes_consumed - 2 == at;
}

// Frames walked by the one-thread code until the chain reaches stop_offset.
Joined walk(Join& join, std::uint64_t stop_offset) {
    if (!start_walker(join)) return Joined::failed;
    join.stop = scan_frames_until(join.walker->reader, join.options, join.state, join.scratch,
                                  join.progress, stop_offset, join.pieces, join.silences);
    if (join.walker->failed()) return Joined::failed;
    return join.stop == ScanStop::reached_offset ? Joined::scanning : Joined::over;
}

// The run of a chunk's frames from entry e on, with the sample count c.
struct Run {
    FramePosition first;
    FramePosition last;
    Tally tally;
    std::int32_t first_bitrate_index = 0;
    std::int32_t first_format = 0;
};

Run run_from_entry(const ScanState& state, const ChunkSummary& summary, const EntryFrame& entry,
                   std::size_t c) {
    const FrameClock& clock = state.current_position.end_clock;
    Run run;
    run.tally.frames = summary.total.frames - entry.before.frames;
    run.tally.joint_frames = summary.total.joint_frames - entry.before.joint_frames;
    run.tally.bytes_between = summary.total.bytes_between - entry.before.bytes_between;
    const FrameClock added = summary.total.play[c] - entry.before.play[c];
    for (std::size_t i = 0; i < run.tally.at_bitrate.size(); ++i)
        run.tally.at_bitrate[i] = summary.total.at_bitrate[i] - entry.before.at_bitrate[i];
    for (std::size_t i = 0; i < run.tally.at_format.size(); ++i)
        run.tally.at_format[i] = summary.total.at_format[i] - entry.before.at_format[i];
    run.first_bitrate_index = entry.bitrate_index;
    run.first_format = entry.format;
    run.first.frame_number = state.frame_count;
    run.first.offset = entry.offset;
    run.first.start_clock = clock;
    run.first.end_clock = clock + entry.own[c];
    run.last.frame_number = state.frame_count + run.tally.frames - 1;
    run.last.offset = summary.last_offset;
    run.last.next_offset = summary.exit_offset;
    run.last.start_clock = clock + (added - summary.last_own[c]);
    run.last.end_clock = clock + added;
    return run;
}

Run run_from(const ScanState& state, const ChunkSummary& summary, std::size_t e, std::size_t c) {
    return run_from_entry(state, summary, summary.entries[e], c);
}

void take_run(ScanState& state, const Run& run, const ChunkSummary& summary, std::size_t c,
              bool end_passes) {
    // the run's frames of another bitrate or format than frame 0's, which may be its first
    if (state.frame_count == 0) {
        state.first_bitrate_index = run.first_bitrate_index;
        state.first_format = run.first_format;
    }
    const auto bitrate = static_cast<std::size_t>(state.first_bitrate_index);
    if (run.tally.at_bitrate[bitrate] != run.tally.frames) state.bitrates_differ = true;
    const auto format = static_cast<std::size_t>(state.first_format);
    if (run.tally.at_format[format] != run.tally.frames) state.formats_differ = true;
    state.frame_count += run.tally.frames;
    state.joint_frame_count += run.tally.joint_frames;
    state.bytes_between_frames += run.tally.bytes_between;
    state.samples_per_frame = summary.samples_per_frame[c];
    state.current_position = run.last;
    state.last_position = run.last;
    if (end_passes) state.end_position = run.last;
}

// The entry where the chain at next_offset meets the chunk's, with a sample
// count of the chunk's that is the chain's; false when there is none.
bool find_entry(const ScanState& state, const ChunkSummary& summary, std::size_t& e,
                std::size_t& c) {
    const std::uint32_t at = state.current_position.next_offset;
    for (e = 0; e < summary.entry_count; ++e) {
        if (summary.entries[e].offset != at) continue;
        for (c = 0; c < counts; ++c) {
            if (summary.entries[e].samples_per_frame[c] == state.samples_per_frame) return true;
        }
        return false;
    }
    return false;
}

// The offset of the first of the summary's entries behind next_offset, or
// end where there is none.
std::uint64_t entry_behind(const ChunkSummary& summary, const ScanState& state, std::uint32_t end) {
    const std::uint32_t at = state.current_position.next_offset;
    for (std::size_t e = 0; e < summary.entry_count; ++e) {
        if (summary.entries[e].offset > at) return summary.entries[e].offset;
    }
    return end;
}

// The summary of the chunk's frames in front of entry j alone: its chain
// leaves them at entry j.
ChunkSummary summary_before(const ChunkSummary& summary, std::size_t j) {
    const EntryFrame& entry = summary.entries[j];
    ChunkSummary before = summary;
    before.entry_count = j;
    before.total = entry.before;
    before.samples_per_frame = entry.samples_per_frame;
    before.last_offset = entry.prior_offset;
    before.last_own = entry.prior_own;
    before.exit_offset = entry.offset;
    before.leaves = true;
    return before;
}

// The chain at entry e with sample count c, where a decision may lie in the
// run to the chunk's end: the longest run from e to a later entry that holds
// none is taken (a run holds a decision where a longer one from the same
// frame holds it too), or, where the run to the next entry holds one, its
// frames are walked.
Joined join_to_decision(Join& join, const ChunkSummary& summary, std::size_t e, std::size_t c,
                        std::uint32_t end) {
    std::size_t taken = e;  // the run to entry taken holds no decision
    std::size_t deciding = summary.entry_count;
    std::optional<ChunkSummary> best;
    bool best_end_passes = false;
    while (deciding - taken > 1) {
        // the next entry first: where every frame may decide (a piece a
        // frame), the frames to it are walked after one look
        const std::size_t j = taken == e ? e + 1 : taken + (deciding - taken) / 2;
        ChunkSummary before = summary_before(summary, j);
        const Run run = run_from(join.state, before, e, c);
        bool end_passes = false;
        if (run_may_decide(join.options, join.state, run.first, run.last, join.pieces,
                           end_passes)) {
            deciding = j;
        } else {
            taken = j;
            best = std::move(before);
            best_end_passes = end_passes;
        }
    }
    if (!best) {
        const std::uint64_t until =
            e + 1 < summary.entry_count ? summary.entries[e + 1].offset : end;
        return walk(join, until);
    }
    take_run(join.state, run_from(join.state, *best, e, c), *best, c, best_end_passes);
    join.walker.reset();
    return Joined::scanning;
}

// The chain through chunk [begin, end) with its summary, on from next_offset.
Joined join_chunk(Join& join, const ChunkSummary& summary, std::uint32_t end) {
    ScanState& state = join.state;
    while (state.current_position.next_offset < end) {
        std::size_t e = 0;
        std::size_t c = 0;
        if (!find_entry(state, summary, e, c)) {
            // up to the next entry, then look again; behind the entries the chains no longer meet
            const Joined walked = walk(join, entry_behind(summary, state, end));
            if (walked != Joined::scanning) return walked;
            continue;
        }
        const Run run = run_from(state, summary, e, c);
        bool end_passes = false;
        if (!summary.leaves ||
            run_may_decide(join.options, state, run.first, run.last, join.pieces, end_passes)) {
            const Joined joined = join_to_decision(join, summary, e, c, end);
            if (joined != Joined::scanning) return joined;
            continue;
        }
        take_run(state, run, summary, c, end_passes);
        join.walker.reset();
    }
    return Joined::scanning;
}

// The chain through chunk [begin, end) with its summary and its quiet frames,
// on from next_offset: the frames before the first kept one walked by the
// one-thread code, the rest taken as one run where the chain meets it with a
// count the kept frames' clocks hold for.
Joined join_chunk_levels(Join& join, const ChunkSummary& summary, ChunkRecord& record,
                         std::uint32_t end) {
    ScanState& state = join.state;
    if (state.current_position.next_offset >= end) return Joined::scanning;
    if (!record.has_entry || !record.levels.usable || !summary.leaves ||
        summary.entry_count < entry_frames)
        return walk(join, end);
    const EntryFrame& entry = record.entry;
    // the chain must meet the chunk's at its last first frame, from which
    // the kept frames' levels are read
    const std::uint32_t common = summary.entries[entry_frames - 1].offset;
    for (const std::uint32_t at : {common, entry.offset}) {
        if (state.current_position.next_offset < at) {
            const Joined walked = walk(join, at);
            if (walked != Joined::scanning) return walked;
        }
        if (state.current_position.next_offset != at) return walk(join, end);
    }
    std::size_t c = 0;
    while (c < counts && entry.samples_per_frame[c] != state.samples_per_frame) ++c;
    const bool counted = c == record_count ||
                         entry.samples_per_frame[c] == entry.samples_per_frame[record_count];
    if (c == counts || !counted) return walk(join, end);
    const Run run = run_from_entry(state, summary, entry, c);
    bool end_passes = false;
    if (run_may_decide(join.options, state, run.first, run.last, join.pieces, end_passes))
        return walk(join, end);
    silence_log_chunk(*join.silences, record.levels, state.frame_count,
                      state.current_position.end_clock, run.last,
                      silence_in_range(join.options, state));
    take_run(state, run, summary, c, end_passes);
    join.silences->reservoir = record.levels.reservoir;
    join.walker.reset();
    return Joined::scanning;
}

// The one-thread scan would have taken the whole block of its reading
// (a read request, or a block of the reading ahead) in which the last byte
// it needed lies: those bytes are read too, so that a failure among them is
// reported as there.
bool tail_failed(const Join& join) {
    if (join.walker == nullptr || join.walker->reader.end_of_stream != 0) return false;
    const BitReader& prefix = join.prefix_reader;
    const std::uint64_t block = std::uint64_t{static_cast<std::uint32_t>(prefix.buffer_size)} *
                                (prefix.read_ahead != nullptr ? read_ahead_requests : 1);
    std::uint64_t at = join.walker->cursor.offset;
    const std::uint64_t to = std::min((at + block - 1) / block * block, join.source.size);
    std::array<std::uint8_t, 4096> bytes;
    while (at < to) {
        const long got = join.source.read_at(join.source.context, bytes.data(),
                                             std::min<std::uint64_t>(bytes.size(), to - at), at);
        if (got < 0) return true;
        if (got == 0) break;
        at += static_cast<std::uint64_t>(got);
    }
    return false;
}

void show_progress(ScanProgress* progress, std::uint32_t at) {
    if (progress != nullptr) progress_look(*progress, at);
}

// The chunks from next_offset on, summed up by the threads and joined here.
// failed: the one-thread scan is to go on from the state it handed over.
Joined scan_chunks(Join& join, const ScanPlan& plan) {
    Chunks chunks;
    chunks.source = &join.source;
    chunks.buffer_size = join.prefix_reader.buffer_size;
    chunks.first = join.state.current_position.next_offset;
    chunks.chunk_bytes = plan.chunk_bytes;
    chunks.mark_bytes = plan.mark_bytes;
    chunks.count = static_cast<std::uint32_t>(
        (join.source.size - chunks.first + plan.chunk_bytes - 1) / plan.chunk_bytes);
    // a scan that finds silences keeps each chunk's quiet frames beside it: fewer ahead
    chunks.slots.resize((join.silences != nullptr ? 2 : 4) * std::size_t{plan.threads});
    chunks.ready.assign(chunks.slots.size(), 0);
    if (join.silences != nullptr) {
        chunks.records.resize(chunks.slots.size());
        for (ChunkRecord& record : chunks.records) {
            record.levels.threshold = join.silences->threshold;
            record.levels.shortest = join.silences->shortest_seconds;
            record.levels.quiet.reserve(quiet_frames_kept);
            record.levels.follower_offsets.reserve(followers_kept);
            record.levels.follower_owns.reserve(followers_kept);
            record.levels.unread.reserve(stash_frames_most + 1);
        }
    }
    const Workers workers(chunks, plan.threads);
    if (!workers.any()) return Joined::failed;

    for (std::uint32_t k = 0; k < chunks.count; ++k) {
        const std::size_t slot = chunks.slot(k);
        {
            std::unique_lock lock(chunks.mutex);
            while (!chunks.ready[slot]) {
                if (!chunks.chunk_ready.wait_for(lock, progress_interval,
                                                 [&] { return chunks.ready[slot] != 0; })) {
                    show_progress(join.progress, chunks.begin(k));
                }
            }
        }
        const ChunkSummary& summary = chunks.slots[slot];
        if (summary.failed) return Joined::failed;
        const Joined joined =
            join.silences != nullptr
                ? join_chunk_levels(join, summary, chunks.records[slot], chunks.end(k))
                : join_chunk(join, summary, chunks.end(k));
        if (joined != Joined::scanning) return joined;
        show_progress(join.progress, chunks.end(k));
        {
            const std::lock_guard lock(chunks.mutex);
            chunks.ready[slot] = 0;
            chunks.joined = k + 1;
        }
        chunks.slot_free.notify_one();
    }
    return Joined::failed;  // the last chunk ends the scan; never here
}

// A positive decimal number and nothing else, or 0.
unsigned read_thread_count(const char* text) {
    unsigned long value = 0;
    if (text == nullptr || *text == '\0') return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(*p - '0'),
                                        max_scan_threads);
    }
    return static_cast<unsigned>(value);
}

// A silence log as the one-thread scan hands it over to the threads, with
// the pieces of its split.
struct HandedSilences {
    std::unique_ptr<SilenceLog> log;
    PieceLog split{};
};

HandedSilences hand_over(const SilenceLog* silences) {
    HandedSilences handed;
    if (silences == nullptr) return handed;
    handed.log = std::make_unique<SilenceLog>(*silences);
    if (silences->split != nullptr) handed.split = *silences->split;
    return handed;
}

// The log back as it was handed over; the silences told since stay told.
void take_back(SilenceLog* silences, const HandedSilences& handed) {
    if (silences == nullptr) return;
    const std::uint64_t told = silences->told;
    *silences = *handed.log;
    silences->told = told;
    if (silences->split != nullptr) *silences->split = handed.split;
}

long read_descriptor(const void* context, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    return read_at(*static_cast<const int*>(context), to, n, offset);
}

}  // namespace

void request_from_source(BitReader& reader, std::int32_t from) {
    auto& cursor = *static_cast<SourceCursor*>(reader.source.context);
    const std::int32_t kept = reader.fill - from;
    std::memmove(reader.buffer, reader.buffer + from, static_cast<std::size_t>(kept));
    reader.read_pos -= from;
    reader.fill = kept;
    std::int32_t got = 0;
    // nothing at or behind the source's size is read: the input ends there
    while (got < reader.buffer_size && cursor.offset < cursor.source->size) {
        const std::uint64_t wanted =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(reader.buffer_size - got),
                                    cursor.source->size - cursor.offset);
        const long n =
            cursor.source->read_at(cursor.source->context, reader.buffer + reader.fill + got,
                                   static_cast<std::size_t>(wanted), cursor.offset);
        if (n <= 0) {
            if (n < 0) reader.read_failed = 1;
            break;
        }
        got += static_cast<std::int32_t>(n);
        cursor.offset += static_cast<std::uint64_t>(n);
    }
    reader.fill += got;
    if (got < reader.buffer_size) reader.file_exhausted = 1;
}

InputSource descriptor_source(const int& descriptor, std::uint64_t size) {
    return InputSource{read_descriptor, &descriptor, size, descriptor};
}

ScanPlan default_scan_plan(const char* threads_setting) {
    const unsigned asked = read_thread_count(threads_setting);
    const unsigned threads = asked != 0 ? asked : std::min(usable_processors(), max_scan_threads);
    return ScanPlan{threads, default_sequential_bytes, default_chunk_bytes, default_mark_bytes};
}

ScanEnd scan_frames_by_plan(BitReader& reader, const CutOptions& options, ScanState& state,
                            BodyScratch& scratch, ScanProgress* progress, const ScanPlan& plan,
                            const InputSource& source, PieceLog* pieces, SilenceLog* silences) {
    const bool parallel = plan.threads > 1 && source.read_at != nullptr && plan.chunk_bytes != 0;
    const std::uint64_t handover =
        std::uint64_t{state.current_position.next_offset} + std::max(plan.sequential_bytes, 1u);
    ScanStop stop = scan_frames_until(reader, options, state, scratch, progress,
                                      parallel ? handover : no_offset, pieces, silences);
    if (stop == ScanStop::reached_offset && !bit_reader_failed(reader) &&
        state.current_position.next_offset < source.size) {
        const ScanState handed_state = state;
        const PieceLog handed_log = pieces != nullptr ? *pieces : PieceLog{};
        const HandedSilences handed_silences = hand_over(silences);
        Join join{reader, options, state, scratch, progress, source, nullptr, stop, pieces, silences};
        const Joined joined = scan_chunks(join, plan);
        if (joined == Joined::over) {
            const bool failed = tail_failed(join);
            join.walker.reset();
            return ScanEnd{join.stop, failed};
        }
        // the reader still stands behind the syncword where it handed over
        join.walker.reset();
        state = handed_state;
        if (pieces != nullptr) *pieces = handed_log;
        take_back(silences, handed_silences);
    }
    if (stop == ScanStop::reached_offset) {
        stop = scan_frames_until(reader, options, state, scratch, progress, no_offset, pieces,
                                 silences);
    }
    return ScanEnd{stop, false};
}

}  // namespace velmo
