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
    std::int32_t fill = 0;     // the probe's fill: the window's end in the buffer
    // the reader's bytes behind it, where a walk may read on: the walk of a
    // frame that ends inside the window gives the same with them, fast
    std::int32_t walk_fill = 0;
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
    window.fill = probe.fill;
    window.walk_fill = reader.fill;
    return window;
}

// Whether a frame of header's kind begins at stream offset at inside the window.
bool frame_of_kind_at(const Window& window, std::uint64_t at, const FrameHeader& header) {
    if (at + 3 > window.end) return false;
    const BitReader& probe = window.probe;
    const std::uint8_t* bytes = probe.buffer + probe.fill - (window.end - at);
    return begins_frame_of_kind(bytes, header);
}

// No encoder writes a reserved layer or sampling rate or the forbidden
// bitrate index; runs of 0xFF bytes in samples read as such headers.
bool allowed_by_the_standard(const FrameHeader& header) {
    return header.layer != 4 && header.bitrate_index != 15 && header.sampling_frequency != 3;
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
// The walk reads on over the reader's bytes behind the window, so that it
// need not read field by field near the window's end; a frame that ends
// behind the window's end ends the window inside it, as a walk of the
// window alone would.
std::uint64_t search_start_behind(Window& window, Frame& frame, std::uint32_t offset) {
    BitReader& probe = window.probe;
    probe.fill = window.walk_fill;
    read_frame(probe, frame.samples_per_frame, frame.params, frame.scratch);
    probe.fill = window.fill;
    if (probe.end_of_stream == 0 && probe.bytes_consumed > window.end) probe.end_of_stream = 1;
    if (probe.end_of_stream != 0) return 0;
    const std::uint64_t declared_end = std::uint64_t{offset} + declared_frame_length(frame.header);
    const std::uint64_t walked = probe.bytes_consumed;  // the search starts on this byte boundary
    return declared_end != offset && walked <= declared_end ? declared_end : walked;
}

// The longest frame of a free-format stream of header's kind: a free
// bitrate stays below the highest of the layer's table, save MPEG-1 Layer
// III, which encoders write at up to 640 kbps, twice its highest.
std::uint32_t longest_free_format_frame(const FrameHeader& header) {
    FrameHeader highest = header;
    highest.bitrate_index = 14;
    highest.padding_bit = 1;
    const std::uint32_t length = declared_frame_length(highest);
    return header.layer == 3 && header.version == mpeg1 ? 2 * length : length;
}

// A free-format frame, where the walk need not end on the next frame: the
// frames the scan finds behind it, up to the end of the window (at least
// two), are free-format frames of its kind, each as far from the one before
// as the first is from it, give or take a padding byte; or the input ends
// behind the last of them.
bool evenly_followed(Window& window, const Frame& first, std::uint32_t offset) {
    BitReader& probe = window.probe;
    if (!find_sync(probe)) return false;
    std::uint32_t at = probe.bytes_consumed - 2;
    const std::uint32_t spacing = at - offset;
    // frames so far apart would play at a bitrate no stream has
    if (spacing > longest_free_format_frame(first.header)) return false;
    for (int checked = 0;; ++checked) {
        // the window is used up: the chain holds as far as it can be seen
        if (at + 3 > window.end) return checked >= 1 && !window.holds_end;
        if (!frame_of_kind_at(window, at, first.header)) return false;
        // where the next frame begins at the latest, its header included
        const bool next_in_view = std::uint64_t{at} + spacing + 1 + 3 <= window.end;
        Frame frame;
        if (search_start_behind(window, frame, at) == 0) {
            // a walk past where the next frame begins is no frame's
            return checked >= 1 && !window.holds_end && !next_in_view;
        }
        if (frame.header.bitrate_index != 0) return false;
        const std::uint32_t next = find_next_frame(probe, frame.header, at);
        const bool ended = probe.end_of_stream != 0 && next == window.end;
        // no next frame where the window shows one
        if (ended && !window.holds_end) return checked >= 1 && !next_in_view;
        const std::uint32_t next_spacing = next - at;
        if (next_spacing + 1 < spacing || next_spacing > spacing + 1) return false;
        if (ended) return true;  // the input ends behind it
        at = next;
    }
}

// Whether the walk of a frame with a declared length ran past that end, as
// the walk of a real frame never does.
bool walked_past(const BitReader& probe, const FrameHeader& header, std::uint32_t offset) {
    const std::uint32_t length = declared_frame_length(header);
    return length != 0 && probe.bytes_consumed > std::uint64_t{offset} + length;
}

// How many frames behind the second must follow in a chain.
constexpr int chain_followers = 3;

// Whether a syncword at stream offset at begins a frame whose header the
// standard allows (see allowed_by_the_standard).
bool allowed_frame_at(const Window& window, std::uint64_t at) {
    if (at + 3 > window.end) return false;
    const BitReader& probe = window.probe;
    const std::uint8_t* bytes = probe.buffer + probe.fill - (window.end - at);
    FrameHeader header{};
    header.layer = 4 - ((bytes[1] >> 1) & 3);
    header.bitrate_index = bytes[2] >> 4;
    header.sampling_frequency = (bytes[2] >> 2) & 3;
    const bool mpeg25 = (bytes[1] == 0xE2 || bytes[1] == 0xE3) && mpeg25_rates_valid(bytes[2]);
    return bytes[0] == 0xFF && ((bytes[1] & 0xF0) == 0xF0 || mpeg25) &&
           allowed_by_the_standard(header);
}

// The frames behind the second, at, as the scan finds them: each of the next
// chain_followers begins right where the search behind the one before
// starts, with a header the standard allows (of any kind: a stream may
// change kind, but not to free format). The chain also holds where it
// reaches the end of the window or the input's end (behind a frame or
// inside one).
bool chain_holds(Window& window, std::uint32_t at) {
    BitReader& probe = window.probe;
    for (int follower = 0; follower < chain_followers; ++follower) {
        skip_to_offset(probe, at);
        if (!find_sync(probe) || probe.bytes_consumed - 2 != at) return false;
        Frame frame;
        const std::uint64_t end = search_start_behind(window, frame, at);
        if (end == 0) return true;  // the window or the input ends inside it
        // a free-format frame behind frames of declared lengths is no stream's
        if (declared_frame_length(frame.header) == 0) return false;
        if (walked_past(probe, frame.header, at)) return false;
        // the window or the input ends there, or inside the next header
        if (end + 3 > window.end) return true;
        if (!allowed_frame_at(window, end)) return false;
        at = static_cast<std::uint32_t>(end);
    }
    return true;
}

}  // namespace

bool first_frame_confirmed(BitReader& reader) {
    Window window = window_behind(reader);
    const std::uint32_t offset = reader.bytes_consumed - 2;
    Frame frame;
    const std::uint64_t end = search_start_behind(window, frame, offset);
    if (end == 0) return false;  // the input or the window ends inside it
    if (!allowed_by_the_standard(frame.header)) return false;
    // the walk of a free-format frame need not end on the next frame
    if (frame.header.bitrate_index == 0) {
        skip_to_offset(window.probe,
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(end, window.end)));
        return evenly_followed(window, frame, offset);
    }
    if (walked_past(window.probe, frame.header, offset)) return false;
    if (window.holds_end && end == window.end) return true;
    if (!frame_of_kind_at(window, end, frame.header)) return false;
    return chain_holds(window, static_cast<std::uint32_t>(end));
}

}  // namespace velmo
