#include "output/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "output/signal_removal.h"

namespace velmo {

void pending_outputs_begin(PendingOutputs& pending, std::size_t count) {
    pending.outputs.reserve(count);
    pending.removal = std::make_unique<std::atomic<const char*>[]>(count);
    pending.capacity = count;
    pending.committed = 0;
    register_removal_list(pending.removal.get(), count);
}

void abandon_outputs(PendingOutputs& pending) {
    const sigset_t previous = hold_signals();
    for (std::size_t i = 0; i < pending.outputs.size(); ++i) {
        const char* named = pending.removal[i].load();
        if (i < pending.committed && named != nullptr) unlink(named);
        if (i >= pending.committed) discard_output(pending.outputs[i]);
    }
    unregister_removal_list();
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

// The range; a rewritten header frame's first bytes in place of the input's.
bool copy_range(std::FILE* input, OutputFile& output, const ByteRange& range,
                const HeaderFramePlan& header_frame, WriteFailure& failure) {
    if (!header_frame.rewrite) return copy_bytes(input, output, range, failure);
    const std::uint32_t rest = header_frame.offset + header_frame.size;
    if (!copy_bytes(input, output, ByteRange{range.start_byte, header_frame.offset}, failure)) {
        return false;
    }
    if (!write_output(output, header_frame.bytes.data(), header_frame.size)) {
        return fail_output(output, WriteFailure::writing, failure);
    }
    return copy_bytes(input, output, ByteRange{rest, range.end_byte}, failure);
}

}  // namespace

bool copy_to_output(std::FILE* input, const ByteRange& range, const HeaderFramePlan& header_frame,
                    const std::string& output_path, int standard_output, PendingOutputs& pending,
                    WriteFailure& failure) {
    OutputFile output;
    if (!open_output(output, output_path, standard_output)) {
        failure = WriteFailure{WriteFailure::creating, output_path, errno};
        return false;
    }
    if (!copy_range(input, output, range, header_frame, failure)) return false;
    if (!close_output(output)) return fail_output(output, WriteFailure::writing, failure);
    // the temporary file goes from its slot to the list, which has room for every output
    const sigset_t previous = hold_signals();
    pending.outputs.push_back(std::move(output));
    OutputFile& kept = pending.outputs.back();
    const std::size_t index = pending.outputs.size() - 1;
    pending.removal[index].store(kept.temporary.empty() ? nullptr : kept.temporary.data());
    unregister_removal(kept.removal_slot);
    kept.removal_slot = -1;
    release_signals(previous);
    return true;
}

bool commit_outputs(PendingOutputs& pending, WriteFailure& failure) {
    // signals wait until every output has its name: a signal in the middle
    // would remove the outputs renamed so far, whose old files are gone
    const sigset_t previous = hold_signals();
    for (std::size_t i = 0; i < pending.outputs.size(); ++i) {
        OutputFile& output = pending.outputs[i];
        const bool replaced = !output.temporary.empty();
        if (!commit_output(output)) {
            release_signals(previous);
            failure = WriteFailure{WriteFailure::renaming, output.path, errno};
            return false;
        }
        pending.removal[i].store(replaced ? output.target.c_str() : nullptr);
        ++pending.committed;
    }
    unregister_removal_list();
    release_signals(previous);
    return true;
}

}  // namespace velmo
