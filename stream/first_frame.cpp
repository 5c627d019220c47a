#include "stream/first_frame.h"

#include <algorithm>

#include "stream/body_walk.h"
#include "stream/frame_step.h"

namespace velmo {

bool begins_frame_of_kind(const std::uint8_t* next, const FrameHeader& header) {
    if (next[0] != 0xFF) return false;
    std::int32_t version = mpeg1;
    if ((next[1] & 0xF0) == 0xF0) {
        version = (next[1] & 0x08) != 0 ? mpeg1 : mpeg2;
    } else if ((next[1] == 0xE2 || next[1] == 0xE3) && mpeg25_rates_valid(next[2])) {
        version = mpeg25;
    } else {
        return false;
    }
    const std::int32_t layer = 4 - ((next[1] >> 1) & 3);
    const std::int32_t sampling_frequency = (next[2] >> 2) & 3;
    return version == header.version && layer == header.layer &&
           sampling_frequency == header.sampling_frequency;
}

namespace {

// A reader over the window behind the reader's syncword that only reads the
// buffer: nothing is requested behind it.
struct Window {
    BitReader probe;
    std::uint64_t end = 0;     // the stream offset behind the window
    bool holds_end = false;    // the input ends where the window does
};

Window window_behind(BitReader& reader) {
    top_up(reader, first_frame_window_bytes);
    Window window{reader};
    BitReader& probe = window.probe;
    probe.file = nullptr;
    probe.source = ReaderSource{};
    probe.read_ahead = nullptr;
    probe.fill = std::min(reader.fill, reader.read_pos + first_frame_window_bytes);
    probe.file_exhausted = 1;
    window.holds_end = reader.file_exhausted != 0 && probe.fill == reader.fill;
    window.end = std::uint64_t{reader.bytes_consumed} +
                 static_cast<std::uint64_t>(probe.fill - probe.read_pos);
    return window;
}

// Whether a frame of header's kind begins at stream offset at inside the window.
bool frame_of_kind_at(const Window& window, std::uint64_t at, const FrameHeader& header) {
    if (at + 3 > window.end) return false;
    const BitReader& probe = window.probe;
    const std::uint8_t* bytes = probe.buffer + probe.fill - (window.end - at);
    return begins_frame_of_kind(bytes, header);
}

struct Frame {
    FrameHeader header{};
    FrameParams params{};
    SampleArea area{};
    BodyScratch scratch{};
    std::int32_t samples_per_frame = layer2_frame_samples;
    Frame() {
        params.header = &header;
        scratch.sample = &area;
    }
};

// The probe stands right behind a syncword: reads the frame and returns where
// the search for the next one starts, or 0 when the window ends inside it.
std::uint64_t search_start_behind(BitReader& probe, Frame& frame, std::uint32_t offset) {
    read_frame(probe, frame.samples_per_frame, frame.params, frame.scratch);
    if (probe.end_of_stream != 0) return 0;
    const std::uint64_t declared_end = std::uint64_t{offset} + declared_frame_length(frame.header);
    const std::uint64_t walked = probe.bytes_consumed;  // the search starts on this byte boundary
    return declared_end != offset && walked <= declared_end ? declared_end : walked;
}

// A frame whose header declares no length (free format, a forbidden bitrate
// index, a reserved rate or layer), where the walk need not end on the next
// frame: the next two frames the scan finds behind it are of its kind and as
// far apart as it and the first of them, give or take a padding byte.
bool evenly_followed(Window& window, const Frame& first, std::uint32_t offset) {
    BitReader& probe = window.probe;
    if (!find_sync(probe)) return false;
    const std::uint32_t second = probe.bytes_consumed - 2;
    if (!frame_of_kind_at(window, second, first.header)) return false;
    Frame frame;
    if (search_start_behind(probe, frame, second) == 0) return false;
    const std::uint32_t third = find_next_frame(probe, frame.header, second);
    const bool of_kind = frame_of_kind_at(window, third, first.header) ||
                         (window.holds_end && third == window.end && probe.end_of_stream != 0);
    const std::uint32_t spacing = second - offset;
    const std::uint32_t next_spacing = third - second;
    return of_kind && next_spacing + 1 >= spacing && next_spacing <= spacing + 1;
}

}  // namespace

bool first_frame_confirmed(BitReader& reader) {
    Window window = window_behind(reader);
    const std::uint32_t offset = reader.bytes_consumed - 2;
    Frame frame;
    const std::uint64_t end = search_start_behind(window.probe, frame, offset);
    if (end == 0) return false;  // the input or the window ends inside it
    if (window.holds_end && end == window.end) return true;
    if (frame_of_kind_at(window, end, frame.header)) return true;
    if (declared_frame_length(frame.header) != 0) return false;
    skip_to_offset(window.probe, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, window.end)));
    return evenly_followed(window, frame, offset);
}

}  // namespace velmo
