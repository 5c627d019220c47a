#include "output/gapless_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "output/header_frame_plan.h"
#include "output/output_file.h"
#include "stream/frame_header.h"
#include "stream/platform.h"

namespace velmo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The offset of the delay and padding inside the LAME tag.
constexpr std::size_t lame_trim_at = 21;

// The longest Layer III frame: 320 kbit/s at 32 kHz, padded.
constexpr std::uint32_t longest_frame = 1441;
constexpr std::uint32_t shortest_frame = 24;

// How many frames from the first copied one the reservoir arithmetic looks
// at: past 511 bytes of main data none reaches further back.
constexpr std::size_t reach_frames = 8;

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (const std::uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

// A header at bytes of the stream's kind: the same version, rate, channels
// and CRC setting.
std::optional<Layer3Frame> frame_of_kind(std::span<const std::uint8_t> bytes,
                                         const Layer3Frame& kind) {
    const std::optional<Layer3Frame> frame = read_layer3_frame(bytes);
    if (!frame || frame->version != kind.version ||
        frame->sampling_frequency != kind.sampling_frequency ||
        frame->channels != kind.channels || frame->crc_word != kind.crc_word) {
        return std::nullopt;
    }
    return frame;
}

// The frame that ends at end, not in front of first: the nearest start
// behind which a header of the kind gives exactly that length.
bool frame_ending_at(int fd, const Layer3Frame& kind, std::uint64_t first, std::uint64_t end,
                     FrameSpan& out) {
    if (end < first + shortest_frame) return false;
    const std::uint64_t from = std::max<std::uint64_t>(first, end - std::min<std::uint64_t>(end, longest_frame));
    Bytes bytes(end - from);
    if (!read_exactly_at(fd, bytes.data(), bytes.size(), from)) return false;
    for (std::uint64_t at = end - shortest_frame + 1; at-- > from;) {
        const std::span<const std::uint8_t> rest(bytes.data() + (at - from), end - at);
        const std::optional<Layer3Frame> frame = frame_of_kind(rest, kind);
        if (frame && frame->length == end - at) return frame_span(rest, at, out);
    }
    return false;
}

// The frames in front of the one at offset, back to the first audio frame at
// first, in stream order: at least overlap of them, and behind those enough
// for the most a reservoir holds.
bool frames_before(int fd, const Layer3Frame& kind, std::uint64_t first, std::uint64_t offset,
                   std::uint32_t overlap, std::vector<FrameSpan>& before) {
    std::uint64_t areas = 0;  // main data in front of the overlap frames
    std::uint64_t end = offset;
    while (end > first && (before.size() < overlap || areas < 511)) {
        FrameSpan frame;
        if (!frame_ending_at(fd, kind, first, end, frame)) return false;
        if (before.size() >= overlap) areas += frame.length - frame.main_data_offset;
        before.push_back(frame);
        end = frame.offset;
    }
    std::reverse(before.begin(), before.end());
    return before.size() >= overlap;
}

// The frames from offset on, up to reach_frames of them inside the range.
bool frames_from(int fd, std::uint64_t offset, std::uint64_t end, std::vector<FrameSpan>& frames) {
    const std::uint64_t size = std::min<std::uint64_t>(end - offset, reach_frames * longest_frame);
    Bytes bytes(size);
    if (!read_exactly_at(fd, bytes.data(), bytes.size(), offset)) return false;
    std::uint64_t at = 0;
    while (frames.size() < reach_frames && at + 4 <= size) {
        FrameSpan frame;
        if (!frame_span(std::span<const std::uint8_t>(bytes).subspan(at), offset + at, frame)) break;
        frames.push_back(frame);
        at += frame.length;
    }
    return !frames.empty();
}

// The sums of the header frame over the bytes behind it: the made frames,
// then the input's from offset to end, frames found by their headers (every
// frame plays alike); the made frames' part now, the input's as it is copied,
// the silent frames made behind it (tail) in the music CRC. The table of
// contents spans the frames up to the range's end, which is what plays.
HeaderFrameSums body_sums(const HeaderFrameTag& tag, const Bytes& made, std::uint64_t offset,
                          std::uint64_t end, Bytes tail, std::uint32_t tail_frames,
                          const CutDescription& cut, std::uint32_t header_size) {
    HeaderFrameSums sums;
    sums.pending = true;
    sums.wants_toc = tag.toc != 0;
    sums.wants_crc = true;
    sums.tag = tag;
    sums.cut = cut;
    sums.toc.frames = cut.frames - tail_frames;
    sums.toc.bytes = cut.bytes;
    sums.made_crc = crc16(made);
    for (std::size_t at = 0; at < made.size();) {
        toc_add_frame(sums.toc, 1, header_size + static_cast<std::uint32_t>(at));
        at += read_layer3_frame(std::span<const std::uint8_t>(made).subspan(at))->length;
    }
    sums.from = static_cast<std::uint32_t>(offset);
    sums.to = static_cast<std::uint32_t>(end);
    sums.base = header_size + static_cast<std::uint32_t>(made.size());
    sums.tail = std::move(tail);
    return sums;
}

std::uint64_t raw_of_seconds(const GaplessInput& input, double seconds) {
    const double samples = std::round(seconds * input.rate);
    return input.plays.begin + static_cast<std::uint64_t>(std::max(0.0, samples));
}

// The scan time that falls inside audio frame index: half a frame into it.
double scan_seconds_inside(const GaplessInput& input, std::uint64_t index) {
    const double samples = static_cast<double>(index * input.kind.samples) + input.kind.samples / 2.0;
    return samples / input.rate;
}

std::uint32_t sampling_rate_of(const Layer3Frame& frame) {
    return version_sampling_rate_hz[static_cast<std::size_t>(frame.version)]
                                   [static_cast<std::size_t>(frame.sampling_frequency)];
}

// An input without a header frame or with a VBRI frame: ffmpeg and mpg123
// play every raw sample of its audio frames, so it plays from raw sample 0
// up to the end of its last frame (the tag's padding that this amounts to is
// the decoder's delay). Its outputs get a made Xing frame with a LAME tag in
// place of the VBRI frame, which carries no delay that ffmpeg reads and
// which mpg123 plays as a silent frame.
GaplessInput untagged_gapless_input(const InputHeaderFrame& header) {
    GaplessInput gapless;
    if (header.read_failed || !header.first_frame_read) return gapless;
    const std::optional<Layer3Frame> kind = read_layer3_frame(header.first_frame_header);
    InputHeaderFrame made = made_xing_frame(header);
    if (!kind || made.tag.kind == HeaderFrameKind::none) return gapless;
    made.offset = header.offset;
    gapless.header_frame = std::move(made);
    gapless.kind = *kind;
    gapless.rate = sampling_rate_of(*kind);
    gapless.plays = SampleSpan{0, 0};
    gapless.padding = decoder_delay;
    gapless.first_audio = header.offset + header.bytes.size();
    gapless.usable = gapless.rate != 0;
    return gapless;
}

}  // namespace

