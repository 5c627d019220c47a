#include "driver/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "driver/header_frame_plan.h"
#include "driver/messages.h"
#include "driver/signal_removal.h"
#include "stream/fatal.h"

namespace velmo {

std::uint32_t input_size(std::FILE* input, const char* input_path) {
    if (std::fseek(input, 0, SEEK_END) != 0) fatal(msg_could_not_read, input_path);
    const long size = std::ftell(input);
    if (size < 0) fatal(msg_could_not_read, input_path);
    // the input grew past what 32-bit offsets hold since it was opened
    if (static_cast<unsigned long>(size) > std::numeric_limits<std::uint32_t>::max()) {
        fatal("%s", msg_input_too_large);
    }
    return static_cast<std::uint32_t>(size);
}

void print_range_lines(std::uint32_t first_frame, double start_seconds, std::uint32_t start_byte,
                       std::uint32_t frames, double seconds, std::uint32_t bytes) {
    std::printf(msg_start_line, static_cast<unsigned long>(first_frame), start_seconds,
                static_cast<unsigned long>(start_byte));
    std::printf(msg_length_line, static_cast<unsigned long>(frames), seconds,
                static_cast<unsigned long>(bytes));
}

void print_report(const ScanState& state, const ByteRange& range) {
    const FramePosition& start = state.start_position;
    const FramePosition& end = state.end_position;
    // frames and bytes wrap modulo 2^32; the duration is negative when the end lies before the
    // start
    print_range_lines(start.frame_number, start.start_clock.seconds, range.start_byte,
                      end.frame_number - start.frame_number + 1,
                      end.end_clock.seconds - start.start_clock.seconds,
                      range.end_byte - range.start_byte);
}

void check_range(const ScanState& state, const ByteRange& range) {
    if (range.start_byte >= range.end_byte) fatal("%s", msg_invalid_file_size);
    if (state.start_position.frame_number > state.end_position.frame_number) {
        fatal("%s", msg_invalid_frame_size);
    }
}

void pending_outputs_begin(PendingOutputs& pending, std::size_t count) {
    pending.outputs.reserve(count);
    pending.removal = std::make_unique<std::atomic<const char*>[]>(count);
    pending.capacity = count;
    pending.committed = 0;
    register_removal_list(pending.removal.get(), count);
}

void abandon_outputs(PendingOutputs& pending, const char* message, const char* path) {
    const sigset_t previous = hold_signals();
    for (std::size_t i = 0; i < pending.outputs.size(); ++i) {
        const char* named = pending.removal[i].load();
        if (i < pending.committed && named != nullptr) unlink(named);
        if (i >= pending.committed) discard_output(pending.outputs[i]);
    }
    unregister_removal_list();
    release_signals(previous);
    fatal(message, path);
}

namespace {

[[noreturn]] void abandon_output(PendingOutputs& pending, OutputFile& output, const char* message,
                                 const char* path) {
    discard_output(output);
    abandon_outputs(pending, message, path);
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
void copy_through_buffer(std::FILE* input, const char* input_path, OutputFile& output,
                         std::uint32_t from, std::uint32_t length, PendingOutputs& pending) {
    std::vector<std::uint8_t> buffer(std::min(length, copy_chunk_size));
    while (length > 0) {
        const std::size_t chunk = std::min(length, copy_chunk_size);
        if (pread(fileno(input), buffer.data(), chunk, from) != static_cast<ssize_t>(chunk)) {
            abandon_output(pending, output, msg_could_not_read, input_path);
        }
        if (!write_output(output, buffer.data(), chunk)) {
            abandon_output(pending, output, msg_could_not_write, output.path.c_str());
        }
        from += static_cast<std::uint32_t>(chunk);
        length -= static_cast<std::uint32_t>(chunk);
    }
}

// The bytes of range, appended to the output: as much as the kernel copies
// where that pays, the rest (all of it elsewhere, where the kernel copies
// nothing, and after any failure) through a buffer.
void copy_bytes(std::FILE* input, const char* input_path, OutputFile& output,
                const ByteRange& range, PendingOutputs& pending) {
    const std::uint32_t length = range.end_byte - range.start_byte;
    if (length == 0) return;
    const std::uint32_t copied =
        kernel_copy_pays(range) ? copy_in_kernel(input, output, range.start_byte, length) : 0;
    copy_through_buffer(input, input_path, output, range.start_byte + copied, length - copied,
                        pending);
}

// The range; a rewritten header frame's first bytes in place of the input's.
void copy_range(std::FILE* input, const char* input_path, OutputFile& output,
                const ByteRange& range, const HeaderFramePlan& header_frame,
                PendingOutputs& pending) {
    if (!header_frame.rewrite) return copy_bytes(input, input_path, output, range, pending);
    const std::uint32_t rest = header_frame.offset + header_frame.size;
    copy_bytes(input, input_path, output, ByteRange{range.start_byte, header_frame.offset},
               pending);
    if (!write_output(output, header_frame.bytes.data(), header_frame.size)) {
        abandon_output(pending, output, msg_could_not_write, output.path.c_str());
    }
    copy_bytes(input, input_path, output, ByteRange{rest, range.end_byte}, pending);
}

}  // namespace

void copy_to_output(std::FILE* input, const char* input_path, const ByteRange& range,
                    const HeaderFramePlan& header_frame, const std::string& output_path,
                    int standard_output, PendingOutputs& pending) {
    OutputFile output;
    if (!open_output(output, output_path, standard_output)) {
        abandon_outputs(pending, msg_could_not_create, output_path.c_str());
    }
    copy_range(input, input_path, output, range, header_frame, pending);
    if (!close_output(output))
        abandon_output(pending, output, msg_could_not_write, output_path.c_str());
    // the temporary file goes from its slot to the list, which has room for every output
    const sigset_t previous = hold_signals();
    pending.outputs.push_back(std::move(output));
    OutputFile& kept = pending.outputs.back();
    const std::size_t index = pending.outputs.size() - 1;
    pending.removal[index].store(kept.temporary.empty() ? nullptr : kept.temporary.data());
    unregister_removal(kept.removal_slot);
    kept.removal_slot = -1;
    release_signals(previous);
}

void commit_outputs(PendingOutputs& pending) {
    // signals wait until every output has its name: a signal in the middle
    // would remove the outputs renamed so far, whose old files are gone
    const sigset_t previous = hold_signals();
    for (std::size_t i = 0; i < pending.outputs.size(); ++i) {
        OutputFile& output = pending.outputs[i];
        const bool replaced = !output.temporary.empty();
        if (!commit_output(output)) {
            release_signals(previous);
            abandon_outputs(pending, msg_could_not_write, output.path.c_str());
        }
        pending.removal[i].store(replaced ? output.target.c_str() : nullptr);
        ++pending.committed;
    }
    unregister_removal_list();
    release_signals(previous);
}

ByteRange settle_range(const CutOptions& options, ScanState& state, std::uint32_t file_size) {
    const std::uint32_t start_byte = state.start_position.offset;
    if (!options.end_given) {
        state.end_position = state.last_position;
        return ByteRange{start_byte, file_size};
    }
    // the stream ended while the rule still held, or the option was malformed
    if (options.end_rule != EndRule::settled) state.end_position = state.last_position;
    return ByteRange{start_byte, state.end_position.next_offset};
}

ByteRange settle_scanned_range(BitReader& reader, const CutOptions& options, ScanState& state,
                               std::uint32_t& file_size) {
    if (state.frame_count == 0) fatal("%s", msg_no_frame);
    if (options.start_rule != StartRule::settled) fatal("%s", msg_start_not_found);
    file_size = input_size(reader.file, options.input_path.c_str());
    return settle_range(options, state, file_size);
}

int report_and_copy(BitReader& reader, const CutOptions& options, ScanState& state,
                    int standard_output) {
    std::uint32_t file_size = 0;
    const ByteRange range = settle_scanned_range(reader, options, state, file_size);
    print_report(state, range);
    check_range(state, range);
    if (range.start_byte == 0 && range.end_byte == file_size) {
        if (options.no_entire_copy) {
            std::printf("%s", msg_stop_entire_copy);
            bit_reader_close(reader);
            return 0;
        }
        std::printf("%s", msg_warning_entire_copy);
    }
    const HeaderFramePlan header_frame = plan_header_frame(reader.file, options, state, range);
    if (header_frame.rewrite) std::printf(msg_header_frame, header_frame_name(header_frame.tag));

    PendingOutputs pending;
    pending_outputs_begin(pending, 1);
    copy_to_output(reader.file, options.input_path.c_str(), range, header_frame,
                   options.output_path, standard_output, pending);
    if (!bit_reader_close(reader)) {
        abandon_outputs(pending, msg_could_not_read, options.input_path.c_str());
    }
    commit_outputs(pending);
    return 0;
}

}  // namespace velmo
