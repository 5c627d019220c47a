#include "cli/report.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "output/header_frame_plan.h"
#include "cli/messages.h"
#include "cli/fatal.h"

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

void abandon_run(PendingOutputs& pending, const WriteFailure& failure, const char* input_path) {
    abandon_outputs(pending);
    switch (failure.kind) {
        case WriteFailure::reading:
            fatal(msg_could_not_read, input_path);
        case WriteFailure::creating:
            fatal(msg_could_not_create, failure.path.c_str());
        case WriteFailure::none:
        case WriteFailure::writing:
            break;
    }
    fatal(msg_could_not_write, failure.path.c_str());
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
    if (header_frame.read_failed) fatal(msg_could_not_read, options.input_path.c_str());
    if (header_frame.rewrite) std::printf(msg_header_frame, header_frame_name(header_frame.tag));

    const char* input_path = options.input_path.c_str();
    PendingOutputs pending;
    pending_outputs_begin(pending, 1);
    WriteFailure failure;
    if (!copy_to_output(reader.file, range, header_frame, options.output_path, standard_output,
                        pending, failure)) {
        abandon_run(pending, failure, input_path);
    }
    if (!bit_reader_close(reader)) {
        abandon_run(pending, WriteFailure{WriteFailure::reading, {}}, input_path);
    }
    if (!commit_outputs(pending, failure)) abandon_run(pending, failure, input_path);
    return 0;
}

}  // namespace velmo
