#pragma once

// Layer III outputs that decode to exactly the samples the whole input
// decodes to over their range (stream/gapless_cut.h has the arithmetic):
//
//   header frame   the input's Xing or Info frame, rewritten to describe the
//                  output, its LAME tag's delay and padding trimming the
//                  made and overlap frames and the decoder's delay
//   made frames    silent frames that end with the reservoir bytes the
//                  copied frames point back to
//   input range    from frame k - overlap to the range's end, byte for byte
//
// Sample positions are the decoder's raw output over the input's audio
// frames (the header frame is metadata: no frame number, no play time), from
// the first audio frame's first sample. Player time 0 is the first sample a gapless player plays:
// raw sample delay + decoder_delay.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/header_frame.h"
#include "output/header_frame_plan.h"
#include "output/plan.h"
#include "scan/cut_options.h"
#include "scan/pieces.h"
#include "stream/gapless_cut.h"
#include "stream/layer3_side_info.h"

namespace velmo {

// What every gapless output of an input needs from it. Usable for a Layer
// III input whose frame 0 is a Xing or Info frame with a LAME tag (one
// written by lame or by ffmpeg): its delay and padding say what the input
// plays, and it is the header frame that each output gets. Usable too for a
// Layer III input without a header frame or with a VBRI frame: ffmpeg and
// mpg123 play every sample its audio frames decode to, so it plays from raw
// sample 0 to the end of its last frame, and each output gets a made Xing
// frame with a LAME tag (an Info frame once the scan finds one bitrate
// throughout). Other inputs (Layer I and II, a stream whose frames change
// format, a Xing or Info frame without a LAME tag) are cut frame for frame
// and byte for byte.
struct GaplessInput {
    bool usable = false;
    InputHeaderFrame header_frame;  // the input's, or the one made for it, which every output's is made from
    Layer3Frame kind;             // the header frame's, which the audio frames share
    std::uint32_t rate = 0;       // samples per second
    std::uint64_t frames = 0;     // audio frames, as the tag counts them (0: no tag counts them)
    SampleSpan plays;             // the raw samples the input plays, if the tag counts right
    std::uint32_t padding = 0;    // the tag's, in front of the end of the stream's last frame
    std::uint64_t first_audio = 0;  // the first audio frame's first byte in the input
};

// The gapless input of an input's header frame (kind none when the input has
// none): not usable when frame 0 is no Layer III frame, or a Xing or Info
// frame without a LAME tag.
GaplessInput gapless_input(const InputHeaderFrame& header);

// What the scan found of the frames: an input without a LAME tag stays
// usable only when they all share frame 0's version, rate and layer
// (formats_differ false), and its made header frame is an Info frame when
// they share one bitrate too.
void settle_gapless_input(GaplessInput& input, bool bitrates_differ, bool formats_differ);

// The exact samples a run asks for by time, as raw sample positions; a side
// not given plays from or to its frame's edge.
struct SampleTargets {
    bool start_given = false;
    std::uint64_t start = 0;
    bool end_given = false;
    std::uint64_t end = 0;  // exclusive
};

// For -ss, -es and -ls on a gapless input: the samples they name in player
// time, and options whose times select the frames that hold them (the
// scan's clock starts at the first audio frame): the frame that holds the
// first sample, the one that holds the last. Other options stay as they are.
SampleTargets gapless_times(CutOptions& options, const GaplessInput& input);

// The raw samples that piece plays: exactly its audio frames, from the
// input's first played sample on, and without the encoder's padding when it
// ends the stream (ends_stream); the range's first and last pieces from and
// to the targets. first_frame: the piece's first audio frame's number.
SampleSpan piece_plays(const GaplessInput& input, const SampleTargets& targets,
                       std::uint32_t first_frame, std::uint32_t frames, bool first_piece,
                       bool last_piece, bool ends_stream);

// Player time in seconds of a raw sample position.
double player_seconds(const GaplessInput& input, std::uint64_t raw);

// The gapless output of piece that plays plays, its audio up to audio_end
// (where the tags behind it begin; the tags are the caller's); false when a
// read fails or the frames near its start cannot be read as Layer III frames
// (the caller then plans the plain copy).
bool plan_gapless_output(std::FILE* input, const GaplessInput& gapless, const Piece& piece,
                         SampleSpan plays, std::uint32_t audio_end, std::string path,
                         Output& output);

}  // namespace velmo
