/*
 * Sets a scan's record to its starting values and, once the scan is over, turns the positions it
 * tracked into the byte range to copy.
 */
#include "scan/scan_state.h"

#include "stream/frame_step.h"

namespace velmo {

void scan_state_reset(ScanState& state) {
    state.frame_count = 0;
    state.joint_frame_count = 0;
    state.bytes_between_frames = 0;
    state.samples_per_frame = layer2_frame_samples;
    frame_position_reset(state.current_position);
    frame_position_reset(state.last_position);
    frame_position_reset(state.start_position);
    frame_position_reset(state.end_position);
    state.range = RangeTracker{};
    state.header_frame_first = false;
    state.header_frame_offset = 0;
    // 0 means not read yet: the scan loop tests this to read a header frame just once.
    state.header_frame_end = 0;
    state.first_bitrate_index = -1;
    state.first_format = -1;
    state.bitrates_differ = false;
    state.formats_differ = false;
}

ByteRange settle_range(const CutOptions& options, ScanState& state, std::uint32_t file_size) {
    // Still 0 when no start frame was taken, so the copy then begins at the input's first byte.
    const std::uint32_t start_byte = state.start_position.offset;
    if (!options.end_given) {
        state.end_position = state.last_position;
        // Bytes behind the last complete frame, such as a cut-off frame, belong to the range here.
        return ByteRange{start_byte, file_size};
    }
    // the stream ended while the rule still held, or the option was malformed
    if (!end_settled(options, state.range)) state.end_position = state.last_position;
    return ByteRange{start_byte, state.end_position.next_offset};
}

}  // namespace velmo
