#include "cli/report.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "cli/fatal.h"
#include "cli/messages.h"
#include "cli/split.h"
#include "output/header_frame_plan.h"
#include "output/plan.h"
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
        case WriteFailure::none:
        case WriteFailure::writing:
            break;
    }
    fatal(msg_could_not_write, failure.path.c_str());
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

// Whether the input's header frame goes into an output unchanged: the
// output holds it (it starts in front of it) and runs to the stream's last
// frame, so that the frame still describes it.
bool keeps_input_header_frame(const CutOptions& options, const ScanState& state,
                              bool holds_header_frame, bool last_piece) {
    const bool ends_early = options.end_given && end_settled(options, state.range);
    return holds_header_frame && last_piece && !ends_early;
}

// The header frame made for a piece of the range: none with -x or for an
// input without one; else the input's, rewritten to describe the piece's
// audio (up to the tags behind it), in place of the input's when the piece
// holds that.
HeaderFramePlan plan_piece_header_frame(std::FILE* input, const CutOptions& options,
                                        const ScanState& state, const InputHeaderFrame& header,
                                        const InputTags& tags, const Piece& piece,
                                        bool last_piece) {
    if (options.pure_slice || header.tag.kind == HeaderFrameKind::none) return {};
    const bool holds =
        piece.bytes.start_byte <= header.offset && header.offset < piece.bytes.end_byte;
    if (keeps_input_header_frame(options, state, holds, last_piece)) return {};
    const auto audio_end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(piece.bytes.end_byte, tags.layout.audio_end));
    const OutputFrames frames{holds ? state.header_frame_end : piece.bytes.start_byte, audio_end,
                              piece.frames};
    return plan_header_frame(input, header, frames, holds);
}

// The plan's outputs for the settled range: one per piece, the output path
// of a cut or the pieces' names, each with the header frame made for it and
// the input's tags, rewritten for it, but with -x. read_failed: a read of
// the input for a header frame failed.
std::vector<Output> plan_outputs(std::FILE* input, const CutOptions& options,
                                 const ScanState& state, const PieceLog& log,
                                 const NamePattern* pattern, const ByteRange& range,
                                 const InputHeaderFrame& header, const InputTags& tags,
                                 bool& read_failed) {
    const std::uint32_t count = piece_count(log, state);
    std::vector<Output> outputs;
    outputs.reserve(count);
    read_failed = false;
    for (std::uint32_t index = 0; index < count; ++index) {
        const Piece piece = piece_at(log, state, range, index);
        const HeaderFramePlan header_frame = plan_piece_header_frame(
            input, options, state, header, tags, piece, index + 1 == count);
        if (header_frame.read_failed) {
            read_failed = true;
            break;
        }
        outputs.push_back(plan_output(
            piece, header_frame,
            pattern != nullptr ? piece_name(*pattern, index + 1) : options.output_path));
        if (!options.pure_slice)
            add_output_tags(outputs.back(), tags, output_tag_edit(piece, index, count));
    }
    return outputs;
}

// Each output's lines: a split's piece by its name, its start and length, the
// header frame made for it and the tags it gets.
void print_plan(const std::vector<Output>& outputs, bool named) {
    for (const Output& output : outputs) {
        const Piece& piece = output.piece;
        if (named) std::printf(msg_piece_line, output.path.c_str());
        print_range_lines(piece.start.frame_number, piece.start.seconds, piece.start.offset,
                          piece.frames, piece.seconds, output.length_bytes);
        if (output.made_header_frame != nullptr) {
            std::printf(output.header_frame_in_place ? msg_header_frame : msg_header_frame_made,
                        output.made_header_frame);
        }
        for (const std::string& line : output.tag_lines) std::fputs(line.c_str(), stdout);
    }
}

// Whether the plan's one output is the whole input: the range from byte 0
// to the end of the input, or with the tags around it, of its audio.
bool entire_copy(const std::vector<Output>& outputs, const CutOptions& options,
                 const InputTags& tags, const ByteRange& range, std::uint32_t file_size) {
    const std::uint64_t end = options.pure_slice ? file_size : tags.layout.audio_end;
    return outputs.size() == 1 && range.start_byte == 0 && range.end_byte >= end;
}

}  // namespace

int report_and_write(BitReader& reader, const InputFile& input, const CutOptions& options,
                     ScanState& state, const PieceLog& log, const InputHeaderFrame& header,
                     const InputTags& tags, const NamePattern* pattern, int standard_output) {
    const char* input_path = options.input_path.c_str();
    std::uint32_t file_size = 0;
    const ByteRange range = settle_scanned_range(reader, options, state, file_size);
    if (!range_is_usable(state, range)) {
        print_report(state, range);
        check_range(state, range);
    }
    const bool split = pattern != nullptr;
    if (split) refuse_names_of_input(input, *pattern, piece_count(log, state));
    bool read_failed = false;
    const std::vector<Output> outputs = plan_outputs(reader.file, options, state, log, pattern,
                                                     range, header, tags, read_failed);
    // a split names no piece before the plan is made
    if (split && read_failed) fatal(msg_could_not_read, input_path);
    if (read_failed) {
        print_report(state, range);
        fatal(msg_could_not_read, input_path);
    }
    print_plan(outputs, split);
    if (entire_copy(outputs, options, tags, range, file_size)) {
        if (options.no_entire_copy) {
            std::printf("%s", msg_stop_entire_copy);
            bit_reader_close(reader);
            return 0;
        }
        std::printf("%s", msg_warning_entire_copy);
    }
    // a split's report is out before the first byte is copied
    if (split) std::fflush(stdout);

    PendingOutputs pending;
    WriteFailure failure;
    if (!write_plan(reader.file, outputs, standard_output, pending, failure)) {
        abandon_run(pending, failure, input_path);
    }
    if (!bit_reader_close(reader)) {
        abandon_run(pending, WriteFailure{WriteFailure::reading, {}}, input_path);
    }
    // the outputs take their names only once every one of them is complete
    if (!commit_outputs(pending, failure)) abandon_run(pending, failure, input_path);
    return 0;
}

}  // namespace velmo
