#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stream/frame_header.h"
#include "stream/gapless_cut.h"

namespace velmo {

// The first frame of a Layer III stream often carries no audio but a tag
// that describes the whole stream, so that players can show its length and
// seek in it. A cut from that frame on keeps the tag, which then describes
// the input instead of the cut; these functions find the tag in the frame's
// bytes and rewrite the fields that depend on the cut. Every number is big
// endian.
//
// Xing (VBR) or Info (CBR), at the start of the main data: behind the 4-byte
// header, the crc_check word if any, and the side information:
//
//   "Xing" or "Info"  4
//   flags             4   1 frames, 2 bytes, 4 toc, 8 quality
//   frames            4   if flag 1: the frames behind the tag's own frame
//   bytes             4   if flag 2: from the tag frame's first byte to the end
//   toc             100   if flag 4: entry i = 256 * where the frame playing
//                         at i % of the play time begins / bytes
//   quality           4   if flag 8
//
// A LAME tag may follow right behind those fields (36 bytes, at offset):
//
//    0 encoder (9)  9 revision and method  10 lowpass  11 peak (4)
//   15 radio gain (2)  17 audiophile gain (2)  19 flags  20 bitrate
//   21 encoder delay (12 bits) and end padding (12 bits, in samples)
//   24 misc  25 mp3 gain  26 preset (2)  28 music length (4)
//   32 music CRC (2): CRC-16 of the bytes behind the tag frame
//   34 tag CRC (2): CRC-16 of the tag frame's bytes in front of it
//
// VBRI, 32 bytes behind the header whatever the side information:
//
//   "VBRI" 4, version 2, delay 2, quality 2, bytes 4, frames 4,
//   table entries 2, entry scale 2, entry size 2, frames per entry 2, table

enum class HeaderFrameKind { none, xing, info, vbri };

// Where a tag's fields lie in the frame, as offsets from its first byte; 0
// for a field the tag does not have.
struct HeaderFrameTag {
    HeaderFrameKind kind = HeaderFrameKind::none;
    std::size_t frames = 0;
    std::size_t bytes = 0;
    std::size_t toc = 0;         // Xing and Info only
    std::size_t lame = 0;        // the LAME tag's first byte; Xing and Info only
    std::size_t vbri_table = 0;  // VBRI only: the table's entry count
};

// The most of a frame that find_header_frame_tag looks at: a Xing tag with
// every field behind MPEG-1's side information and a CRC word, then a LAME
// tag.
inline constexpr std::size_t header_frame_prefix_size = 4 + 2 + 32 + 120 + 36;

inline constexpr std::size_t toc_entries = 100;

// The tag in frame, which holds the frame's first bytes (all of them, or at
// least header_frame_prefix_size): kind none unless the frame is a Layer III
// frame whose Xing, Info or VBRI fields lie inside those bytes. A LAME tag
// counts only when its 36 bytes do too and it names its encoder ("LAME",
// "Lavf" or "Lavc") or its tag CRC checks.
HeaderFrameTag find_header_frame_tag(std::span<const std::uint8_t> frame);

// What the tag of a cut's first frame must say.
struct CutDescription {
    std::uint32_t frames = 0;  // the cut's frames behind the header frame
    std::uint32_t bytes = 0;   // from the header frame's first byte to the end of the cut
    std::array<std::uint8_t, toc_entries> toc{};
    std::uint16_t music_crc = 0;  // CRC-16 of the cut's bytes behind the header frame
    // a gapless cut: the LAME tag's encoder delay and end padding, which
    // trim what the cut's frames decode to
    bool trims = false;
    LameTrim trim;
};

// Rewrites the fields of tag (as found in frame) to describe cut: Xing and
// Info frames, bytes and table of contents; a LAME tag's music length (the
// cut's bytes), music CRC, delay and padding (the cut's when it trims, else
// the delay kept and padding 0: the cut ends on a frame of the input, not on
// the encoder's last) and tag CRC; VBRI frames, bytes and a
// table entry count of 0 (the table no longer fits the cut; players then
// seek by the average bitrate). Every other byte stays as it is.
void rewrite_header_frame(std::span<std::uint8_t> frame, const HeaderFrameTag& tag,
                          const CutDescription& cut);

// A Xing frame with a LAME tag, every field to be rewritten, made after the
// Layer III frame header first (4 bytes): its version, sampling frequency and
// the rest of its fourth byte, no CRC word, the lowest bitrate_index whose
// frame holds both tags; tag says where their fields lie. Empty, with kind
// none, when first is no Layer III header.
std::vector<std::uint8_t> xing_frame_bytes(const std::array<std::uint8_t, 4>& first,
                                           HeaderFrameTag& tag);

// A table of contents entry: 256 * position / bytes, rounded down, at most
// 255. bytes must not be 0.
std::uint8_t toc_entry(std::uint32_t position, std::uint32_t bytes);

// CRC-16 with the polynomial 0x8005, bits taken least significant first, as
// the LAME tag uses it; crc carries a sum over earlier bytes (0 to start).
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// The same, folded with the processor's carry-less products where
// crc16_folds says it has them (twice as fast on long stretches, six times
// with 512-bit products); else crc16. Stretches shorter than
// crc16_fold_least go through crc16.
inline constexpr std::size_t crc16_fold_least = 64;
bool crc16_folds();
std::uint16_t crc16_folded(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// The sum carried over length zero bytes, as a map of the sum's 16 bits
// (the CRC is linear in them): column i is what bit i alone becomes.
struct Crc16Shift {
    std::array<std::uint16_t, 16> columns{};
};
Crc16Shift crc16_shift(std::uint64_t length);
std::uint16_t crc16_shifted(const Crc16Shift& shift, std::uint16_t crc);

// The CRC of two stretches of bytes one behind the other, from the CRC of
// each (each summed from 0) and the second's length: the first's sum carried
// over as many zero bytes, added to the second's.
std::uint16_t crc16_combine(std::uint16_t first, std::uint16_t second, std::uint64_t second_length);

// The name the report gives the tag: "Xing", "Info" or "VBRI", with " and
// LAME tag" when one follows.
const char* header_frame_name(const HeaderFrameTag& tag);

}  // namespace velmo
