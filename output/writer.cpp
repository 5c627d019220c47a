#include "output/writer.h"

#if defined(__linux__)
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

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

// length bytes from the input's offset from on, at the output's position,
// through one buffer of copy_chunk_size bytes: one pread and one write per
// chunk, which tells a failure to read from one to write. A read that
// delivers fewer bytes than asked is a failure: the input is not what was
// scanned.
WriteFailure::Kind copy_through_buffer(std::FILE* input, OutputFile& output, std::uint32_t from,
                                       std::uint32_t length) {
    std::vector<std::uint8_t> buffer(std::min(length, copy_chunk_size));
    while (length > 0) {
        const std::size_t chunk = std::min(length, copy_chunk_size);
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

// The bytes of range, appended to the output: as much as the kernel copies
// where that pays, the rest (all of it elsewhere, where the kernel copies
// nothing, and after any failure) through a buffer.
WriteFailure::Kind copy_bytes(std::FILE* input, OutputFile& output, const ByteRange& range) {
    const std::uint32_t length = range.end_byte - range.start_byte;
    if (length == 0) return WriteFailure::none;
    const std::uint32_t copied =
        kernel_copy_pays(range) ? copy_in_kernel(input, output, range.start_byte, length) : 0;
    return copy_through_buffer(input, output, range.start_byte + copied, length - copied);
}

// The output's segments, one after the other.
WriteFailure::Kind write_segments(std::FILE* input, OutputFile& file, const Output& output) {
    for (const Segment& segment : output.segments) {
        if (segment.kind == Segment::Kind::input_range) {
            const WriteFailure::Kind kind = copy_bytes(input, file, segment.range);
            if (kind != WriteFailure::none) return kind;
        } else if (!write_output(file, segment.bytes.data(), segment.bytes.size())) {
            return WriteFailure::writing;
        }
    }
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
    const WriteFailure::Kind kind = write_segments(input, file, output);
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
