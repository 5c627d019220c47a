#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace velmo {

// An ID3v2 tag in front of the stream:
//
//   "ID3"  major  revision  flags  s0 s1 s2 s3   (10 header bytes)
//
// s0..s3 are a syncsafe size (each byte below 0x80, 7 bits each, s0 highest)
// that counts the tag behind the header; the footer flag 0x10 of flags adds a
// 10-byte footer. Text frames in a tag often hold 0xFF 0xFE (a UTF-16 byte
// order mark), which a sync search would take for a syncword.
inline constexpr std::size_t id3v2_header_size = 10;

// The tag's whole length in bytes (header, body and footer) when head, the
// first bytes of the input, begins with a tag header; 0 when it does not,
// also when fewer than 10 bytes are given.
std::uint32_t id3v2_tag_length(std::span<const std::uint8_t> head);

// Reads the first bytes of file, which stands at offset 0, and moves it back
// to offset 0, so that whoever reads it next starts from byte 0. tag_length
// gets id3v2_tag_length of those bytes. False when the file cannot be read or
// repositioned.
bool probe_id3v2_tag(std::FILE* file, std::uint32_t& tag_length);

}  // namespace velmo
