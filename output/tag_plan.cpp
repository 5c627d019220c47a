/*
 * Fits the input's tags around an output's audio as plan segments. The input's tags are read once
 * into memory, and for each output every tag is rewritten from those bytes, so the input tags stay
 * unchanged between outputs. A rewritten tag is then compared with its input bytes, and only what
 * differs is held as made bytes. The index into the layout's tags also serves the list of read
 * bytes, so the two must stay the same length and in the same order.
 */
#include "output/tag_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace velmo {

namespace {

Segment input_range(std::uint64_t begin, std::uint64_t end) {
    return Segment{Segment::Kind::input_range,
                   ByteRange{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)},
                   {}};
}

// The bytes are copied because the segment outlives the rewritten tag they come from, which is
// local to add_tag.
Segment made(std::span<const std::uint8_t> bytes) {
    return Segment{Segment::Kind::made_bytes, {}, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// The bytes of output from at on that equal input's bytes shift places
// before them.
std::size_t shared_run(std::span<const std::uint8_t> output, std::span<const std::uint8_t> input,
                       std::size_t at, std::ptrdiff_t shift) {
    // With an input of 1000 bytes and an output of 900, the shift is -100, so output byte 300 is
    // compared with input byte 400.
    const auto from = static_cast<std::ptrdiff_t>(at) - shift;
    if (from < 0 || static_cast<std::size_t>(from) >= input.size()) return 0;
    const auto [o, i] = std::mismatch(output.begin() + static_cast<std::ptrdiff_t>(at), output.end(),
                                      input.begin() + from, input.end());
    return static_cast<std::size_t>(o - output.begin()) - at;
}

// The tag's segments: an input range of the tag's place, or its made bytes.
std::vector<Segment> segments_of(const TagOutput& tag, std::span<const std::uint8_t> input) {
    if (tag.action == TagAction::copied_with) return tag_segments(tag, input);
    return {input_range(tag.place.offset, tag.place.offset + tag.place.length)};
}

void add_tag(Output& output, std::vector<Segment>& into, const InputTags& tags, std::size_t index,
             const TagEdit& edit) {
    const TagPlace& place = tags.layout.tags[index];
    const std::vector<std::uint8_t>& bytes = tags.bytes[index];
    const TagOutput tag = rewrite_tag(place, bytes, edit);
    output.tag_lines.push_back(describe_tag(tag));
    for (Segment& segment : segments_of(tag, bytes)) into.push_back(std::move(segment));
}

}  // namespace

bool read_input_tags(const TagLayout& layout, const ReadAt& read, InputTags& tags) {
    tags.layout = layout;
    tags.bytes.clear();
    for (const TagPlace& place : layout.tags) {
        std::vector<std::uint8_t> bytes;
        if (place.length <= max_rewritten_tag_bytes) {
            bytes.resize(static_cast<std::size_t>(place.length));
            if (!bytes.empty() && !read(place.offset, bytes)) return false;
        }
        // A tag too large to rewrite still gets an entry, an empty one, to keep the indexes
        // matched.
        tags.bytes.push_back(std::move(bytes));
    }
    return true;
}

TagEdit output_tag_edit(const Piece& piece, std::size_t index, std::size_t count) {
    TagEdit edit;
    // A negative play time counts as 0; 2.5 seconds give 2500.
    edit.length_ms = static_cast<std::uint64_t>(std::llround(std::max(piece.seconds, 0.0) * 1000.0));
    if (count > 1) edit.track = piece_track(index, count);
    return edit;
}

void add_output_tags(Output& output, const InputTags& tags, const TagEdit& edit) {
    std::vector<Segment> segments;
    // The front tags must come first in layout.tags, as their number is the index where the back
    // tags begin.
    const std::size_t front = tags.layout.front().size();
    for (std::size_t t = 0; t < front; ++t) add_tag(output, segments, tags, t, edit);
    for (Segment& segment : output.segments) {
        if (segment.kind == Segment::Kind::input_range) {
            ByteRange& range = segment.range;
            // The start is clamped first because it is the lower bound for the end. With audio
            // from 100 to 900, a range 0 to 1000 becomes 100 to 900, and one of 0 to 50 becomes
            // empty at 100.
            range.start_byte = static_cast<std::uint32_t>(
                std::clamp<std::uint64_t>(range.start_byte, tags.layout.audio_begin, tags.layout.audio_end));
            range.end_byte = static_cast<std::uint32_t>(
                std::clamp<std::uint64_t>(range.end_byte, range.start_byte, tags.layout.audio_end));
        }
        segments.push_back(std::move(segment));
    }
    for (std::size_t t = front; t < tags.layout.tags.size(); ++t)
        add_tag(output, segments, tags, t, edit);
    output.segments = std::move(segments);
}

std::vector<Segment> tag_segments(const TagOutput& tag, std::span<const std::uint8_t> input) {
    const std::span<const std::uint8_t> output(tag.bytes);
    // the stretches in front of every change, and those behind the last
    const std::array<std::ptrdiff_t, 2> shifts{
        0, static_cast<std::ptrdiff_t>(output.size()) - static_cast<std::ptrdiff_t>(input.size())};
    std::array<std::size_t, 2> next_try{};  // a shorter run is known to end before this
    std::vector<Segment> segments;
    std::size_t made_from = 0;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t taken = 0;
        for (std::size_t s = 0; s < shifts.size() && taken == 0; ++s) {
            if (at < next_try[s]) continue;
            const std::size_t run = shared_run(output, input, at, shifts[s]);
            if (run < min_shared_bytes) {
                // This run ends at a mismatch or at the end of the bytes, so any later start
                // within it would be shorter still, and the mismatch itself gives 0. Skipping them
                // avoids comparing the same bytes again.
                next_try[s] = at + run + 1;
                continue;
            }
            // The changed bytes gathered since the last shared run go in first, to keep the
            // segments in output order.
            if (made_from < at) segments.push_back(made(output.subspan(made_from, at - made_from)));
            const std::uint64_t begin =
                tag.place.offset + static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(at) - shifts[s]);
            segments.push_back(input_range(begin, begin + run));
            taken = run;
        }
        at += taken != 0 ? taken : 1;
        if (taken != 0) made_from = at;
    }
    if (made_from < output.size()) segments.push_back(made(output.subspan(made_from)));
    return segments;
}

}  // namespace velmo
