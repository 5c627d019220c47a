#pragma once

// The first frame of a stream is taken only where the bytes look like a
// stream: a syncword in junk, in a WAV file's samples or in another format's
// data is not one.

#include <cstdint>

#include "stream/bit_reader.h"
#include "stream/frame_header.h"

namespace velmo {

// How far behind a candidate syncword the check looks: a frame of the
// longest declared length and the next header fit many times over.
inline constexpr std::int32_t first_frame_window_bytes = reader_window_bytes;

// Whether the three bytes at next begin a syncword (as find_sync takes one)
// of a frame with the version, layer and sampling rate of header.
bool begins_frame_of_kind(const std::uint8_t* next, const FrameHeader& header);

// The reader stands right behind a syncword (find_sync found it). True when
// the frame there is confirmed as a stream's first:
// - its header is one the standard allows (no reserved layer or sampling
//   rate, not the forbidden bitrate index), and the walk of its audio data
//   does not run past the length it declares;
// - where the search for the next frame starts (its declared end), a
//   syncword of a frame with the same version, layer and sampling rate
//   follows at once, or the input ends exactly there;
// - behind that second frame three more follow in the same way, each right
//   at the end of the one before, with headers the standard allows of any
//   kind but free format, until the window or the input ends;
// - a free-format frame (no declared length; its walk need not end on the
//   next frame) instead needs the frames the scan finds behind it, up to the
//   end of the window and at least two, to be free-format frames of its
//   kind, evenly spaced give or take a padding byte (no farther apart than
//   a frame at the layer's highest bitrate, or 640 kbps for MPEG-1 Layer
//   III), or the input to end behind the last; a frame whose walk or search runs to the window's end
//   where the window still shows the next frame's place ends the chain.
// Runs of 0xFF bytes and small samples of quiet PCM audio make such headers
// often enough that one follower alone does not tell a stream. Only the
// first_frame_window_bytes behind the syncword are looked at. Nothing
// observable of the reader changes (its buffer may be topped up).
bool first_frame_confirmed(BitReader& reader);

}  // namespace velmo
