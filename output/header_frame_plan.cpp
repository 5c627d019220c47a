#include "output/header_frame_plan.h"

#include <algorithm>
#include <span>

#include "output/output_file.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"
#include "stream/frame_step.h"
#include "stream/id3v2_tag.h"
#include "stream/platform.h"

namespace velmo {

namespace {

// A walk over the input's frames from its first syncword, finding them as
// the scan does, on a descriptor of its own.
struct FrameWalk {
    BitReader reader{};
    FrameHeader header{};
    FrameParams params{};
    SampleArea area{};
    BodyScratch scratch{};
    FramePosition frame{};  // frame_number, offset and next_offset of the last frame read
    std::uint32_t frames_read = 0;
    bool failed = false;  // a read failed: the walk reads nothing more
};

// Sets the walk up on a new descriptor of input, in front of frame 0.
void walk_begin(FrameWalk& walk, std::FILE* input) {
    walk.params.header = &walk.header;
    walk.scratch.sample = &walk.area;
    std::FILE* file = duplicate_for_reading(input);
    if (file == nullptr) {
        walk.failed = true;
        return;
    }
    walk.failed = !bit_reader_attach(walk.reader, file, input_buffer_size);
    // the new descriptor shares the input's file position
    std::uint32_t tag_length = 0;
    if (walk.failed || std::fseek(file, 0, SEEK_SET) != 0 || !probe_id3v2_tag(file, tag_length)) {
        walk.failed = true;
        return;
    }
    ScanState first{};
    if (!find_first_sync(walk.reader, tag_length, first)) walk.failed = true;
    walk.frame.next_offset = first.current_position.next_offset;
}

// False when a read of the walk failed.
bool walk_end(FrameWalk& walk) {
    const bool failed = walk.failed || bit_reader_failed(walk.reader);
    const bool closed = walk.reader.buffer == nullptr || bit_reader_close(walk.reader);
    return closed && !failed;
}

// The next frame, read as the scan reads it: the header, the crc_check word
// of a protected frame, the audio data of Layer I and II, then the search
// for the frame behind it. The input was scanned up to the range's end, so
// it does not end inside a frame of the range; if it does now, it changed.
void walk_frame(FrameWalk& walk) {
    if (walk.failed) return;
    FramePosition& frame = walk.frame;
    frame.frame_number = walk.frames_read++;
    frame.offset = frame.next_offset;
    std::int32_t samples_per_frame = layer2_frame_samples;  // the walk keeps no clock
    const FrameStep step =
        read_next_frame(walk.reader, walk.params, walk.scratch, frame.offset, samples_per_frame);
    if (!step.complete) {
        walk.failed = true;
        return;
    }
    frame.next_offset = step.next_offset;
}

// The frame's play length in ticks, by its own header (own_header_samples:
// the table counts an MPEG-1 Layer III frame as 1152 samples even behind a
// Layer I frame, where the scan's clock carries 384).
std::uint64_t frame_ticks(const FrameHeader& header) {
    FrameClock length{};
    advance_frame_clock(length, own_header_samples(header), header);
    return static_cast<std::uint64_t>(clock_ticks(length));
}

// Frame 0's first bytes, as many as it has up to the prefix size.
void read_header_frame(FrameWalk& walk, std::FILE* input, HeaderFramePlan& plan) {
    if (walk.failed) return;
    const std::uint32_t length = walk.frame.next_offset - walk.frame.offset;
    plan.offset = walk.frame.offset;
    plan.size = std::min<std::uint32_t>(length, header_frame_prefix_size);
    if (!read_exactly_at(fileno(input), plan.bytes.data(), plan.size, plan.offset)) {
        walk.failed = true;
    }
}

// The table of contents of the frames behind frame 0 up to last_frame: one
// walk sums their lengths, a second finds the frame at each instant. False
// when a read failed.
bool table_of_contents(std::FILE* input, std::uint32_t last_frame, const HeaderFramePlan& plan,
                       std::uint32_t bytes, std::array<std::uint8_t, toc_entries>& entries) {
    TocBuilder toc;
    toc.frames = last_frame;
    toc.bytes = bytes;
    FrameWalk sum;
    walk_begin(sum, input);
    while (!sum.failed && sum.frames_read <= last_frame) {
        walk_frame(sum);
        if (sum.frame.frame_number != 0) toc.total += frame_ticks(sum.header);
    }
    if (!walk_end(sum)) return false;
    FrameWalk find;
    walk_begin(find, input);
    while (!find.failed && find.frames_read <= last_frame) {
        walk_frame(find);
        if (find.frame.frame_number == 0) continue;
        toc_add_frame(toc, frame_ticks(find.header), find.frame.offset - plan.offset);
    }
    if (!walk_end(find)) return false;
    entries = toc.toc;
    return true;
}

// False when a read failed.
bool music_crc(std::FILE* input, std::uint32_t from, std::uint32_t to, std::uint16_t& result) {
    std::array<std::uint8_t, copy_chunk_size> buffer;
    std::uint16_t crc = 0;
    while (from < to) {
        const std::size_t chunk = std::min(to - from, copy_chunk_size);
        if (!read_exactly_at(fileno(input), buffer.data(), chunk, from)) return false;
        crc = crc16(std::span<const std::uint8_t>(buffer.data(), chunk), crc);
        from += static_cast<std::uint32_t>(chunk);
    }
    result = crc;
    return true;
}

HeaderFramePlan read_failure() {
    HeaderFramePlan plan;
    plan.read_failed = true;
    return plan;
}

bool wants_rewrite(const CutOptions& options, const ScanState& state) {
    const bool holds_frame_0 = state.start_position.frame_number == 0;
    // an end that settled was passed by a complete frame behind the range
    const bool ends_early = options.end_given && end_settled(options, state.range);
    return !options.pure_slice && holds_frame_0 && ends_early;
}

}  // namespace

void toc_add_frame(TocBuilder& builder, std::uint64_t length, std::uint32_t position) {
    const bool alike = builder.total == 0;
    const std::uint64_t total = alike ? builder.frames : builder.total;
    const std::uint64_t end = builder.elapsed + (alike ? 1 : length);
    // entry i holds the frame during which i % of the total falls
    while (builder.next < toc_entries && builder.next * total < toc_entries * end) {
        builder.toc[builder.next++] = toc_entry(position, builder.bytes);
    }
    builder.elapsed = end;
}

HeaderFramePlan plan_header_frame(std::FILE* input, const CutOptions& options,
                                  const ScanState& state, const ByteRange& range) {
    HeaderFramePlan plan;
    if (!wants_rewrite(options, state)) return plan;
    FrameWalk walk;
    walk_begin(walk, input);
    walk_frame(walk);
    const std::uint32_t header_end = walk.frame.next_offset;
    read_header_frame(walk, input, plan);
    if (!walk_end(walk)) return read_failure();
    plan.tag = find_header_frame_tag(std::span<const std::uint8_t>(plan.bytes.data(), plan.size));
    if (plan.tag.kind == HeaderFrameKind::none) return plan;

    CutDescription cut;
    cut.frames = state.end_position.frame_number;
    cut.bytes = range.end_byte - plan.offset;
    if (plan.tag.toc != 0 && !table_of_contents(input, cut.frames, plan, cut.bytes, cut.toc)) {
        return read_failure();
    }
    if (plan.tag.lame != 0 && !music_crc(input, header_end, range.end_byte, cut.music_crc)) {
        return read_failure();
    }
    rewrite_header_frame(std::span<std::uint8_t>(plan.bytes.data(), plan.size), plan.tag, cut);
    plan.rewrite = true;
    return plan;
}

}  // namespace velmo
