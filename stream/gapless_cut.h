#pragma once

// The made parts of a Layer III cut that decodes to exactly the samples the
// whole input decodes to over the range. Pure arithmetic over frames'
// offsets and side information; the caller reads the bytes.
//
// A cut of the input's audio frames k to k + n - 1 is written as
//
//   header frame   Xing or Info with a LAME tag (its delay and padding below)
//   made frames    silent frames whose main data areas end with the
//                  reservoir bytes that the copied frames point back to
//   overlap frames the input frames k - v to k - 1, byte for byte
//   range frames   the input frames k to k + n - 1, byte for byte
//
// A granule's output is its own inverse MDCT plus the second half of the
// granule before it, and the synthesis filterbank carries the last 16 of the
// 18 subband samples of each granule into the next. So after two granules
// decoded from the input's own data the decoder's state is the whole file's:
// v is one frame for MPEG-1 (two granules to a frame) and two for the half-
// rate and MPEG-2.5 frames (one granule), fewer only where the range starts
// that near frame 0 (whose decoder state is the empty one in either case).
//
// Sample positions are counted in the decoder's raw output: the samples of
// every frame in turn, from the first audio frame's first one (the header
// frame gives none). Frame j's samples are j * S to (j + 1) * S - 1, S =
// 1152 or 576. A gapless decoder (ffmpeg, mpg123) plays the raw samples from
// delay + decoder_delay to frames * S - padding + decoder_delay, the delay
// and padding of the LAME tag and the frames that the Xing or Info frame
// counts.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "stream/layer3_side_info.h"

namespace velmo {

// What ffmpeg and mpg123 add to the LAME tag's encoder delay at the start and
// to its padding at the end: the decoder's own delay, which lame's delay of
// 576 leaves out.
inline constexpr std::uint32_t decoder_delay = 529;

// The delay taken for a stream whose header frame has no LAME tag: lame's.
inline constexpr std::uint32_t usual_encoder_delay = 576;

// The largest delay and padding the LAME tag's 12-bit fields hold.
inline constexpr std::uint32_t lame_trim_max = 4095;

// The most bytes that ffmpeg keeps of a frame for the next one's reservoir
// without a warning; the made frames' main data areas stay within it.
inline constexpr std::uint32_t reservoir_keep_max = 512;

// One input frame, as the reservoir arithmetic needs it.
struct FrameSpan {
    std::uint64_t offset = 0;  // its first byte in the input
    std::uint32_t length = 0;
    std::uint32_t main_data_offset = 0;  // from its first byte
    std::uint16_t main_data_begin = 0;
};

// The span of the frame at offset in the input whose bytes start at frame;
// false unless read_layer3_side_info reads it.
bool frame_span(std::span<const std::uint8_t> frame, std::uint64_t offset, FrameSpan& out);

// Bytes of the input, from offset on.
struct ByteSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// How many bytes in front of the first copied frame's main data area the
// copied frames reach back to: the most that any of them points back past
// the main data areas of the copied frames before it. copied holds the first
// copied frames in stream order; frames past the first 511 bytes of main
// data reach no further back and may be left out.
std::uint32_t reservoir_reach(std::span<const FrameSpan> copied);

// Where the last bytes bytes of the main data areas of the frames before
// (in stream order, the frame right in front of the copied ones last) lie in
// the input, in stream order; headers and side information are left out.
// They hold fewer bytes when the frames do (a stream that points back past
// its first frame).
std::vector<ByteSpan> reservoir_ranges(std::span<const FrameSpan> before, std::uint32_t bytes);

// The overlap frames for a range that starts at audio frame first: two
// granules' worth, or as many frames as lie in front of first.
std::uint32_t overlap_frames(const Layer3Frame& kind, std::uint64_t first);

// The made frames: frames like the one whose header is header (its version,
// sampling rate, mode, copyright, original and emphasis), without CRC word,
// with silent side information (every part2_3_length, big_values and
// block_type 0): first silent frames of the lowest bitrate, then the frames
// holding reservoir at the end of their main data areas. One such frame, of
// the lowest bitrate whose area holds the bytes; two when no area within
// reservoir_keep_max does, the second pointing back into the first; none for
// an empty reservoir.
std::vector<std::vector<std::uint8_t>> make_reservoir_frames(std::span<const std::uint8_t> header,
                                                             std::span<const std::uint8_t> reservoir,
                                                             std::uint32_t silent = 0);

// The synthesis filterbank of a decoder that computes its window sums in an
// order that depends on where a subband sample slot lies in its ring of 16
// (mpg123's SIMD synthesis) decodes the same frames to the same samples only
// when they lie at the same place modulo 4 slots; each granule is 18 slots.
// mpg123's generic C synthesis needs modulo 16, which the LAME tag's 12-bit
// delay mostly cannot pay for.
inline constexpr std::uint32_t synthesis_phase_slots = 4;

// The frames in front of the range's first frame in the cut (made frames,
// silent ones included, and overlap frames): the fewest, at least least,
// that (1) put frame first at the place modulo phase slots where it lies in
// the input, (2) leave decoder_delay samples to drop in front of the played
// ones (play_offset: where play begins, counted from frame first's first
// sample), and (3) make the cut at least two audio frames long with its
// frames, n (ffmpeg reads no stream of a header frame and one audio frame).
std::uint32_t lead_frames(const Layer3Frame& kind, std::uint64_t first, std::uint64_t n,
                          std::uint32_t least, std::uint64_t play_offset,
                          std::uint32_t phase = synthesis_phase_slots);

// Raw sample positions, end exclusive.
struct SampleSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    friend bool operator==(const SampleSpan&, const SampleSpan&) = default;
};

