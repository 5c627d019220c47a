#include "cli/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "output/header_frame_plan.h"
#include "cli/messages.h"
#include "cli/fatal.h"

namespace velmo {

std::uint32_t input_size(std::FILE* input, const char* input_path) {
    if (std::fseek(input, 0, SEEK_END) != 0) fatal_read(input_path, errno);
    const long size = std::ftell(input);
    if (size < 0) fatal_read(input_path, errno);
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

std::string clock_text(double seconds) {
    const auto milliseconds = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1000));
    const std::uint64_t minutes = milliseconds / 60000;
    const double rest = static_cast<double>(milliseconds % 60000) / 1000;
    std::array<char, 48> text{};
    if (minutes >= 60) {
        std::snprintf(text.data(), text.size(), "%llu:%02llu:%06.3f",
                      static_cast<unsigned long long>(minutes / 60),
                      static_cast<unsigned long long>(minutes % 60), rest);
    } else {
        std::snprintf(text.data(), text.size(), "%llu:%06.3f",
                      static_cast<unsigned long long>(minutes), rest);
    }
    return text.data();
}

namespace {

// Why no frame of the stream is the start frame: its play time and frames.
void say_start_not_found(const CutOptions& options, const ScanState& state) {
    std::fflush(stdout);
    const bool before_zero = options.start_rule == StartRule::at_time && options.start_seconds < 0;
    std::fprintf(stderr, before_zero ? msg_start_before_zero : msg_start_beyond_end,
                 clock_text(state.last_position.end_clock.seconds).c_str(),
                 static_cast<unsigned long>(state.frame_count));
}

}  // namespace

void say_why_empty(const CutOptions& options, const ScanState& state, const ByteRange& range) {
    if (range.start_byte < range.end_byte &&
        state.start_position.frame_number <= state.end_position.frame_number) {
        return;
    }
    std::array<char, 160> why{};
    switch (options.end_rule_given) {
        case EndRule::length_seconds:
            std::snprintf(why.data(), why.size(), why_empty_length_time, options.length_in_seconds);
            break;
        case EndRule::length_frames:
            std::snprintf(why.data(), why.size(), "%s", why_empty_length_frames);
            break;
        case EndRule::end_frame:
            std::snprintf(why.data(), why.size(), why_empty_end_frame,
                          static_cast<unsigned long>(options.end_frame_number),
                          static_cast<unsigned long>(state.start_position.frame_number));
            break;
        case EndRule::end_time:
            std::snprintf(why.data(), why.size(), why_empty_end_time, options.end_seconds);
            break;
        case EndRule::settled:
        case EndRule::malformed:
            return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, msg_empty_range, why.data());
}

void check_range(const ScanState& state, const ByteRange& range) {
    if (range.start_byte >= range.end_byte) fatal("%s", msg_invalid_file_size);
    if (state.start_position.frame_number > state.end_position.frame_number) {
        fatal("%s", msg_invalid_frame_size);
    }
}

void abandon_run(PendingOutputs& pending, const WriteFailure& failure, const char* input_path) {
    abandon_outputs(pending);
    const char* path = failure.path.c_str();
    switch (failure.kind) {
        case WriteFailure::reading:
            say_why(cannot_read, input_path, failure.error, why_input_shorter);
            fatal(msg_could_not_read, input_path);
        case WriteFailure::creating:
            say_why(cannot_create, path, failure.error, why_no_standard_output);
            fatal(msg_could_not_create, path);
        case WriteFailure::renaming:
            say_why(cannot_rename, path, failure.error);
            break;
        case WriteFailure::none:
        case WriteFailure::writing:
            say_why(cannot_write, path, failure.error);
            break;
    }
    fatal(msg_could_not_write, path);
}

ByteRange settle_scanned_range(BitReader& reader, const CutOptions& options, ScanState& state,
                               std::uint32_t& file_size) {
    if (state.frame_count == 0) fatal("%s", msg_no_frame);
    if (options.start_rule != StartRule::settled) {
        say_start_not_found(options, state);
        fatal("%s", msg_start_not_found);
    }
    file_size = input_size(reader.file, options.input_path.c_str());
    return settle_range(options, state, file_size);
}

int report_and_copy(BitReader& reader, const CutOptions& options, ScanState& state,
                    int standard_output) {
    std::uint32_t file_size = 0;
    const ByteRange range = settle_scanned_range(reader, options, state, file_size);
    print_report(state, range);
    say_why_empty(options, state, range);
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
    if (header_frame.read_failed) fatal_read(options.input_path.c_str(), 0);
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
        abandon_run(pending, WriteFailure{WriteFailure::reading, {}, errno}, input_path);
    }
    if (!commit_outputs(pending, failure)) abandon_run(pending, failure, input_path);
    return 0;
}

}  // namespace velmo