GaplessInput gapless_input(const InputHeaderFrame& header) {
    GaplessInput gapless;
    const HeaderFrameTag& tag = header.tag;
    const bool tagged = tag.kind == HeaderFrameKind::xing || tag.kind == HeaderFrameKind::info;
    if (tag.kind == HeaderFrameKind::none || tag.kind == HeaderFrameKind::vbri)
        return untagged_gapless_input(header);
    if (!tagged || tag.lame == 0 || tag.frames == 0) return gapless;
    const std::span<const std::uint8_t> bytes(header.bytes);
    const std::optional<Layer3Frame> kind = read_layer3_frame(bytes);
    if (!kind || kind->length > bytes.size() || tag.lame + lame_trim_at + 3 > bytes.size())
        return gapless;
    gapless.header_frame = header;
    gapless.kind = *kind;
    gapless.rate = sampling_rate_of(*kind);
    gapless.frames = big_endian(bytes.subspan(tag.frames, 4));
    const std::uint32_t trim = big_endian(bytes.subspan(tag.lame + lame_trim_at, 3));
    gapless.plays = played_samples(gapless.frames, kind->samples, trim >> 12, trim & 0xFFF);
    gapless.padding = trim & 0xFFF;
    gapless.first_audio = header.offset + header.bytes.size();
    gapless.usable = gapless.rate != 0 && gapless.frames != 0;
    return gapless;
}

