#pragma once

// The frames of an ID3v2 tag, and the tag rewritten for an output.
//
//   header   "ID3" major revision flags size(4, syncsafe)     10 bytes
//   [extended header]
//   frames   2.2: id(3) size(3)                               6-byte header
//            2.3: id(4) size(4) status format                 10-byte header
//            2.4: id(4) size(4, syncsafe) status format       10-byte header
//   [padding: zero bytes up to size]
//   [footer  "3DI" major revision flags size]                 2.4 only
//
// Unsynchronisation (a 0x00 put behind every 0xFF that a 0xE0 or higher, a
// 0x00 or the tag's end follows) covers everything behind the header in 2.2
// and 2.3, the frame sizes counting the bytes before it; in 2.4 it covers
// single frames, and the sizes count the stored bytes.
//
// A tag is rewritten by keeping the stored bytes of every frame it keeps,
// with their unsynchronisation as the writer did it, so that a tag with
// nothing to change comes out as it came in.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stream/tag_types.h"

namespace velmo {

// A frame's place in Id3v2Tag::body, its header included.
struct Id3v2Frame {
    std::string id;  // 3 characters in 2.2, 4 otherwise
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint8_t status = 0;  // the flag bytes (none in 2.2)
    std::uint8_t format = 0;
};

struct Id3v2Tag {
    std::uint8_t major = 0;
    std::uint8_t revision = 0;
    std::uint8_t flags = 0;
    bool footer = false;
    bool whole_unsync = false;    // 2.2 and 2.3: the body is unsynchronised
    bool plain_sizes = false;     // a 2.4 tag whose frame sizes are not syncsafe
    std::vector<std::uint8_t> body;        // behind the header, resynchronised
    std::vector<std::size_t> stuff_at;     // where a 0x00 was taken out of body
    std::size_t extended_end = 0;          // the extended header is body[0, extended_end)
    bool extended_crc = false;             // the extended header holds a CRC-32
    std::vector<Id3v2Frame> frames;
    std::size_t padding_begin = 0;         // body[padding_begin, end) is padding
};

// The frames of tag (the bytes of one whole ID3v2 tag); false when the tag
// cannot be read: a version other than 2.2 to 2.4, a flag not defined for its
// version, 2.2 compression, fewer bytes than the header claims, an extended
// header that does not parse or whose CRC does not check, a frame id of
// other characters than A-Z and 0-9, a frame running past the tag.
bool parse_id3v2(std::span<const std::uint8_t> tag, Id3v2Tag& parsed);

// The tag rewritten for an output. Every byte stays but:
// - TLEN (2.2: TLE) frames hold the output's play time in milliseconds
//   (encoding ISO-8859-1), when edit has one; a tag without one gets none;
// - TRCK (TRK) frames hold "n/N" when edit has a track number; a tag without
//   one gets one behind its last frame;
// - SEEK and ASPI frames are dropped (their offsets describe the input);
// - the sizes in the header (and footer) follow; the padding stays as it is;
// - an extended header's CRC is computed again (2.3: over the frames as they
//   read, before unsynchronisation; 2.4: over the stored bytes behind the
//   extended header), which the input's CRC must have checked with.
// A frame set anew keeps its status flags; its format flags are cleared but
// for unsynchronisation in a 2.4 tag whose header sets it. A tag that does
// not parse comes back unchanged, not_understood.
TagOutput rewrite_id3v2(const TagPlace& place, std::span<const std::uint8_t> tag,
                        const TagEdit& edit);

// CRC-32 (ISO 3309, as zip and PNG take it) of bytes, from crc on.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace velmo
