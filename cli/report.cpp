#include "cli/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "cli/fatal.h"
#include "cli/messages.h"
#include "cli/split.h"
#include "output/header_frame_plan.h"
#include "output/plan.h"
#include "output/signal_removal.h"
#include "output/tag_plan.h"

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
        case WriteFailure::input_named:
            fatal("%s", msg_same_file);
        case WriteFailure::not_a_file:
            fatal(msg_not_a_file, failure.path.c_str());
        case WriteFailure::memory:
            fatal("%s", msg_not_enough_memory);
        case WriteFailure::none:
        case WriteFailure::writing:
            break;
    }
    fatal(msg_could_not_write, failure.path.c_str());
}

void check_report_written() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
    std::fputs(msg_report_lost, stderr);
    std::_Exit(1);
}

ByteRange settle_scanned_range(BitReader& reader, const CutOptions& options, ScanState& state,
                               std::uint32_t& file_size) {
    if (state.frame_count == 0) fatal("%s", msg_no_frame);
    if (!start_settled(options, state.range)) fatal("%s", msg_start_not_found);
    file_size = input_size(reader.file, options.input_path.c_str());
    return settle_range(options, state, file_size);
}

namespace {

bool range_is_usable(const ScanState& state, const ByteRange& range) {
    return range.start_byte < range.end_byte &&
           state.start_position.frame_number <= state.end_position.frame_number;
}

// What the plan's outputs are made from: the settled range, its pieces, the
// header frame of the first and the input's tags.
struct PlanParts {
    const CutOptions& options;
    const ScanState& state;
    const PieceLog& log;
    const ByteRange& range;
    const HeaderFramePlan& header_frame;
    const InputTags& tags;
    std::uint32_t count;
};

// The plan's output of that index for the settled range, made when needed:
// one per piece, the output path of a cut or the piece's name; frame 0, when
// the range holds it, lies in the first. Each gets the input's tags,
// rewritten for it, but with -x.
Output plan_output_at(const PlanParts& parts, const OutputNamer& name_of, std::size_t index) {
    const auto number = static_cast<std::uint32_t>(index);
    const Piece piece = piece_at(parts.log, parts.state, parts.range, number);
    Output output = plan_output(piece, index == 0 ? parts.header_frame : HeaderFramePlan{},
                                name_of(index));
    if (!parts.options.pure_slice) {
        add_output_tags(output, parts.tags, output_tag_edit(parts.tags, piece, number, parts.count));
    }
    return output;
}

// Each output's lines: a split's piece by its name, its start and length, the
// header frame rewritten in it and the tags it gets. A failed read of the
// header frame's plan ends the run behind the first output's lines.
void print_plan(std::size_t count, const OutputMaker& make, bool named, bool header_frame_failed,
                const char* input_path) {
    for (std::size_t index = 0; index < count; ++index) {
        const Output output = make(index);
        const Piece& piece = output.piece;
        if (named) std::printf(msg_piece_line, output.path.c_str());
        print_range_lines(piece.start.frame_number, piece.start.seconds, piece.start.offset,
                          piece.frames, piece.seconds,
                          piece.bytes.end_byte - piece.bytes.start_byte);
        if (header_frame_failed) fatal(msg_could_not_read, input_path);
        if (output.made_header_frame != nullptr) {
            std::printf(msg_header_frame, output.made_header_frame);
        }
        for (const std::string& line : output.tag_lines) std::fputs(line.c_str(), stdout);
    }
}

// Whether the plan's one output is the whole input: the range from byte 0
// to the end of the input, or with the tags around it, of its audio.
bool entire_copy(std::uint32_t count, const CutOptions& options, const InputTags& tags,
                 const ByteRange& range, std::uint32_t file_size) {
    const std::uint64_t end = options.pure_slice ? file_size : tags.layout.audio_end;
    return count == 1 && range.start_byte == 0 && range.end_byte >= end;
}

}  // namespace

int report_and_write(BitReader& reader, const InputFile& input, const CutOptions& options,
                     ScanState& state, const PieceLog& log, const InputTags& tags,
                     NamePattern* pattern, int standard_output, PendingOutputs& pending) {
    const char* input_path = options.input_path.c_str();
    std::uint32_t file_size = 0;
    const ByteRange range = settle_scanned_range(reader, options, state, file_size);
    // the input shrank (or grew) under the scan: what was scanned is not there to copy
    if (input.regular && file_size != input.size) fatal(msg_could_not_read, input_path);
    if (!range_is_usable(state, range)) {
        print_report(state, range);
        check_range(state, range);
    }
    const bool split = pattern != nullptr;
    const std::uint32_t count = piece_count(log, state);
    if (split) {
        fit_piece_count(*pattern, count);
        pending.name_of = [pattern](std::size_t index) {
            return piece_name(*pattern, static_cast<std::uint32_t>(index + 1));
        };
        refuse_names_of_input(input, *pattern, count);
        refuse_pieces_of_one_file(*pattern, count);
    } else {
        pending.name_of = [&options](std::size_t) { return options.output_path; };
    }
    const HeaderFramePlan header_frame = plan_header_frame(reader.file, options, state, range);
    // a split names no piece before the plan is made
    if (split && header_frame.read_failed) fatal(msg_could_not_read, input_path);
    const PlanParts parts{options, state, log, range, header_frame, tags, count};
    const OutputMaker make = [&](std::size_t index) {
        return plan_output_at(parts, pending.name_of, index);
    };
    print_plan(count, make, split, header_frame.read_failed, input_path);
    if (entire_copy(count, options, tags, range, file_size)) {
        if (options.no_entire_copy) {
            std::printf("%s", msg_stop_entire_copy);
            bit_reader_close(reader);
            check_report_written();
            return 0;
        }
        std::printf("%s", msg_warning_entire_copy);
    }
    // the report is out (or the run fails) before the first byte is copied
    check_report_written();

    WriteFailure failure;
    if (!write_plan(reader.file, count, make, standard_output, pending, failure)) {
        abandon_run(pending, failure, input_path);
    }
    if (!bit_reader_close(reader)) {
        abandon_run(pending, WriteFailure{WriteFailure::reading, {}}, input_path);
    }
    // the outputs take their names only once every one of them is complete
    if (!commit_outputs(pending, failure)) abandon_run(pending, failure, input_path);
    if (const int late = signal_after_completion()) std::fprintf(stderr, msg_signal_after_commit, late);
    return 0;
}

}  // namespace velmo
