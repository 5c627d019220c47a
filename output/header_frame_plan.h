#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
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

// What a made header frame says of the bytes behind it, its table of
// contents and its music CRC, found as those bytes pass on their way into
// the output (writer.h), so that they are read once: the header frame's
// bytes wait in the output until then. The frames are found by their
// headers: each Layer III frame's declared length leads to the next.
//   alike    every frame plays alike (the frames behind a gapless output's
//            header frame): the table ends at the first bytes that are no
//            Layer III frame
//   counted  the output's frames, as the scan found them: when their headers
//            lead through exactly frames of them, all of one version and
//            rate (so of one play length), the table is theirs; else the
//            frames are walked again as the scan walks them
struct HeaderFrameSums {
    bool pending = false;  // the header frame waits for these sums
    bool counted = false;
    bool wants_toc = false;
    bool wants_crc = false;
    HeaderFrameTag tag;
    CutDescription cut;          // every field but the table and the music CRC
    TocBuilder toc;              // frames and bytes set; the made frames in front already added
    std::uint16_t made_crc = 0;  // of the made bytes in front of from
    std::uint32_t from = 0;      // the input's bytes behind the header frame (and made frames)
    std::uint32_t to = 0;
    std::uint32_t base = 0;  // where from falls in the output, from the header frame's first byte
    std::vector<std::uint8_t> tail;  // made bytes behind to, last in the music CRC
};

// The header frame made for one output: the input's, its fields rewritten
// to describe the output's frames. in_place: the output holds the input's
// header frame (it starts in front of it), and the made one takes its
// place; else it goes in front of the output's first frame. Its table of
// contents and music CRC are left to sums.
struct HeaderFramePlan {
    bool made = false;
    bool in_place = false;
    HeaderFrameTag tag;
    std::uint32_t input_offset = 0;  // the input's header frame, when in place
    std::uint32_t input_end = 0;
    std::vector<std::uint8_t> bytes;
    HeaderFrameSums sums;
};

// The header frame for the description: the input's frame with its tag's
// fields rewritten (frames, bytes, table of contents, the LAME tag's music
// length, music CRC and tag CRC). Pure: every figure comes in cut.
std::vector<std::uint8_t> make_header_frame(const InputHeaderFrame& header,
                                            const CutDescription& cut);

// The header frame of an output of frames: the input's, to be completed
// by its sums (the output's frames counted). Reads nothing.
HeaderFramePlan plan_header_frame(const InputHeaderFrame& header, const OutputFrames& frames,
                                  bool in_place);

// The frames found so far in the bytes behind a header frame.
struct FrameHop {
    std::uint64_t next = 0;                // the next frame's first byte in the input
    std::uint32_t found = 0;               // frames found
    bool stopped = false;                  // nothing more to find
    bool of_one_kind = true;               // every frame found of the first one's version and rate
    std::int32_t kind = -1;                // the first one's
    std::uint64_t next_entry_end = 0;      // the frames that end where the table's next entry falls
    std::array<std::uint8_t, 4> header{};  // the first bytes of a header split between blocks
    std::size_t have = 0;
};

FrameHop frame_hop_start(const HeaderFrameSums& sums);

// The input's bytes from offset at on, the next of those behind the header
// frame (from sums.from to sums.to, in order, in blocks of any size): the
// frames whose headers begin in them go into sums.toc.
void frame_hop(HeaderFrameSums& sums, FrameHop& hop, std::span<const std::uint8_t> block,
               std::uint64_t at);

// The header frame's bytes (its tag rewritten from frame, which holds the
// input's) once every byte behind it has passed the hop, and crc is the
// CRC-16 of the input's bytes from sums.from to sums.to: counted frames
// that the hop did not follow are walked again on descriptors of their own
// over input. False when a read failed.
bool complete_header_frame(std::FILE* input, HeaderFrameSums& sums, const FrameHop& hop,
                           std::uint16_t crc, std::vector<std::uint8_t>& frame);

}  // namespace velmo
