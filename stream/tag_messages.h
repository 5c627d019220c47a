#pragma once

// The report's texts for the tags an output gets, one line per tag:
//
//   msg_tag_line with the kind, the version, the output tag's bytes (in
//   groups of three digits) and the action:
//   "  id3v2 tag: 2.4, 12,345 bytes, copied with TLEN 2500, TRCK 3/10"
//
// The changes of tag_copied_with are joined by ", ".

namespace velmo {

inline constexpr const char* msg_tag_line = "  %s tag: %s, %s bytes, %s\n";

// the kinds
inline constexpr const char* tag_kind_id3v2 = "id3v2";
inline constexpr const char* tag_kind_id3v1 = "id3v1";
inline constexpr const char* tag_kind_ape = "ape";
inline constexpr const char* tag_kind_lyrics3 = "lyrics3";

// the versions: ID3v2 "2.2" to "2.4" (the header's version byte), ID3v1
// "1.0" or "1.1", APE "1.0" or "2.0" (the version field / 1000), Lyrics3
// "2.00"; an ID3v2 tag behind the audio adds tag_at_end
inline constexpr const char* tag_version_id3v2 = "2.%u";
inline constexpr const char* tag_version_id3v1 = "1.%u";
inline constexpr const char* tag_version_ape = "%u.0";
inline constexpr const char* tag_version_lyrics3 = "2.00";
inline constexpr const char* tag_at_end = " at the end";

// the actions
inline constexpr const char* tag_copied = "copied";
inline constexpr const char* tag_copied_with = "copied with %s";
inline constexpr const char* tag_not_understood = "copied unchanged (not understood)";
inline constexpr const char* tag_no_track_room = "copied unchanged (no room for the track)";
inline constexpr const char* tag_too_large = "copied unchanged (too large to rewrite)";

// the changes: a frame or item set to a value, a frame dropped, ID3v1's track
inline constexpr const char* tag_change_set = "%s %s";           // "TLEN 2500", "TRK 3/10"
inline constexpr const char* tag_change_dropped = "%s dropped";  // "SEEK dropped"
inline constexpr const char* tag_change_track = "track %u";      // ID3v1.1's byte

}  // namespace velmo
