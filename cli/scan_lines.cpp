/*
 * Runs a scan, either straight through or by a plan, and surrounds it with its printed lines. Both
 * entry functions build a progress hook that also describes frame 0, pass it to the scan, and then
 * give the stop reason and the filled state to finish_scan. The totals are read from that state,
 * so finish_scan has to come after the scan.
 */
#include "cli/scan_lines.h"

#include "cli/messages.h"

namespace velmo {

namespace {

std::size_t index(std::int32_t value) {
    return static_cast<std::size_t>(value);
}

void describe_on_standard_output(const FrameParams& params) {
    print_music_specs(params, stdout);
}

// The hook of the progress given, or of one that shows nothing; either
// describes frame 0.
ScanProgress described(Progress* progress, Progress& quiet) {
    ScanProgress hook = progress_hook(progress != nullptr ? *progress : quiet);
    hook.describe_first_frame = describe_on_standard_output;
    return hook;
}

}  // namespace

void print_music_specs(const FrameParams& params, std::FILE* stream) {
    const FrameHeader& header = *params.header;
    // Layers count from 1 but the table from 0, so layer 3 reads layer_names[2]. index does not
    // check its value: a layer of 0 would turn into a huge index.
    std::fprintf(stream, msg_music_specs, layer_names[index(header.layer - 1)],
                 mode_names[index(header.mode)], bitrate_kbps(header),
                 static_cast<unsigned long>(sampling_rate(header)));
    // A redirected standard output is buffered, and without the flush the line could stay unseen
    // until the scan is over.
    std::fflush(stream);
}

void finish_scan(const CutOptions& options, const ScanState& state, ScanStop stop,
                 Progress* progress) {
    // Comes before the printing below, so that the warning and totals do not run into the progress
    // line.
    if (progress != nullptr) progress_finish(*progress);
    if (stop == ScanStop::ended_in_frame) {
        std::printf(msg_eof_in_frame, static_cast<long>(state.frame_count));
    }
    if (!options.stop_early) {
        std::printf(msg_total_frames, static_cast<unsigned long>(state.frame_count));
        if (state.joint_frame_count != 0) {
            std::printf(msg_joint_frames, static_cast<unsigned long>(state.joint_frame_count));
        }
    }
}

void scan_frames(BitReader& reader, const CutOptions& options, ScanState& state, BodyScratch& scratch,
                 Progress* progress, PieceLog* pieces) {
    // Owned here and not in described, so that it still exists while the scan uses the hook made
    // from it.
    Progress quiet = progress_begin(nullptr, 0, ProgressClock::now());
    ScanProgress hook = described(progress, quiet);
    const ScanStop stop =
        scan_frames_until(reader, options, state, scratch, &hook, no_offset, pieces);
    finish_scan(options, state, stop, progress != nullptr ? progress : &quiet);
}

bool scan_frames_planned(BitReader& reader, const CutOptions& options, ScanState& state,
                         BodyScratch& scratch, Progress* progress, const ScanPlan& plan,
                         const InputSource& source, PieceLog* pieces, SilenceLog* silences) {
    Progress quiet = progress_begin(nullptr, 0, ProgressClock::now());
    ScanProgress hook = described(progress, quiet);
    const ScanEnd end = scan_frames_by_plan(reader, options, state, scratch, &hook, plan, source,
                                            pieces, silences);
    // The closing lines are printed even after a failed read; the caller learns of the failure
    // only from the value returned next.
    finish_scan(options, state, end.stop, progress != nullptr ? progress : &quiet);
    return end.read_failed;
}

}  // namespace velmo
