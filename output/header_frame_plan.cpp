#include "output/header_frame_plan.h"

#include <algorithm>
#include <limits>
#include <span>

#include "output/output_file.h"
#include "scan/scan.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"
#include "stream/frame_step.h"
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
    std::uint32_t base = 0;  // the input's offset of the walk's first byte
    bool failed = false;     // a read failed: the walk reads nothing more
};

// Sets the walk up on a new descriptor of input, from offset on.
std::FILE* walk_open(FrameWalk& walk, std::FILE* input, std::uint32_t offset) {
    walk.params.header = &walk.header;
    walk.scratch.sample = &walk.area;
    walk.base = offset;
    std::FILE* file = duplicate_for_reading(input);
    if (file == nullptr) {
        walk.failed = true;
        return nullptr;
    }
    walk.failed = !bit_reader_attach(walk.reader, file, input_buffer_size);
    // the new descriptor shares the input's file position
    if (walk.failed || !seek_stream(file, offset)) {
        walk.failed = true;
        return nullptr;
    }
    return file;
}

// Sets the walk up in front of the first frame of the audio between
// audio_begin and audio_end, found as the scan finds it.
void walk_begin(FrameWalk& walk, std::FILE* input, std::uint32_t audio_begin,
                std::uint64_t audio_end) {
    if (walk_open(walk, input, 0) == nullptr) return;
    walk.reader.input_end = audio_end;
    ScanState first{};
    if (!find_first_sync(walk.reader, audio_begin, first)) walk.failed = true;
    walk.frame.next_offset = first.current_position.next_offset;
}

