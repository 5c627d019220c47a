#include "cli/report.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cli/fatal.h"
#include "cli/messages.h"
#include "cli/split.h"
#include "output/gapless_plan.h"
#include "output/header_frame_plan.h"
#include "output/plan.h"
#include "output/signal_removal.h"
#include "output/tag_plan.h"
#include "stream/platform.h"

namespace velmo {

std::uint32_t input_size(std::FILE* input, const char* input_path) {
    const std::int64_t size = stream_size(input);
    if (size < 0) fatal_read(input_path, errno);
    // the input grew past what 32-bit offsets hold since it was opened
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::uint32_t>::max()) {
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
    print_range_lines(start.frame_number, clock_seconds(start.start_clock), range.start_byte,
                      end.frame_number - start.frame_number + 1,
                      clock_seconds(end.end_clock) - clock_seconds(start.start_clock),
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
                 clock_text(clock_seconds(state.last_position.end_clock)).c_str(),
                 static_cast<unsigned long>(state.frame_count));
}

}  // namespace

void say_why_empty(const CutOptions& options, const ScanState& state, const ByteRange& range) {
    if (range.start_byte < range.end_byte &&
        state.start_position.frame_number <= state.end_position.frame_number) {
        return;
    }
    std::array<char, 160> why{};
    switch (options.end_rule) {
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
        case WriteFailure::input_named:
            fatal("%s", msg_same_file);
        case WriteFailure::not_a_file:
            fatal(msg_not_a_file, path);
        case WriteFailure::memory:
            fatal("%s", msg_not_enough_memory);
        case WriteFailure::none:
        case WriteFailure::writing:
            say_why(cannot_write, path, failure.error);
            break;
    }
    fatal(msg_could_not_write, path);
}

void check_report_written() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
    std::fputs(msg_report_lost, stderr);
    std::_Exit(1);
}

ByteRange settle_scanned_range(BitReader& reader, const CutOptions& options, ScanState& state,
                               std::uint32_t& file_size) {
    if (state.frame_count == 0) fatal("%s", msg_no_frame);
    if (!start_settled(options, state.range)) {
        say_start_not_found(options, state);
        fatal("%s", msg_start_not_found);
    }
    file_size = input_size(reader.file, options.input_path.c_str());
    return settle_range(options, state, file_size);
}

namespace {

// What a run knows of a gapless input.
struct GaplessPlan {
    GaplessInput input;
    SampleTargets targets;
};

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
HeaderFramePlan plan_piece_header_frame(const CutOptions& options, const ScanState& state,
                                        const InputHeaderFrame& header, const InputTags& tags,
                                        const Piece& piece, bool last_piece) {
    if (options.pure_slice || header.tag.kind == HeaderFrameKind::none) return {};
    const bool holds = !header.made && piece.bytes.start_byte <= header.offset &&
                       header.offset < piece.bytes.end_byte;
    if (keeps_input_header_frame(options, state, holds, last_piece)) return {};
    const auto audio_end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(piece.bytes.end_byte, tags.layout.audio_end));
    // a piece from the input's start begins at its front tags; its frames behind them
    const auto first_frame = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(piece.bytes.start_byte, tags.layout.audio_begin));
    const OutputFrames frames{holds ? state.header_frame_end : first_frame, audio_end,
                              piece.frames};
    return plan_header_frame(header, frames, holds);
}

// What the plan's outputs are made from: the settled range, its pieces, the
// input's header frame, a gapless input's plan, the input's tags.
struct PlanParts {
    std::FILE* input;
    const CutOptions& options;
    const ScanState& state;
    const PieceLog& log;
    const ByteRange& range;
    const InputHeaderFrame& header;
    const GaplessPlan& gapless;
    const InputTags& tags;
    std::uint32_t count;
};

