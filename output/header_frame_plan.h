#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "output/header_frame.h"

namespace velmo {

// The input's header frame, read before the scan on a descriptor of its
// own: the whole first frame of the audio (between the tags, from
// audio_begin up to audio_end) when it is a Layer III frame with a Xing,
// Info or VBRI tag (kind none otherwise, or when a read failed).
struct InputHeaderFrame {
    HeaderFrameTag tag;
    std::uint32_t offset = 0;         // in the input
    std::vector<std::uint8_t> bytes;  // the frame, its declared length
    bool read_failed = false;
    // made: no frame of the input but one made for it (made_xing_frame)
    bool made = false;
    // the first audio frame's header, when it was read
    std::array<std::uint8_t, 4> first_frame_header{};
    bool first_frame_read = false;
};

InputHeaderFrame read_input_header_frame(std::FILE* input, std::uint32_t audio_begin,
                                         std::uint64_t audio_end);

// For an input without a header frame whose frames' bitrates differ: a made
// Xing frame with a LAME tag, of the first audio frame's version, sampling
// rate and mode, without a CRC word, at the lowest bitrate whose frame holds
// the Xing fields (frames, bytes, table of contents) and the LAME tag. Its
// audio is silence; the LAME tag names no encoder delay or padding (0: not
// known). Kind none when the first audio frame is not a Layer III frame.
InputHeaderFrame made_xing_frame(const InputHeaderFrame& input);

// The audio frames an output holds: from the input's byte first_offset (a
// frame's syncword) to end_byte, frames of them.
struct OutputFrames {
    std::uint32_t first_offset = 0;
    std::uint32_t end_byte = 0;
    std::uint32_t frames = 0;
};

// The header frame made for one output: the input's, its fields rewritten
// to describe the output's frames. in_place: the output holds the input's
// header frame (it starts in front of it), and the made one takes its
// place; else it goes in front of the output's first frame.
struct HeaderFramePlan {
    bool made = false;
    bool in_place = false;
    bool read_failed = false;  // a read of the input failed: nothing is planned
    HeaderFrameTag tag;
    std::uint32_t input_offset = 0;  // the input's header frame, when in place
    std::uint32_t input_end = 0;
    std::vector<std::uint8_t> bytes;
};

// The header frame for the description: the input's frame with its tag's
// fields rewritten (frames, bytes, table of contents, the LAME tag's music
// length, music CRC and tag CRC). Pure: every figure comes in cut.
std::vector<std::uint8_t> make_header_frame(const InputHeaderFrame& header,
                                            const CutDescription& cut);

// The header frame of an output of frames: the description's table of
// contents from two walks over its frames (one sums their play time, one
// takes the frame at each instant), its music CRC from one more read of its
// bytes, all on descriptors of their own over input, found as the scan
// finds them; memory does not grow with the output. A failed read gives a
// plan with read_failed set.
HeaderFramePlan plan_header_frame(std::FILE* input, const InputHeaderFrame& header,
                                  const OutputFrames& frames, bool in_place);

// The table of contents of a cut, built frame by frame over the frames
// behind the header frame, once their play lengths (in any one unit) are
// known summed: entry i gets the frame during which i % of that sum falls.
// When the sum is 0 every frame counts alike.
struct TocBuilder {
    std::uint64_t total = 0;   // the frames' lengths summed, from a first walk
    std::uint32_t frames = 0;  // their number
    std::uint32_t bytes = 0;   // the cut's bytes from the header frame on
    std::uint64_t elapsed = 0;
    std::size_t next = 0;  // the first entry not yet set
    std::array<std::uint8_t, toc_entries> toc{};
};

// The next frame behind the header frame, of the given play length, at
// position bytes from the header frame's first byte.
void toc_add_frame(TocBuilder& builder, std::uint64_t length, std::uint32_t position);

}  // namespace velmo
