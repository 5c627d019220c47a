#pragma once

// The tags of a run's outputs: the input's tags, read once, and for each
// output the tags it gets (rewritten for it) as segments of its plan:
//
//   front tags   audio   back tags
//
// in the input's order. A tag that stays as it was is an input range; a
// rewritten one is made bytes, but for the long stretches it shares with the
// input (a picture), which stay input ranges, so that a split into many
// pieces does not hold a copy of every picture.

#include <cstdint>
#include <span>
#include <vector>

#include "output/plan.h"
#include "scan/pieces.h"
#include "stream/tags.h"

namespace velmo {

struct InputTags {
    TagLayout layout;
    // the bytes of each tag of layout.tags; empty for a tag too large to rewrite
    std::vector<std::vector<std::uint8_t>> bytes;
};

// The tags of layout, read through read; false when a read failed.
bool read_input_tags(const TagLayout& layout, const ReadAt& read, InputTags& tags);

// What an output of piece (index of count; count 1 for a cut) says in its
// tags: its play time in ms (its audio frames'; a header frame plays none)
// and a split's track number.
TagEdit output_tag_edit(const Piece& piece, std::size_t index, std::size_t count);

// The output's tags for edit around its audio: output.segments (the audio,
// with its header frame) get the front tags in front and the back tags
// behind, and output.tags their reports in file order. The audio keeps only
// the bytes of the input's audio (between the front and the back tags).
void add_output_tags(Output& output, const InputTags& tags, const TagEdit& edit);

// The segments that make tag's output bytes: input ranges where they are
// the input's bytes of place (a stretch of at least min_shared_bytes at
// the same place, or at the place the tag's change of length moves it to),
// made bytes elsewhere.
inline constexpr std::size_t min_shared_bytes = 256;
std::vector<Segment> tag_segments(const TagOutput& tag, std::span<const std::uint8_t> input);

}  // namespace velmo