// The plan's output of that index for the settled range, made when it is
// needed: one per piece, the output path of a cut or the piece's name. A
// gapless input gives each output its own header frame and the frames its
// first frame needs; any other output (and one that cannot be planned so)
// gets the header frame made for it. Each gets the input's tags, rewritten
// for it, but with -x.
Output plan_output_at(const PlanParts& parts, const OutputNamer& name_of, std::size_t at) {
    const CutOptions& options = parts.options;
    const GaplessPlan& gapless = parts.gapless;
    const auto index = static_cast<std::uint32_t>(at);
    const std::uint32_t count = parts.count;
    const bool last = index + 1 == count;
    // frames behind the range's end: its last piece does not end the stream
    const bool frames_behind = options.end_given && parts.state.range.end_passed;
    const Piece piece = piece_at(parts.log, parts.state, parts.range, index);
    std::string path = name_of(at);
    Output output;
    bool planned = false;
    if (gapless.input.usable) {
        const SampleSpan plays =
            piece_plays(gapless.input, gapless.targets, piece.start.frame_number, piece.frames,
                        index == 0, last, last && !frames_behind);
        planned = plan_gapless_output(parts.input, gapless.input, piece, plays,
                                      static_cast<std::uint32_t>(parts.tags.layout.audio_end),
                                      path, output);
        if (planned) {
            output.plays_exactly = true;
            output.plays_from = player_seconds(gapless.input, plays.begin);
            output.plays_to = player_seconds(gapless.input, plays.end);
        }
    }
    if (!planned) {
        const HeaderFramePlan header_frame =
            plan_piece_header_frame(options, parts.state, parts.header, parts.tags, piece, last);
        output = plan_output(piece, header_frame, std::move(path));
    }
    if (!options.pure_slice) add_output_tags(output, parts.tags, output_tag_edit(piece, index, count));
    return output;
}

// Each output's lines: a split's piece by its name, its start and length, the
// header frame made for it and the tags it gets.
void print_plan(std::size_t count, const OutputMaker& make, bool named) {
    for (std::size_t index = 0; index < count; ++index) {
        const Output output = make(index);
        const Piece& piece = output.piece;
        if (named) std::printf(msg_piece_line, output.path.c_str());
        print_range_lines(piece.start.frame_number, piece.start.seconds, piece.start.offset,
                          piece.frames, piece.seconds, output.length_bytes);
        if (output.made_header_frame != nullptr) {
            std::printf(output.header_frame_in_place ? msg_header_frame : msg_header_frame_made,
                        output.made_header_frame);
        }
        if (output.plays_exactly) std::printf(msg_plays_line, output.plays_from, output.plays_to);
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
                     ScanState& state, const PieceLog& log, const InputHeaderFrame& header,
                     const InputTags& tags, NamePattern* pattern, int standard_output,
                     const GaplessInput& gapless_input, const SampleTargets& targets,
                     PendingOutputs& pending) {
    const char* input_path = options.input_path.c_str();
    std::uint32_t file_size = 0;
    const ByteRange range = settle_scanned_range(reader, options, state, file_size);
    // the input shrank (or grew) under the scan: what was scanned is not there to copy
    if (input.regular && file_size != input.size) fatal_read(input_path, 0, why_input_shorter);
    if (!range_is_usable(state, range)) {
        print_report(state, range);
        say_why_empty(options, state, range);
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
    GaplessPlan gapless{gapless_input, targets};
    // a cut of the whole input stays the whole input
    const std::uint64_t audio_end = options.pure_slice ? file_size : tags.layout.audio_end;
    const bool whole = range.start_byte == 0 && range.end_byte >= audio_end;
    if (whole && count == 1) gapless.input = GaplessInput{};
    const PlanParts parts{reader.file, options, state, log, range, header, gapless, tags, count};
    const OutputMaker make = [&](std::size_t index) {
        return plan_output_at(parts, pending.name_of, index);
    };
    print_plan(count, make, split);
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
        abandon_run(pending, WriteFailure{WriteFailure::reading, {}, errno}, input_path);
    }
    // the outputs take their names only once every one of them is complete
    if (!commit_outputs(pending, failure)) abandon_run(pending, failure, input_path);
    if (const int late = signal_after_completion()) std::fprintf(stderr, msg_signal_after_commit, late);
    return 0;
}

}  // namespace velmo
