#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "output/header_frame.h"
#include "scan/cut_options.h"
#include "scan/scan.h"

namespace velmo {

// The first bytes of frame 0 as the copy writes them, in place of the
// input's, when its tag is rewritten to describe the cut.
struct HeaderFramePlan {
    bool rewrite = false;
    bool read_failed = false;  // a read of the input failed: nothing is planned
    HeaderFrameTag tag;
    std::uint32_t offset = 0;  // frame 0 in the input
    std::uint32_t size = 0;    // how many of frame 0's first bytes the array holds
    std::array<std::uint8_t, header_frame_prefix_size> bytes{};
};

// Whether the cut rewrites frame 0's tag, and how: only when the range holds
// frame 0 and ends before the stream's last frame, -x was not given, and
// frame 0 is a Layer III frame with a Xing, Info or VBRI tag. For a table of
// contents it walks the range's frames twice more, on a descriptor of its
// own over input, found as the scan finds them; for a LAME tag it reads the
// range once more for the music CRC. Memory does not grow with the range. A
// failed read gives a plan with read_failed set.
HeaderFramePlan plan_header_frame(std::FILE* input, const CutOptions& options,
                                  const ScanState& state, const ByteRange& range);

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
