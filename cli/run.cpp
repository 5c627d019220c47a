#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "cli/fatal.h"
#include "cli/input.h"
#include "cli/input_notes.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/scan_lines.h"
#include "cli/silences.h"
#include "cli/split.h"
#include "output/header_frame_plan.h"
#include "output/output_file.h"
#include "output/signal_removal.h"
#include "output/tag_plan.h"
#include "scan/parallel_scan.h"
#include "stream/platform.h"
#include "stream/read_ahead.h"
#include "stream/riff_wave.h"

namespace velmo {

namespace {

constexpr std::uint64_t largest_input = std::uint64_t{1} << 32;  // exclusive

// Reads of the input at an offset, beside the reader's own.
ReadAt descriptor_read_at(int descriptor) {
    return [descriptor](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::size_t got = 0;
        while (got < into.size()) {
            const long n = read_at(descriptor, into.data() + got, into.size() - got, offset + got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) {
                errno = 0;  // the input is shorter: no error to name
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
}

// A failed read is told apart from the end of the input by the error flags.
void check_read_error(const BitReader& reader, const char* input_path) {
    if (bit_reader_failed(reader)) fatal_read(input_path, reader.read_error);
}

// Acts on what the command line asks for besides a cut: help and the version
// (the banner holds it) end the run with status 0, a refusal with its reason
// on standard error, the usage text and status 1. An accepted command line
// gets its warnings on standard error; false then, and the run goes on.
bool answer_command_line(const CommandLineAnswer& command_line) {
    switch (command_line.verdict) {
        case Verdict::help:
            print_help();
            return true;
        case Verdict::version:
            return true;
        case Verdict::refused:
            std::fflush(stdout);
            std::fputs(command_line.reason.c_str(), stderr);
            print_usage();
        case Verdict::accepted:
            break;
    }
    std::fflush(stdout);
    for (const std::string& warning : command_line.warnings)
        std::fputs(warning.c_str(), stderr);
    return false;
}

// Standard output that is the input file (velmo in.mp2 out.mp2 >> in.mp2)
// would take the report into the input: refused on standard error before a
// byte is written to it.
void refuse_standard_output_onto_input(const CutOptions& options) {
    const FileFacts out = facts_of_descriptor(1);
    if (!out.known || !out.regular) return;
    const FileFacts in = options.input_path == "-" ? facts_of_descriptor(0)
                                                   : facts_of_path(options.input_path.c_str());
    if (!in.known || !(in.identity == out.identity)) return;
    std::fputs(msg_same_file, stderr);
    std::_Exit(1);
}

}  // namespace

void check_input_file(const InputFile& input, const CutOptions& options,
                      const std::string& output_path, int standard_output) {
    const char* input_path = options.input_path.c_str();
    if (!input.known) fatal_read(input_path, input.error);
    if (input.directory) fatal_read(input_path, EISDIR);
    if (!input.regular) fatal_read(input_path, 0, why_not_regular);
    // symbolic links followed
    const bool same = standard_output >= 0
                          ? facts_of_descriptor(standard_output).known &&
                                facts_of_descriptor(standard_output).identity == input.identity
                          : names_input(output_path.c_str(), input);
    if (same) fatal("%s", msg_same_file);
    if (input.size >= largest_input) fatal("%s", msg_input_too_large);
}

InputFile open_input(BitReader& reader, const CutOptions& options) {
    const char* input_path = options.input_path.c_str();
    if (options.input_path != "-") {
        bit_reader_open(reader, input_path, input_buffer_size);
        return describe_input(reader.file);
    }
    // a descriptor of its own, so that closing the reader leaves standard input open
    std::FILE* file = duplicate_for_reading(nullptr);
    if (file == nullptr) {
        say_why(cannot_open, input_path, errno);
        fatal(msg_could_not_open, input_path);
    }
    bit_reader_attach_or_die(reader, file, input_buffer_size);
    // offsets count from the file's first byte, wherever standard input stood;
    // only a regular file gets that far (check_input_file)
    const InputFile input = describe_input(file);
    if (input.regular && std::fseek(file, 0, SEEK_SET) != 0) fatal_read(input_path, errno);
    return input;
}

namespace {

// Where the scan read up to: the end of the audio (the input's end, or where
// the tags behind begin), or with an end option that stopped it early, the
// end of the last frame.
std::uint64_t scanned_end(const TagLayout& layout, const InputFile& input,
                          const CutOptions& options, const ScanState& state) {
    const bool stopped =
        options.end_given && options.stop_early && end_settled(options, state.range);
    return stopped ? state.last_position.next_offset : std::min(input.size, layout.audio_end);
}

}  // namespace

TagLayout find_input_tags(const InputFile& input, const CutOptions& options) {
    // an input of unknown size (no regular file: only tests scan one) has
    // no tags and is scanned to its end
    TagLayout layout;
    layout.audio_end = no_input_end;
    if (input.regular && input.descriptor >= 0)
        layout = find_tags(input.size, descriptor_read_at(input.descriptor));
    if (layout.read_failed) fatal_read(options.input_path.c_str(), errno);
    return layout;
}

InputTags scan_input(BitReader& reader, const InputFile& input, const CutOptions& options,
                     const TagLayout& layout, ScanState& state, BodyScratch& scratch,
                     PieceLog* pieces, SilenceLog* silences, std::uint32_t search_from) {
    const char* input_path = options.input_path.c_str();
    Progress progress = progress_begin(input);
    const ReadAt read = descriptor_read_at(input.descriptor);
    // the frames lie between the tags: no byte of a tag is read as a frame
    reader.input_end = layout.audio_end;
    const auto skipped = static_cast<std::uint32_t>(std::max<std::uint64_t>(layout.audio_begin, search_from));
    // the threads of the scan read the descriptor at the offsets the reader
    // counts, which begin at the file's position now: only from its start
    const bool at_start = stream_position(reader.file) == 0;
    // where no thread can be had the reader makes its own read requests
    read_ahead_start(reader);
    const bool found = find_first_sync(reader, skipped, state);
    const std::uint32_t first_frame_offset = state.current_position.next_offset;
    bool failed = false;
    if (found) {
        const InputSource source = at_start && input.descriptor >= 0 && input.regular
                                       ? descriptor_source(input.descriptor, layout.audio_end)
                                       : InputSource{};
        // a split's pieces and the silences are recorded where they begin,
        // wherever the threads walk
        failed = scan_frames_planned(reader, options, state, scratch, &progress,
                                     default_scan_plan(std::getenv("VELMO_THREADS")), source,
                                     pieces, silences);
    }
    // the copy reads the file itself
    read_ahead_stop(reader);
    if (failed) fatal_read(input_path, reader.read_error);
    check_read_error(reader, input_path);
    if (!found) fatal("%s", msg_no_sync);
    note_outside_frames(outside_frames(state, skipped, first_frame_offset,
                                       scanned_end(layout, input, options, state)));
    InputTags tags;
    tags.layout = layout;
    // -x copies the slice as it is: no tag is read or rewritten
    if (!options.pure_slice && !read_input_tags(layout, read, tags))
        fatal_read(input_path, errno);
    return tags;
}

void check_output_creatable(const std::string& output_path) {
    const int error = output_creatable(output_path);
    if (error == 0) return;
    say_why(cannot_create, output_path.c_str(), error);
    fatal(msg_could_not_create, output_path.c_str());
}

int run_cutter(int argc, const char* const* argv) {
    CutOptions options;
    const CommandLineAnswer command_line = read_command_line(argc, argv, options);
    // before anything is written: with standard output as the output, the
    // banner, the report and every message (the usage text of a refusal
    // too) go to standard error; help and the version are asked for there
    const bool cut =
        command_line.verdict == Verdict::accepted || command_line.verdict == Verdict::refused;
    // a split's pieces are files of their own names, never standard output
    const bool split = splits_into_pieces(options);
    const bool listing = options.list_silences;
    const int standard_output =
        cut && !split && !listing ? divert_standard_output(options.output_path) : -1;
    // standard output as the cut is checked against the input as the output is
    if (command_line.verdict == Verdict::accepted && standard_output < 0) {
        refuse_standard_output_onto_input(options);
    }
    std::printf("%s", msg_banner);
    if (answer_command_line(command_line)) return 0;
    install_removal_on_signal();

    BodyScratch scratch{};
    scratch.sample = static_cast<SampleArea*>(alloc_or_die(sample_area_size));
    NamePattern pattern = split ? name_pattern_or_usage(options) : NamePattern{};
    if (listing) {
        std::printf(msg_input_name, options.input_path.c_str());
    } else {
        std::printf(msg_file_names, options.input_path.c_str(), options.output_path.c_str());
    }
    if (split) refuse_split_into_non_file(options);

    BitReader reader{};
    const InputFile input = open_input(reader, options);
    // a split's first piece always exists; the others are checked once the scan has counted them
    const std::string first_output = split ? piece_name(pattern, 1) : options.output_path;
    check_input_file(input, options, first_output, standard_output);
    // an output that cannot be made is refused before the scan, and no file is left
    if (standard_output < 0 && !listing) check_output_creatable(first_output);

    // a WAVE file's line; one with MPEG audio inside is cut in its data chunk
    const std::uint32_t search_from = note_riff_wave(probe_riff_wave(input.descriptor), options);

    const TagLayout layout = find_input_tags(input, options);
    const auto audio_begin =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(layout.audio_begin, search_from));
    // the header frame is known before the scan, which keeps it out of the stream
    const InputHeaderFrame header =
        input.regular ? read_input_header_frame(reader.file, audio_begin, layout.audio_end)
                      : InputHeaderFrame{};
    if (header.read_failed || std::fseek(reader.file, 0, SEEK_SET) != 0)
        fatal_read(options.input_path.c_str(), errno);
    // the times of a gapless input name samples, which select the frames that hold them
    GaplessInput gapless = options.pure_slice ? GaplessInput{} : gapless_input(header);
    const SampleTargets targets = gapless_times(options, gapless);

    // the output's folder is held from before the scan: a path that changes
    // under the run does not move the cut
    PendingOutputs pending;
    pending.input = input.known ? &input.identity : nullptr;
    pending.files_only = split;
    pending.threads = default_scan_plan(std::getenv("VELMO_THREADS")).threads;
    if (!split && standard_output < 0 && options.output_path != "-") {
        output_folder(pending.folders, options.output_path);
    }

    ScanState state{};
    scan_state_reset(state);
    state.header_frame_first = header.tag.kind != HeaderFrameKind::none;
    PieceLog pieces = piece_log_begin(options);
    // a split at silences takes its pieces from them; -p and -ps from the frames
    const bool silence_split = options.split_silence_seconds != 0.0;
    SilenceLog silences = silence_log_begin(options, silence_split ? &pieces : nullptr);
    if (listing) silences.on_silence = print_silence;
    silences.keep = options.snap_window != 0.0;
    const InputTags tags = scan_input(reader, input, options, layout, state, scratch,
                                      split && !silence_split ? &pieces : nullptr,
                                      finds_silence(options) ? &silences : nullptr, search_from);
    if (finds_silence(options)) silence_log_end(silences);
    if (listing) {
        std::uint32_t file_size = 0;
        settle_scanned_range(reader, options, state, file_size);
        bit_reader_close(reader);
        std::free(scratch.sample);
        return 0;
    }
    if (options.snap_window != 0.0) {
        snap_split_points(pieces, silences.found, options.snap_window,
                          state.start_position.frame_number);
    }
    // a stream of one format at varying bitrates without a header frame gets
    // one made for its outputs
    const bool needs_xing = header.tag.kind == HeaderFrameKind::none && state.bitrates_differ &&
                            !state.formats_differ && !options.pure_slice;
    const InputHeaderFrame described = needs_xing ? made_xing_frame(header) : header;
    settle_gapless_input(gapless, state.bitrates_differ, state.formats_differ);
    const int status =
        report_and_write(reader, input, options, state, pieces, described, tags,
                         split ? &pattern : nullptr, standard_output, gapless, targets, pending);
    std::free(scratch.sample);
    return status;
}

}  // namespace velmo