void settle_gapless_input(GaplessInput& input, bool bitrates_differ, bool formats_differ) {
    if (!input.usable || !input.header_frame.made) return;
    if (formats_differ) {
        input = GaplessInput{};
        return;
    }
    if (bitrates_differ) return;
    // lame's name for the header frame of a stream of one bitrate
    InputHeaderFrame& made = input.header_frame;
    const std::optional<Layer3Frame> frame = read_layer3_frame(made.bytes);
    if (!frame) return;
    const std::size_t at = layer3_main_data_offset(*frame);
    std::copy_n("Info", 4, made.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    made.tag.kind = HeaderFrameKind::info;
}

SampleTargets gapless_times(CutOptions& options, const GaplessInput& input) {
    SampleTargets targets;
    if (!input.usable) return targets;
    const std::uint32_t s = input.kind.samples;
    if (options.start_rule == StartRule::at_time) {
        targets.start_given = true;
        targets.start = raw_of_seconds(input, options.start_seconds);
        options.start_seconds = scan_seconds_inside(input, targets.start / s);
    }
    const bool by_length = options.end_rule == EndRule::length_seconds &&
                           options.start_rule != StartRule::at_frame;
    if (options.end_rule == EndRule::end_time || by_length) {
        const std::uint64_t end =
            options.end_rule == EndRule::end_time
                ? raw_of_seconds(input, options.end_seconds)
                : raw_of_seconds(input, options.length_in_seconds) +
                      (targets.start_given ? targets.start - input.plays.begin : 0);
        targets.end_given = true;
        targets.end = end;
        // the frame that holds the last sample passes, the one behind it not
        const std::uint64_t last = (std::max<std::uint64_t>(targets.end, 1) - 1) / s;
        options.end_rule = EndRule::end_time;
        options.end_seconds = scan_seconds_inside(input, last + 1);
    }
    return targets;
}

SampleSpan piece_plays(const GaplessInput& input, const SampleTargets& targets,
                       std::uint32_t first_frame, std::uint32_t frames, bool first_piece,
                       bool last_piece, bool ends_stream) {
    const std::uint64_t s = input.kind.samples;
    const std::uint64_t first = first_frame;
    const std::uint64_t behind = std::uint64_t{first_frame} + frames;  // the frame behind the piece
    // the encoder's padding lies in the stream's last frames, however many the tag counts
    const std::uint64_t end = behind * s + decoder_delay;
    const std::uint64_t padded = end - std::min<std::uint64_t>(end, input.padding);
    SampleSpan span{std::max(first * s, input.plays.begin), ends_stream ? padded : behind * s};
    if (first_piece && targets.start_given) span.begin = std::max(span.begin, targets.start);
    if (last_piece && targets.end_given) span.end = std::min(span.end, targets.end);
    span.end = std::max(span.begin, span.end);
    return span;
}

double player_seconds(const GaplessInput& input, std::uint64_t raw) {
    return static_cast<double>(raw - std::min(raw, input.plays.begin)) / input.rate;
}

bool plan_gapless_output(std::FILE* input, const GaplessInput& gapless, const Piece& piece,
                         SampleSpan plays, std::uint32_t audio_end, std::string path,
                         Output& output) {
    const std::uint32_t end = std::min(piece.bytes.end_byte, audio_end);
    const int fd = fileno(input);
    const Layer3Frame& kind = gapless.kind;
    const std::uint32_t s = kind.samples;
    const InputHeaderFrame& header = gapless.header_frame;
    const std::uint64_t first_audio = gapless.first_audio;
    const std::uint64_t k = piece.start.frame_number;
    const std::uint64_t n = piece.frames;
    // a piece from the input's first byte holds the header frame in front of frame 0
    const std::uint64_t start = std::max<std::uint64_t>(piece.start.offset, first_audio);
    if (n == 0) return false;

    const std::uint32_t overlap = overlap_frames(kind, k);
    std::vector<FrameSpan> before;
    if (!frames_before(fd, kind, first_audio, start, overlap, before)) return false;
    std::vector<FrameSpan> copied(before.end() - overlap, before.end());
    before.resize(before.size() - overlap);
    if (start >= end || !frames_from(fd, start, end, copied)) return false;
    const std::uint32_t reach = reservoir_reach(copied);
    Bytes reservoir;
    for (const ByteSpan& range : reservoir_ranges(before, reach)) {
        const std::size_t at = reservoir.size();
        reservoir.resize(at + range.length);
        if (!read_exactly_at(fd, reservoir.data() + at, range.length, range.offset)) return false;
    }
    if (reservoir.size() < reach) reservoir.insert(reservoir.begin(), reach - reservoir.size(), 0);

    std::array<std::uint8_t, 4> first_header{};
    if (!read_exactly_at(fd, first_header.data(), first_header.size(), start)) return false;
    const auto least = static_cast<std::uint32_t>(make_reservoir_frames(first_header, reservoir).size()) + overlap;
    std::uint32_t lead = lead_frames(kind, k, n, least, plays.begin - k * s);
    // a short cut gets silent frames in front and behind, for ffmpeg's probe
    const FillFrames fill =
        fill_frames(kind, lead, n, cut_trim(k, n, s, lead, plays), plays.begin == plays.end);
    lead += fill.front;
    Bytes made;
    for (const Bytes& frame : make_reservoir_frames(first_header, reservoir, lead - least))
        made.insert(made.end(), frame.begin(), frame.end());
    Bytes tail;
    for (const Bytes& frame : make_reservoir_frames(first_header, {}, fill.back))
        tail.insert(tail.end(), frame.begin(), frame.end());

    const std::uint64_t from = copied.front().offset;
    const auto header_size = static_cast<std::uint32_t>(header.bytes.size());
    CutDescription cut;
    cut.frames = static_cast<std::uint32_t>(lead + n + fill.back);
    cut.bytes = static_cast<std::uint32_t>(header_size + made.size() + (end - from) + tail.size());
    cut.trims = true;
    cut.trim = cut_trim(k, n, s, lead, plays);
    cut.trim.padding += fill.back * s;

    output = Output{};
    output.path = std::move(path);
    output.piece = piece;
    output.sums = body_sums(header.tag, made, from, end, tail, fill.back, cut, header_size);
    output.segments.push_back(
        Segment{Segment::Kind::made_bytes, {}, make_header_frame(header, cut), true});
    if (!made.empty()) output.segments.push_back(Segment{Segment::Kind::made_bytes, {}, std::move(made)});
    output.segments.push_back(Segment{Segment::Kind::input_range,
                                      velmo::ByteRange{static_cast<std::uint32_t>(from), end},
                                      {}});
    if (!tail.empty()) output.segments.push_back(Segment{Segment::Kind::made_bytes, {}, std::move(tail)});
    output.made_header_frame = header_frame_name(header.tag);
    output.header_frame_in_place = !header.made && piece.bytes.start_byte <= header.offset;
    // the length line counts the range's bytes and a header frame made in
    // front of them, as for any output; not the frames made for the decoder
    output.length_bytes = piece.bytes.end_byte - piece.bytes.start_byte +
                          (output.header_frame_in_place ? 0 : header_size);
    // a made one takes the place of the input's VBRI, Xing or Info frame
    if (header.made && piece.bytes.start_byte < first_audio)
        output.length_bytes -= static_cast<std::uint32_t>(first_audio - piece.bytes.start_byte);
    return true;
}

}  // namespace velmo
