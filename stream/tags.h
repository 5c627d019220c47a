#pragma once

// The tags around an input's audio, recognised where they stand and never
// searched for among the frames:
//
//   [ID3v2]...  audio  [APEv2 | Lyrics3 v2 | ID3v2 with footer]...  [ID3v1]
//
// In front: ID3v2 tags, one behind the other, each found by its header at
// the byte where the one before it ends. Behind, walking back from the last
// byte: an ID3v1 tag ("TAG", the last 128 bytes), then, any number of times
// and in any order, an APEv2 tag (its 32-byte "APETAGEX" footer, whose size
// counts the items and the footer, not the header), a Lyrics3 v2 tag
// ("LYRICSBEGIN" ... 6-digit size "LYRICS200", the size counting from
// "LYRICSBEGIN" to the size) and an ID3v2 tag with a footer ("3DI", a copy of
// its header's fields). A tag counts only when every claim of it checks: its
// start lies inside the input and behind the front tags, and a header that
// its footer names is there. The audio is what lies between the front and
// the back tags.
//
// Every tag found moves a bound by at least 10 bytes and is read at fixed
// places (at most 128 bytes at a time), so the walk ends and never reads
// outside the input, whatever the sizes claim.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/tag_types.h"

namespace velmo {

struct TagLayout {
    std::uint64_t audio_begin = 0;  // behind the front tags
    std::uint64_t audio_end = 0;    // where the back tags begin; audio_begin <= audio_end
    std::vector<TagPlace> tags;     // in file order: front tags, then back tags
    bool read_failed = false;       // a read failed: the walk stopped there

    // The tags in front of the audio and those behind it.
    std::span<const TagPlace> front() const;
    std::span<const TagPlace> back() const;
};

// Fills into with the input's bytes from offset on; false when it cannot
// (a read error, or fewer bytes there). Offsets asked for always lie inside
// the input's size.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;

// More tags than this on one side end the walk there (the rest is audio).
inline constexpr std::size_t max_tags_per_side = 16;

// The tags of an input of size bytes, read through read.
TagLayout find_tags(std::uint64_t size, const ReadAt& read);

// The same on an input held in memory.
TagLayout find_tags(std::span<const std::uint8_t> input);

// ---------------------------------------------------------------------------
// Rewriting a tag for an output

// The track number of piece index (from 0) of a split into count pieces:
// the pieces count from 1 to count, whatever track number the input's own
// tags give, since they are the tracks of a new sequence (numbering from the
// input's track 3 would give pieces 3, 4, 5... that clash with the album's
// next tracks).
TrackNumber piece_track(std::size_t index, std::size_t count);

// The tag at place for an output that edit describes. tag holds the input's
// bytes of place (all of them); a tag too large to rewrite is passed with an
// empty tag and comes back too_large. Rules:
// - id3v2 (2.2, 2.3, 2.4, in front or at the end): see id3v2_frames.h.
// - id3v1: with a track number, byte 126 becomes n when byte 125 is 0 (an
//   ID3v1.1 tag, or an ID3v1 one whose comment ends before byte 125) and n is
//   1 to 255; a comment reaching byte 125 is kept and the track left out
//   (no_track_room). Otherwise copied.
// - ape: every item is copied byte for byte; with a track number, the value
//   of a "Track" item (any case, UTF-8 text) becomes "n/N" and the sizes in
//   the header and footer follow. No item is added.
// - lyrics3: copied byte for byte.
TagOutput rewrite_tag(const TagPlace& place, std::span<const std::uint8_t> tag,
                      const TagEdit& edit);

// The report's line for a tag, with its line break (tag_messages.h):
// "  id3v2 tag: 2.4, 12,345 bytes, copied with TRCK 3/10".
std::string describe_tag(const TagOutput& output);

}  // namespace velmo
