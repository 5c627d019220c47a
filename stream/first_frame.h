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
// the frame there is confirmed as a stream's first: where the search for the
// next frame starts (the declared end, or the end of the walk where it ran
// past it or the header declares no length), a syncword of a frame with the
// same version, layer and sampling rate follows at once, or the input ends
// exactly there. Only the first_frame_window_bytes behind the syncword are
// looked at: a frame and the next header that do not fit in them are not
// confirmed. Nothing observable of the reader changes (its buffer may be
// topped up).
bool first_frame_confirmed(BitReader& reader);

}  // namespace velmo
