#include "output/writer.h"

#if defined(__linux__)
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "output/header_frame.h"
#include "output/signal_removal.h"
#include "stream/platform.h"

namespace velmo {

void abandon_outputs(PendingOutputs& pending) {
    for (OutputFile& output : pending.outputs)
        discard_output(output);
    close_output_folders(pending.folders);
}

namespace {

// This output is discarded; false, with the failure.
bool fail_output(OutputFile& output, WriteFailure::Kind kind, const std::string& path,
                 WriteFailure& failure) {
    const int error = errno;
    discard_output(output);
    failure = WriteFailure{kind, path, error};
    return false;
}

// The bytes the kernel copies from the input's offset start on to the
// output's position, up to length, without passing them through this
// process; 0 where it has no such copy (another system, a device or a pipe
// as output) or fails at once. The output's position moves on by what is
// copied, so the rest follows without a seek: a pipe cannot seek. Where the
// input has fewer bytes than the range, the copy through the buffer finds it.
std::uint32_t copy_in_kernel(std::FILE* input, const OutputFile& output, std::uint32_t start,
                             std::uint32_t length) {
    std::uint32_t copied = 0;
#if defined(__linux__)
    loff_t from = start;
    while (copied < length) {
        const ssize_t n =
            copy_file_range(fileno(input), &from, output.descriptor, nullptr, length - copied, 0);
        if (n <= 0) break;
        copied += static_cast<std::uint32_t>(n);
    }
#else
    (void)input, (void)output, (void)start, (void)length;
#endif
    return copied;
}

// Whether the kernel copies the range in a page-sized piece at a time: only
// when it starts on a page boundary of the input. From anywhere else it moves
// every page in two parts, and takes about half again as long as a pread and
// a write of each chunk through this process, which stay in the processor's
// cache.
bool kernel_copy_pays(const ByteRange& range) {
    return range.start_byte % input_page_size == 0;
}

// The first chunk of a copy to the output's offset at: up to where the
// output's chunks are whole, so that no later write begins inside a page
// (the file system writes whole pages, and large ones, faster).
std::uint32_t first_chunk(std::uint64_t at) {
    return static_cast<std::uint32_t>(copy_chunk_size - at % copy_chunk_size);
}

// length bytes from the input's offset from on, at the output's position
// (its offset at), through one buffer of copy_chunk_size bytes: one pread
// and one write per chunk, which tells a failure to read from one to write.
// A read that delivers fewer bytes than asked is a failure: the input is
// not what was scanned.
WriteFailure::Kind copy_through_buffer(std::FILE* input, OutputFile& output, std::uint32_t from,
                                       std::uint32_t length, std::uint64_t at) {
    std::vector<std::uint8_t> buffer(std::min(length, copy_chunk_size));
    for (std::uint32_t most = first_chunk(at); length > 0; most = copy_chunk_size) {
        const std::size_t chunk = std::min(length, most);
        const long got = read_at(fileno(input), buffer.data(), chunk, from);
        if (got != static_cast<long>(chunk)) {
            if (got >= 0) errno = 0;  // no error: the input is shorter than the range
            return WriteFailure::reading;
        }
        if (!write_output(output, buffer.data(), chunk)) return WriteFailure::writing;
        from += static_cast<std::uint32_t>(chunk);
        length -= static_cast<std::uint32_t>(chunk);
    }
    return WriteFailure::none;
}

// The bytes of range, appended to the output at its offset at: as much as
// the kernel copies where that pays, the rest (all of it elsewhere, where
// the kernel copies nothing, and after any failure) through a buffer.
WriteFailure::Kind copy_bytes(std::FILE* input, OutputFile& output, const ByteRange& range,
                              std::uint64_t at) {
    const std::uint32_t length = range.end_byte - range.start_byte;
    if (length == 0) return WriteFailure::none;
    const std::uint32_t copied =
        kernel_copy_pays(range) ? copy_in_kernel(input, output, range.start_byte, length) : 0;
    return copy_through_buffer(input, output, range.start_byte + copied, length - copied,
                               at + copied);
}

// The output's segments, one after the other.
WriteFailure::Kind write_segments(std::FILE* input, OutputFile& file, const Output& output) {
    std::uint64_t written = 0;
    for (const Segment& segment : output.segments) {
        if (segment.kind == Segment::Kind::input_range) {
            const WriteFailure::Kind kind = copy_bytes(input, file, segment.range, written);
            if (kind != WriteFailure::none) return kind;
        } else if (!write_output(file, segment.bytes.data(), segment.bytes.size())) {
            return WriteFailure::writing;
        }
        written += segment_size(segment);
    }
    return WriteFailure::none;
}

// An output whose header frame waits for its sums (header_frame_plan.h):
// the hop over the frames behind it, and their CRC.
struct Summing {
    HeaderFrameSums sums;
    FrameHop hop;
    std::uint16_t crc = 0;
};

// The bytes of the summed stretch, read through one buffer of
// copy_chunk_size bytes and appended to file at its position written (none:
// only summed). The first chunk ends where the output's chunks are whole
// pages, so that no write begins inside a page: a stretch behind a header
// frame begins at no page boundary of the output. A read that delivers
// fewer bytes than asked is a failure.
WriteFailure::Kind pass_summed(std::FILE* input, OutputFile* file, Summing& summing,
                               std::uint64_t written) {
    const std::uint32_t from = summing.sums.from;
    const std::uint32_t to = summing.sums.to;
    const bool sums_crc = summing.sums.wants_crc;
    std::vector<std::uint8_t> buffer(std::min(to - from, copy_chunk_size));
    std::uint32_t chunk = first_chunk(written);
    for (std::uint32_t at = from; at < to; chunk = copy_chunk_size) {
        chunk = std::min(to - at, chunk);
        const long got = read_at(fileno(input), buffer.data(), chunk, at);
        if (got != static_cast<long>(chunk)) {
            if (got >= 0) errno = 0;  // no error: the input is shorter than the range
            return WriteFailure::reading;
        }
        const std::span<const std::uint8_t> block(buffer.data(), chunk);
        frame_hop(summing.sums, summing.hop, block, at);
        if (sums_crc) summing.crc = crc16_folded(block, summing.crc);
        if (file != nullptr && !write_output(*file, buffer.data(), chunk))
            return WriteFailure::writing;
        at += chunk;
    }
    return WriteFailure::none;
}

// The header frame, in frame, once its bytes have passed.
WriteFailure::Kind finish_sums(std::FILE* input, Summing& summing,
                               std::vector<std::uint8_t>& frame) {
    errno = 0;
    if (!complete_header_frame(input, summing.sums, summing.hop, summing.crc, frame))
        return WriteFailure::reading;
    return WriteFailure::none;
}

bool is_summed_stretch(const Segment& segment, const HeaderFrameSums& sums) {
    return segment.kind == Segment::Kind::input_range && segment.range.start_byte == sums.from &&
           segment.range.end_byte == sums.to;
}

// The output's segments, the header frame's bytes as they stand, the summed
// stretch passing the sums on its way; at the output's position of the
// header frame (where, when it has one).
WriteFailure::Kind write_summing(std::FILE* input, OutputFile& file, const Output& output,
                                 Summing& summing, std::uint64_t& header_at) {
    bool passed = false;
    std::uint64_t written = 0;
    for (const Segment& segment : output.segments) {
        WriteFailure::Kind kind = WriteFailure::none;
        if (!passed && is_summed_stretch(segment, summing.sums)) {
            kind = pass_summed(input, &file, summing, written);
            passed = true;
        } else if (segment.kind == Segment::Kind::input_range) {
            kind = copy_bytes(input, file, segment.range, written);
        } else {
            if (segment.header_frame) header_at = written;
            if (!write_output(file, segment.bytes.data(), segment.bytes.size()))
                kind = WriteFailure::writing;
        }
        if (kind != WriteFailure::none) return kind;
        written += segment_size(segment);
    }
    // a stretch that no segment copies whole is read for its sums alone
    return passed ? WriteFailure::none : pass_summed(input, nullptr, summing, 0);
}

// The sums on a thread of their own beside the copy, which reads the same
// bytes again, and the copy on this one, which then only copies: the hop
// and the CRC cost no time of the copy's where another processor is free.
// Where no thread can be had, the copy sums as it goes.
WriteFailure::Kind write_summed_beside(std::FILE* input, OutputFile& file, const Output& output,
                                       Summing& summing, std::uint64_t& header_at) {
    WriteFailure::Kind summed = WriteFailure::none;
    int summed_error = 0;
    // taken before the thread begins to change the sums
    Summing copy_only{summing.sums, {}, 0};
    copy_only.sums.wants_crc = false;
    copy_only.hop.stopped = true;
    std::thread beside;
    try {
        beside = std::thread([&] {
            summed = pass_summed(input, nullptr, summing, 0);
            summed_error = errno;
        });
    } catch (const std::system_error&) {
        return write_summing(input, file, output, summing, header_at);
    }
    const WriteFailure::Kind kind = write_summing(input, file, output, copy_only, header_at);
    const int copy_error = errno;
    beside.join();
    errno = kind != WriteFailure::none ? copy_error : summed_error;
    return kind != WriteFailure::none ? kind : summed;
}

// An output whose header frame waits for its sums. A temporary file gets
// the header frame last, at its place, the sums taken beside the copy (on
// threads > 1) or by it; an output written in place (a pipe among them)
// cannot go back, and gets the sums from a read of their bytes before its
// first byte.
WriteFailure::Kind write_summed_output(std::FILE* input, OutputFile& file, const Output& output,
                                       unsigned threads) {
    Summing summing{output.sums, frame_hop_start(output.sums), 0};
    std::vector<std::uint8_t> frame;
    for (const Segment& segment : output.segments) {
        if (segment.header_frame) frame = segment.bytes;
    }
    if (file.in_place) {
        WriteFailure::Kind kind = pass_summed(input, nullptr, summing, 0);
        if (kind == WriteFailure::none) kind = finish_sums(input, summing, frame);
        if (kind != WriteFailure::none) return kind;
        Output complete = output;
        for (Segment& segment : complete.segments) {
            if (segment.header_frame) segment.bytes = frame;
        }
        return write_segments(input, file, complete);
    }
    std::uint64_t header_at = 0;
    WriteFailure::Kind kind = threads > 1
                                  ? write_summed_beside(input, file, output, summing, header_at)
                                  : write_summing(input, file, output, summing, header_at);
    if (kind == WriteFailure::none) kind = finish_sums(input, summing, frame);
    if (kind != WriteFailure::none) return kind;
    if (!write_output_at(file, frame.data(), frame.size(), header_at)) return WriteFailure::writing;
    return WriteFailure::none;
}

WriteFailure::Kind open_failure(OpenResult result) {
    switch (result) {
        case OpenResult::input_named:
            return WriteFailure::input_named;
        case OpenResult::not_a_file:
            return WriteFailure::not_a_file;
        case OpenResult::opened:
        case OpenResult::uncreatable:
            break;
    }
    return WriteFailure::creating;
}

// Output goes on pending, written and closed.
bool write_output_file(std::FILE* input, const Output& output, int standard_output,
                       PendingOutputs& pending, WriteFailure& failure) {
    // on pending from the start, so that a failure anywhere discards it
    OutputFile& file = pending.outputs.emplace_back();
    const OpenResult opened = open_output(file, pending.folders, output.path, standard_output,
                                          pending.input, pending.files_only);
    if (opened != OpenResult::opened) {
        failure = WriteFailure{open_failure(opened), output.path, errno};
        return false;
    }
    reserve_output(file, output_size(output));
    const WriteFailure::Kind kind = output.sums.pending
                                        ? write_summed_output(input, file, output, pending.threads)
                                        : write_segments(input, file, output);
    if (kind != WriteFailure::none) return fail_output(file, kind, output.path, failure);
    if (!close_output(file)) return fail_output(file, WriteFailure::writing, output.path, failure);
    return true;
}

// Every output committed so far goes back, the last first; the one that
// failed and those behind it had not taken their names.
void undo_commit(PendingOutputs& pending, std::size_t committed) {
    while (committed > 0) {
        --committed;
        undo_output(pending.outputs[committed], pending.name_of(committed));
    }
}

// Up to the commit point, with signals held off by the caller. False on a
// failure, with everything put back.
bool commit_held(PendingOutputs& pending, WriteFailure& failure) {
    std::size_t committed = 0;
    std::string path;
    try {
        for (; committed < pending.outputs.size(); ++committed) {
            path = pending.name_of(committed);
            const CommitStep step =
                commit_output(pending.outputs[committed], path, pending.input);
            if (step == CommitStep::done) continue;
            failure = WriteFailure{
                step == CommitStep::input_named ? WriteFailure::input_named : WriteFailure::renaming,
                path, errno};
            undo_commit(pending, committed);
            return false;
        }
    } catch (const std::bad_alloc&) {
        failure = WriteFailure{WriteFailure::memory, {}, ENOMEM};
        undo_commit(pending, committed);
        return false;
    }
    return true;
}

// The hidden links of the old files go. Freeing a large file's pages takes
// long, and the kernel frees several files at once: where many outputs had
// old files, a few threads beside this one take them in turn.
void free_kept_outputs(std::vector<OutputFile>& outputs) {
    constexpr std::size_t outputs_per_thread = 8;
    constexpr std::size_t most_threads = 8;
    std::atomic<std::size_t> next{0};
    const auto free_in_turn = [&outputs, &next] {
        for (std::size_t i = next++; i < outputs.size(); i = next++)
            free_kept(outputs[i]);
    };
    std::vector<std::thread> threads;
    const std::size_t wanted = std::min(most_threads, outputs.size() / outputs_per_thread);
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            threads.emplace_back(free_in_turn);
        } catch (const std::system_error&) {
            break;  // this thread frees the rest
        }
    }
    free_in_turn();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace

bool write_plan(std::FILE* input, std::size_t count, const OutputMaker& make, int standard_output,
                PendingOutputs& pending, WriteFailure& failure) {
    if (count > 1) raise_descriptor_limit();
    try {
        pending.outputs.reserve(count);
        if (!reserve_removals(count)) throw std::bad_alloc();
        for (std::size_t index = 0; index < count; ++index) {
            if (!write_output_file(input, make(index), standard_output, pending, failure)) {
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        failure = WriteFailure{WriteFailure::memory, {}, ENOMEM};
        return false;
    }
    return true;
}

bool commit_outputs(PendingOutputs& pending, WriteFailure& failure) {
    const HeldSignals previous = hold_signals();
    const bool done = commit_held(pending, failure);
    // the commit point: from here on a signal that comes (or came) is only noted
    if (done) outputs_complete();
    release_signals(previous);
    if (!done) return false;
    free_kept_outputs(pending.outputs);
    close_output_folders(pending.folders);
    return true;
}

}  // namespace velmo
