#pragma once

// The frame scan on several threads, with exactly the results of the scan on
// one: the same positions, clocks, counters and rule states, the same lines,
// and a read error reported where, and only where, that scan reports one.
//
// Frames resynchronise: from a frame's syncword on, the chain of frames
// depends on the input's bytes alone, and the clock only adds samples per
// accumulator. One thread scans the first sequential_bytes as the one-thread
// scan does (a cut near the start reads nothing more). The rest is split into
// chunks; a thread walks the frames of a chunk from its first syncword on and
// sums them up: frames, joint frames, samples per accumulator (for each
// sample count the frames before the chunk may have left), its first frames
// and where its chain leaves the chunk. The chunks are joined in order where
// the chain coming from the chunk before meets one of a chunk's first frames;
// where it does not, or where a rule may take or settle a frame inside the
// chunk, or the input ends in it, the chunk is walked frame by frame with the
// one-thread scan's own code from that frame on. Any read that fails while
// the threads run ends them, and the one-thread scan goes on from where it
// handed over.

#include <cstddef>
#include <cstdint>

#include "scan/cut_options.h"
#include "scan/progress.h"
#include "scan/scan.h"
#include "stream/bit_reader.h"
#include "stream/body_walk.h"

namespace velmo {

// Where the threads read the input: read_at reads up to n bytes at a stream
// offset into to, and returns the count, 0 at the end of the input, or -1
// when the read failed, as pread does.
struct InputSource {
    using ReadAt = long (*)(const void* context, std::uint8_t* to, std::size_t n,
                            std::uint64_t offset);
    ReadAt read_at = nullptr;  // null: the one-thread scan only
    const void* context = nullptr;
    std::uint64_t size = 0;  // the input's length in bytes
    int descriptor = -1;     // the file read, when it is one: threads may open it again
};

// A source over an open file descriptor of size bytes; descriptor must
// outlive the source.
InputSource descriptor_source(const int& descriptor, std::uint64_t size);

// Where a reader's next request falls in a source.
struct SourceCursor {
    const InputSource* source;
    std::uint64_t offset;  // of the next request
};

// A reader's source (ReaderSource{request_from_source, &cursor}): one
// request of buffer_size bytes at the cursor, fewer only at the end of the
// input or on a failed read, which sets read_failed.
void request_from_source(BitReader& reader, std::int32_t from);

inline constexpr unsigned max_scan_threads = 16;

struct ScanPlan {
    unsigned threads = 1;                // 1: the one-thread scan
    std::uint32_t sequential_bytes = 1;  // from the first syncword on, scanned by one thread first
    std::uint32_t chunk_bytes = 1;       // what one thread walks at a time
};

// The plan for a run: as many threads as the processors this process may run
// on, at most max_scan_threads; threads_setting (the value of VELMO_THREADS,
// or null), when it is a positive number, sets their number instead, and 1
// asks for the one-thread scan.
ScanPlan default_scan_plan(const char* threads_setting);

// How a scan by the plan ended: how its last loop stopped, and whether a
// read failed where the one-thread scan would have reported it and the
// reader does not tell (bit_reader_failed tells the rest).
struct ScanEnd {
    ScanStop stop = ScanStop::stopped;
    bool read_failed = false;
};

// The whole scan by the plan: the reader stands right behind the first
// syncword (find_first_sync), the threads read through source. A piece log,
// when given, gets the pieces the one-thread scan would record: the chunks
// where a piece may begin are walked frame by frame. A silence log, when
// given, gets the silences the one-thread scan would find, each handed to
// its on_silence once (silence_scan.h tells how the threads read levels).
// Prints nothing; the progress is left to its owner to finish.
ScanEnd scan_frames_by_plan(BitReader& reader, const CutOptions& options, ScanState& state,
                            BodyScratch& scratch, ScanProgress* progress, const ScanPlan& plan,
                            const InputSource& source, PieceLog* pieces = nullptr,
                            SilenceLog* silences = nullptr);

}  // namespace velmo