// Sets the walk up in front of the frame whose syncword is at offset.
void walk_begin_at(FrameWalk& walk, std::FILE* input, std::uint32_t offset) {
    if (walk_open(walk, input, offset) == nullptr) return;
    if (!find_sync(walk.reader) || walk.reader.bytes_consumed != 2) walk.failed = true;
    walk.frame.next_offset = 0;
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

// The table of contents of the frames of an output, from their first on:
// one walk sums their lengths, a second finds the frame at each instant.
// Positions count from the made header frame's first byte, header_size
// bytes in front of the first frame. False when a read failed.
bool table_of_contents(std::FILE* input, const OutputFrames& frames, std::uint32_t header_size,
                       std::uint32_t bytes, std::array<std::uint8_t, toc_entries>& entries) {
    TocBuilder toc;
    toc.frames = frames.frames;
    toc.bytes = bytes;
    FrameWalk sum;
    walk_begin_at(sum, input, frames.first_offset);
    while (!sum.failed && sum.frames_read < frames.frames) {
        walk_frame(sum);
        toc.total += frame_ticks(sum.header);
    }
    if (!walk_end(sum)) return false;
    FrameWalk find;
    walk_begin_at(find, input, frames.first_offset);
    while (!find.failed && find.frames_read < frames.frames) {
        walk_frame(find);
        toc_add_frame(toc, frame_ticks(find.header), header_size + find.frame.offset);
    }
    if (!walk_end(find)) return false;
    entries = toc.toc;
    return true;
}

// Where the next entry of a table of frames alike falls: the end (in
// frames) of the frame that sets it, as toc_add_frame finds it.
std::uint64_t next_entry_end(const TocBuilder& toc) {
    if (toc.next >= toc_entries) return std::numeric_limits<std::uint64_t>::max();
    return toc.next * toc.frames / toc_entries + 1;
}

// The frame at hop.next, whose header begins with header.
void hop_frame(HeaderFrameSums& sums, FrameHop& hop, const std::uint8_t* header) {
    const std::uint32_t length = layer3_frame_length(header[0], header[1], header[2]);
    if (length == 0) {
        hop.stopped = true;  // a tag behind the last frame, or bytes the scan walks otherwise
        return;
    }
    // the version's bits and the sampling frequency's
    const auto kind = static_cast<std::int32_t>((header[1] & 0x18u) << 8 | (header[2] & 0x0Cu));
    if (hop.found == 0) {
        hop.kind = kind;
    } else if (kind != hop.kind) {
        hop.of_one_kind = false;
    }
    // every frame alike: most set no entry, and the next one that does is known
    TocBuilder& toc = sums.toc;
    if (toc.elapsed + 1 < hop.next_entry_end) {
        ++toc.elapsed;
    } else {
        toc_add_frame(toc, 1, static_cast<std::uint32_t>(sums.base + (hop.next - sums.from)));
        hop.next_entry_end = next_entry_end(toc);
    }
    ++hop.found;
    hop.next += length;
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

InputHeaderFrame read_input_header_frame(std::FILE* input, std::uint32_t audio_begin,
                                         std::uint64_t audio_end) {
    InputHeaderFrame header;
    FrameWalk walk;
    walk_begin(walk, input, audio_begin, audio_end);
    walk_frame(walk);
    const std::uint32_t offset = walk.frame.offset;
    const std::uint32_t length = walk.frame.next_offset - offset;
    const bool walked = !walk.failed;
    if (!walk_end(walk) || !walked) {
        // an input without a complete frame has no header frame; the scan says why
        return header;
    }
    header.offset = offset;
    header.bytes.resize(length);
    if (!read_exactly_at(fileno(input), header.bytes.data(), length, offset)) {
        header.read_failed = true;
        header.bytes.clear();
        return header;
    }
    if (length >= 4) {
        std::copy_n(header.bytes.begin(), 4, header.first_frame_header.begin());
        header.first_frame_read = true;
    }
    header.tag = find_header_frame_tag(header.bytes);
    if (header.tag.kind == HeaderFrameKind::none) header.bytes.clear();
    return header;
}

InputHeaderFrame made_xing_frame(const InputHeaderFrame& input) {
    InputHeaderFrame made;
    if (!input.first_frame_read) return made;
    made.bytes = xing_frame_bytes(input.first_frame_header, made.tag);
    if (made.tag.kind == HeaderFrameKind::none) made.bytes.clear();
    made.made = made.tag.kind != HeaderFrameKind::none;
    return made;
}

std::vector<std::uint8_t> make_header_frame(const InputHeaderFrame& header,
                                            const CutDescription& cut) {
    std::vector<std::uint8_t> bytes = header.bytes;
    rewrite_header_frame(bytes, header.tag, cut);
    return bytes;
}

HeaderFramePlan plan_header_frame(const InputHeaderFrame& header, const OutputFrames& frames,
                                  bool in_place) {
    HeaderFramePlan plan;
    if (header.tag.kind == HeaderFrameKind::none || frames.frames == 0) return plan;
    const auto header_size = static_cast<std::uint32_t>(header.bytes.size());
    CutDescription cut;
    cut.frames = frames.frames;
    cut.bytes = header_size + (frames.end_byte - frames.first_offset);
    HeaderFrameSums& sums = plan.sums;
    sums.counted = true;
    sums.wants_toc = header.tag.toc != 0;
    sums.wants_crc = header.tag.lame != 0;
    sums.pending = sums.wants_toc || sums.wants_crc;
    sums.tag = header.tag;
    sums.cut = cut;
    sums.toc.frames = frames.frames;
    sums.toc.bytes = cut.bytes;
    sums.from = frames.first_offset;
    sums.to = frames.end_byte;
    sums.base = header_size;
    plan.bytes = make_header_frame(header, cut);
    plan.made = true;
    plan.in_place = in_place;
    plan.tag = header.tag;
    plan.input_offset = header.offset;
    plan.input_end = header.offset + header_size;
    return plan;
}

FrameHop frame_hop_start(const HeaderFrameSums& sums) {
    FrameHop hop;
    hop.next = sums.from;
    hop.next_entry_end = next_entry_end(sums.toc);
    hop.stopped = !sums.wants_toc;
    return hop;
}

void frame_hop(HeaderFrameSums& sums, FrameHop& hop, std::span<const std::uint8_t> block,
               std::uint64_t at) {
    const std::uint64_t block_end = at + block.size();
    while (!hop.stopped && hop.next < block_end) {
        if (sums.counted && hop.found == sums.toc.frames) {
            hop.stopped = true;
            return;
        }
        if (hop.have == 0 && hop.next + hop.header.size() <= block_end) {
            hop_frame(sums, hop, block.data() + (hop.next - at));
            continue;
        }
        // a header split between blocks: any bytes kept from the block before, then this one's
        for (; hop.have < hop.header.size() && hop.next + hop.have < block_end; ++hop.have)
            hop.header[hop.have] = block[static_cast<std::size_t>(hop.next + hop.have - at)];
        if (hop.have < hop.header.size()) {
            // the rest comes with the next block, if the bytes hold it
            if (hop.next + hop.header.size() > sums.to) hop.stopped = true;
            return;
        }
        hop.have = 0;
        hop_frame(sums, hop, hop.header.data());
    }
}

bool complete_header_frame(std::FILE* input, HeaderFrameSums& sums, const FrameHop& hop,
                           std::uint16_t crc, std::vector<std::uint8_t>& frame) {
    CutDescription cut = sums.cut;
    if (sums.wants_toc) {
        cut.toc = sums.toc.toc;
        // frames of one play length: the table of the frames alike is theirs
        const bool followed = hop.found == sums.toc.frames && hop.of_one_kind;
        if (sums.counted && !followed) {
            const OutputFrames frames{sums.from, sums.to, sums.toc.frames};
            if (!table_of_contents(input, frames, sums.base, sums.toc.bytes, cut.toc)) return false;
        }
    }
    if (sums.wants_crc) cut.music_crc = crc16(sums.tail, crc16_combine(sums.made_crc, crc, sums.to - sums.from));
    rewrite_header_frame(frame, sums.tag, cut);
    return true;
}

}  // namespace velmo
