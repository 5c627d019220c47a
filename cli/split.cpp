#include "cli/split.h"

#include <cerrno>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "output/header_frame_plan.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "cli/fatal.h"

namespace velmo {

namespace {

bool range_is_usable(const ScanState& state, const ByteRange& range) {
    return range.start_byte < range.end_byte &&
           state.start_position.frame_number <= state.end_position.frame_number;
}

// Before anything is written: no piece may name the input file, by any
// spelling, hard link or symbolic link.
void refuse_names_of_input(const BitReader& reader, const NamePattern& pattern,
                           std::uint32_t count) {
    struct stat input {};
    if (fstat(fileno(reader.file), &input) != 0) return;  // checked before the scan
    for (std::uint32_t number = 1; number <= count; ++number) {
        struct stat output {};
        if (stat(piece_name(pattern, number).c_str(), &output) == 0 &&
            output.st_dev == input.st_dev && output.st_ino == input.st_ino) {
            fatal("%s", msg_same_file);
        }
    }
}

void print_piece(const std::string& name, const Piece& piece) {
    std::printf(msg_piece_line, name.c_str());
    print_range_lines(piece.start.frame_number, piece.start.seconds, piece.start.offset,
                      piece.frames, piece.seconds, piece.bytes.end_byte - piece.bytes.start_byte);
}

}  // namespace

NamePattern name_pattern_or_usage(const CutOptions& options) {
    NamePattern pattern{};
    std::string why;
    if (!parse_name_pattern(options.output_path, pattern, why)) {
        std::fflush(stdout);
        std::fprintf(stderr, msg_refused, options.output_path.c_str(), why.c_str());
        print_usage();
    }
    return pattern;
}

int report_and_copy_pieces(BitReader& reader, const CutOptions& options, ScanState& state,
                           const PieceLog& log, const NamePattern& pattern) {
    std::uint32_t file_size = 0;
    const ByteRange range = settle_scanned_range(reader, options, state, file_size);
    if (!range_is_usable(state, range)) {
        print_report(state, range);
        say_why_empty(options, state, range);
        check_range(state, range);
    }
    const std::uint32_t count = piece_count(log, state);
    refuse_names_of_input(reader, pattern, count);
    // the header frame is rewritten as for the single cut, so that the pieces join to it
    const HeaderFramePlan header_frame = plan_header_frame(reader.file, options, state, range);
    if (header_frame.read_failed) fatal_read(options.input_path.c_str(), 0);
    for (std::uint32_t index = 0; index < count; ++index) {
        print_piece(piece_name(pattern, index + 1), piece_at(log, state, range, index));
        if (index == 0 && header_frame.rewrite) {
            std::printf(msg_header_frame, header_frame_name(header_frame.tag));
        }
    }
    if (count == 1 && range.start_byte == 0 && range.end_byte == file_size) {
        if (options.no_entire_copy) {
            std::printf("%s", msg_stop_entire_copy);
            bit_reader_close(reader);
            return 0;
        }
        std::printf("%s", msg_warning_entire_copy);
    }
    // the report is out before the first byte is copied
    std::fflush(stdout);

    const char* input_path = options.input_path.c_str();
    PendingOutputs pending;
    pending_outputs_begin(pending, count);
    WriteFailure failure;
    for (std::uint32_t index = 0; index < count; ++index) {
        const Piece piece = piece_at(log, state, range, index);
        // frame 0, when the range holds it, lies in the first piece
        if (!copy_to_output(reader.file, piece.bytes,
                            index == 0 ? header_frame : HeaderFramePlan{},
                            piece_name(pattern, index + 1), -1, pending, failure)) {
            abandon_run(pending, failure, input_path);
        }
    }
    if (!bit_reader_close(reader)) {
        abandon_run(pending, WriteFailure{WriteFailure::reading, {}, errno}, input_path);
    }
    // the pieces take their names only once every one of them is complete
    if (!commit_outputs(pending, failure)) abandon_run(pending, failure, input_path);
    return 0;
}

}  // namespace velmo