// What a gapless decoder plays of a stream of frames frames of S samples
// whose LAME tag says delay and padding.
SampleSpan played_samples(std::uint64_t frames, std::uint32_t samples_per_frame,
                          std::uint32_t delay, std::uint32_t padding);

// The LAME tag fields of a cut.
struct LameTrim {
    std::uint32_t delay = 0;
    std::uint32_t padding = 0;

    friend bool operator==(const LameTrim&, const LameTrim&) = default;
};

// For a cut of the n frames from frame first, behind lead frames (made plus
// overlap), that is to play the input's raw samples play (inside the range's
// frames): the delay and padding of its LAME tag. lead * S + play.begin -
// first * S must be at least decoder_delay (else one more made frame is
// needed); the result may exceed lame_trim_max.
LameTrim cut_trim(std::uint64_t first, std::uint64_t n, std::uint32_t samples_per_frame,
                  std::uint32_t lead, SampleSpan play);

// The 3 bytes of the LAME tag that hold delay and padding, 12 bits each.
std::array<std::uint8_t, 3> lame_trim_bytes(const LameTrim& trim);

// ffmpeg's format probe takes a small file for MP3 surely only when at
// least 7 frames follow one another from its first byte (of a header frame
// and 4 or 5 audio frames, some files did not open at all): the audio frames
// a cut holds at the least, behind its header frame.
inline constexpr std::uint32_t probe_frames = 6;

// Silent frames added to a short cut: back ones behind the range's last
// frame (their samples trimmed by the padding), front ones in front of the
// lead frames (their delay trimmed too). Behind first: mpg123 decoded some
// one-frame pieces of a half-rate stream 1 LSB off with two more frames in
// front, and exactly with them behind.
struct FillFrames {
    std::uint32_t front = 0;
    std::uint32_t back = 0;

    friend bool operator==(const FillFrames&, const FillFrames&) = default;
};

// For a cut of n frames behind lead frames whose LAME tag would say trim:
// the silent frames that make it probe_frames long, behind as far as the
// padding holds them within lame_trim_max, the rest in front as far as the
// delay holds them, and only where a frame is a whole multiple of phase
// slots (MPEG-1), so that the range's first frame keeps its place. Fewer
// when the fields cannot hold them. A cut that plays nothing (plays_nothing:
// a frame wholly inside the encoder's delay) gets them all in front, where
// no phase matters: ffmpeg played 529 samples of such a cut of a half-rate
// stream with frames behind it, none with them in front.
FillFrames fill_frames(const Layer3Frame& kind, std::uint32_t lead, std::uint64_t n,
                       const LameTrim& trim, bool plays_nothing = false,
                       std::uint32_t phase = synthesis_phase_slots);

}  // namespace velmo
