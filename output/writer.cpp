#include "output/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "output/signal_removal.h"

namespace velmo {

void pending_outputs_begin(PendingOutputs& pending, std::size_t count) {
    pending.outputs.reserve(count);
    pending.committed = 0;
}

void abandon_outputs(PendingOutputs& pending) {
    const sigset_t previous = hold_signals();
    for (std::size_t i = 0; i < pending.outputs.size(); ++i) {
        OutputFile& output = pending.outputs[i];
        if (i >= pending.committed) {
            discard_output(output);
            continue;
        }
        // an output that replaced a file or none has its slot still
        if (output.removal_slot >= 0) unlink(output.target.c_str());
        release_output(output);
    }
    release_signals(previous);
}

namespace {

// This output is discarded; false, with the failure.
bool fail_output(OutputFile& output, WriteFailure::Kind kind, WriteFailure& failure,
                 int error = errno) {
    discard_output(output);
    failure = WriteFailure{kind, output.path, error};
    return false;
}

// The bytes the kernel copies from the input's offset start on to the
// output's position, up to length, without passing them through this
// process; 0 where it has no such copy (another system, a device or a pipe
// as output) or fails at once. The output's position moves on by what is
// copied, so the rest follows without a seek: a pipe cannot seek.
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
bool copy_through_buffer(std::FILE* input, OutputFile& output, std::uint32_t from,
                         std::uint32_t length, WriteFailure& failure) {
    std::vector<std::uint8_t> buffer(std::min(length, copy_chunk_size));
    while (length > 0) {
        const std::size_t chunk = std::min(length, copy_chunk_size);
        const ssize_t got = pread(fileno(input), buffer.data(), chunk, from);
        if (got != static_cast<ssize_t>(chunk)) {
            return fail_output(output, WriteFailure::reading, failure, got < 0 ? errno : 0);
        }
        if (!write_output(output, buffer.data(), chunk)) {
            return fail_output(output, WriteFailure::writing, failure);
        }
        from += static_cast<std::uint32_t>(chunk);
        length -= static_cast<std::uint32_t>(chunk);
    }
    return true;
}

// The bytes of range, appended to the output: as much as the kernel copies
// where that pays, the rest (all of it elsewhere, where the kernel copies
// nothing, and after any failure) through a buffer.
bool copy_bytes(std::FILE* input, OutputFile& output, const ByteRange& range,
                WriteFailure& failure) {
    const std::uint32_t length = range.end_byte - range.start_byte;
    if (length == 0) return true;
    const std::uint32_t copied =
        kernel_copy_pays(range) ? copy_in_kernel(input, output, range.start_byte, length) : 0;
    return copy_through_buffer(input, output, range.start_byte + copied, length - copied,
                               failure);
}

// The output's segments, one after the other.
bool write_segments(std::FILE* input, OutputFile& file, const Output& output,
                    WriteFailure& failure) {
    for (const Segment& segment : output.segments) {
        if (segment.kind == Segment::Kind::input_range) {
            if (!copy_bytes(input, file, segment.range, failure)) return false;
        } else if (!write_output(file, segment.bytes.data(), segment.bytes.size())) {
            return fail_output(file, WriteFailure::writing, failure);
        }
    }
    return true;
}

}  // namespace

bool write_output_file(std::FILE* input, const Output& output, int standard_output,
                       PendingOutputs& pending, WriteFailure& failure) {
    OutputFile file;
    if (!open_output(file, output.path, standard_output)) {
        failure = WriteFailure{WriteFailure::creating, output.path, errno};
        return false;
    }
    if (!write_segments(input, file, output, failure)) return false;
    if (!close_output(file)) return fail_output(file, WriteFailure::writing, failure);
    // the temporary file keeps its slot: the bytes of its path stay where they are
    pending.outputs.push_back(std::move(file));
    return true;
}

bool write_plan(std::FILE* input, const std::vector<Output>& outputs, int standard_output,
                PendingOutputs& pending, WriteFailure& failure) {
    pending_outputs_begin(pending, outputs.size());
    for (const Output& output : outputs) {
        if (!write_output_file(input, output, standard_output, pending, failure)) return false;
    }
    return true;
}

bool commit_outputs(PendingOutputs& pending, WriteFailure& failure) {
    // signals wait until every output has its name: a signal in the middle
    // would remove the outputs renamed so far, whose old files are gone
    const sigset_t previous = hold_signals();
    for (std::size_t i = 0; i < pending.outputs.size(); ++i) {
        OutputFile& output = pending.outputs[i];
        if (!commit_output(output)) {
            failure = WriteFailure{WriteFailure::renaming, output.path, errno};
            release_signals(previous);
            return false;
        }
        ++pending.committed;
    }
    for (OutputFile& output : pending.outputs)
        release_output(output);
    release_signals(previous);
    return true;
}

}  // namespace velmo
