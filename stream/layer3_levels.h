#pragma once

// The levels of Layer III granules from their main data, for the silence
// scan: the scalefactors and the magnitudes of the Huffman-coded quantized
// values, never the inverse MDCT or the synthesis.
//
// A granule's main data begins main_data_begin bytes in front of its frame's
// main data area, in the areas of the frames before (the bit reservoir); the
// state keeps the last bytes of those areas. Each line's dequantized
// magnitude is |q|^(4/3) * 2^((global_gain - 210) / 4), scaled down by its
// scalefactor band's scalefactor (with preflag's pretab; in short blocks
// also by its window's subblock_gain). A granule's estimate is
// layer3_level_factor times the root of the sum of their squares: the
// decoded peak of noise-like sound is many lines' sum, which the largest
// line alone underestimates by about 20 dB in quiet passages (the
// README has the figures). With middle/side stereo the two channels'
// estimates add, over sqrt 2; otherwise the louder channel's counts.
//
// The estimate only has to be compared with a threshold: as soon as the sum
// so far reaches it (looked at where a scalefactor band ends), the granule
// is known to be at least that loud and the rest of its values are left
// unread; with before_taken, the first granule of a frame between two loud
// ones is left unread too, and with middle/side stereo the side channel is
// read only until the two together reach it. An MPEG-1 long-block granule's
// scalefactors are read as the values reach their bands, so that a loud
// granule reads only its first few. A granule whose main data is not held (the
// first frames, a frame behind a break) gets the side-information estimate
// of frame_level.h.

#include <array>
#include <cstdint>
#include <span>

#include "stream/frame_header.h"
#include "stream/frame_level.h"

namespace velmo {

// The exponents, in quarter steps, a value's scale 2^(e / 4) can take:
// global_gain - 210 less subblock gains and scalefactors.
inline constexpr std::int32_t layer3_exponent_lowest = -340;
inline constexpr std::int32_t layer3_exponents = 400;

// The decoded peak over the root of the sum of the squared dequantized
// values: the fixtures' quiet granules (speech-like noise, tones, middle/side
// stereo) sit 6 dB below their decoded peak at a factor of 1.
inline constexpr double layer3_level_factor = 2.0;

// The most bytes of main data behind a frame's own area that main_data_begin
// reaches (9 bits), and the largest main data area (320 kbps at 32 kHz).
inline constexpr std::uint32_t reservoir_reach_most = 511;
inline constexpr std::uint32_t main_data_area_most = 1441;

// How far behind the held bytes a granule's reading may load: the
// scalefactors are read before their length is checked (at most 20 bytes of
// them), and a load takes 8 bytes.
inline constexpr std::uint32_t layer3_read_margin = 64;

struct Layer3LevelState {
    // the main data areas of the frames so far, the latest at the end, and
    // layer3_read_margin bytes behind for reads that run past a granule's end
    std::array<std::uint8_t, 4 * main_data_area_most + layer3_read_margin> bytes{};
    std::uint32_t held = 0;
    // the sum of squares that reaches the threshold, for a channel of its
    // own and for a middle or side channel
    float reach = 0.0f;
    float reach_middle_side = 0.0f;
    float threshold = 0.0f;
    // the last granule given was at least the threshold
    bool last_loud = false;
    // set by the caller before each frame: it took in the levels of the frame
    // before, reading each block as the louder of itself and the granule
    // before (the silence rule). Then an MPEG-1 frame's first granule between
    // two loud ones is not read: both its blocks are loud whatever it holds,
    // and it reads as the second granule.
    bool before_taken = false;
};

// Sets the state up for a threshold (fraction of full scale); a threshold
// that no value reaches (infinity) gives every granule's level in full.
void layer3_levels_begin(Layer3LevelState& state, float threshold);

// Forgets the main data held: the next frame's main data begins a new
// reservoir (a frame of another layer, a break in the stream).
void layer3_levels_forget(Layer3LevelState& state);

// The frame's main data area into the state, its levels not read (they may
// be read later from a copy of the state as it was before): the state is
// left as layer3_main_data_levels leaves it, but for last_loud, unset.
void layer3_levels_hold(std::span<const std::uint8_t> body, const FrameParams& params,
                        Layer3LevelState& state);

// Into to, a state that reads every later frame as from does: from's
// settings and its last held bytes, as many as main_data_begin reaches.
void layer3_levels_copy_reach(const Layer3LevelState& from, Layer3LevelState& to);

// The levels of the Layer III frame whose bytes behind the header and the
// crc_check word are body (to the frame's end, or fewer where the input
// ends); the frame's main data area joins the state.
FrameLevels layer3_main_data_levels(std::span<const std::uint8_t> body, const FrameParams& params,
                                    Layer3LevelState& state);

}  // namespace velmo
