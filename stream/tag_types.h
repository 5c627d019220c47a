#pragma once

// The records of the tags around an input's audio and of a tag rewritten
// for an output, shared by the recogniser (tags.h) and the ID3v2 rewrite
// (id3v2_frames.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

enum class TagKind : std::uint8_t { id3v2, id3v1, ape, lyrics3 };

struct TagPlace {
    TagKind kind = TagKind::id3v2;
    // id3v2: the header's version byte (2, 3, 4) and revision; id3v1: 1 and
    // 1 for ID3v1.1 (byte 125 zero, byte 126 not), 1 and 0 otherwise; ape:
    // the version field / 1000 (2 for APEv2) and 0; lyrics3: 2 and 0
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    bool at_end = false;     // an id3v2 tag behind the audio, found by its footer
    bool truncated = false;  // a front id3v2 tag whose size runs past the input's end
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // truncated: only the bytes the input holds

    bool operator==(const TagPlace&) const = default;
};

// A split's piece n of N (n from 1).
struct TrackNumber {
    std::uint32_t n = 0;
    std::uint32_t total = 0;

    bool operator==(const TrackNumber&) const = default;
};

// What an output's tags must say: its play time, and its track number when
// it is a piece of a split.
struct TagEdit {
    std::optional<std::uint64_t> length_ms;
    std::optional<TrackNumber> track;
};

enum class TagAction : std::uint8_t {
    copied,             // the input's bytes; nothing in the tag had to change
    copied_with,        // the input's bytes but for the changes listed
    not_understood,     // the input's bytes: the tag could not be read
    no_track_room,      // the input's bytes: an ID3v1 tag whose comment fills the track byte
    too_large,          // the input's bytes, copied from the input: too large to rewrite
};

// Tags longer than this are not read into memory: they are copied from the
// input unchanged (TagAction::too_large).
inline constexpr std::uint64_t max_rewritten_tag_bytes = 64u << 20;

struct TagOutput {
    TagPlace place;                    // the tag in the input
    TagAction action = TagAction::copied;
    std::vector<std::uint8_t> bytes;   // what the output gets; empty for too_large,
                                       // whose output bytes are the input's place
    std::vector<std::string> changes;  // copied_with: each change ("TLEN 2500",
                                       // "TRCK 3/10", "SEEK dropped"), in tag order
    std::uint8_t major = 0;            // the output tag's version
    std::uint8_t minor = 0;

    std::uint64_t output_length() const { return bytes.empty() ? place.length : bytes.size(); }
};

}  // namespace velmo
