// libFuzzer target: the header frame's rewrite, over arbitrary frames. The
// first settings_size bytes of an input give what the cut is to be
// described as; the rest is the frame (any length, its first bytes or all).
//
// Besides the sanitizers, the target checks what every rewrite must give:
// every byte outside the tag's fields as it was, the fields as described,
// a LAME tag whose CRC checks, the same tag found again in the rewritten
// frame, and a second rewrite that changes nothing.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "output/header_frame.h"

namespace velmo {
namespace {

// bytes 0-3   frames, big endian
// bytes 4-7   bytes
// bytes 8-9   music CRC
// byte 10, 11 table of contents: entry i is byte 10 + i * byte 11 (mod 256)
constexpr std::size_t settings_size = 12;
constexpr std::size_t lame_tag_size = 36;

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (const std::uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

CutDescription read_settings(std::span<const std::uint8_t> s) {
    CutDescription cut;
    cut.frames = big_endian(s.subspan(0, 4));
    cut.bytes = big_endian(s.subspan(4, 4));
    cut.music_crc = static_cast<std::uint16_t>(big_endian(s.subspan(8, 2)));
    for (std::size_t i = 0; i < toc_entries; ++i) {
        cut.toc[i] = static_cast<std::uint8_t>(s[10] + i * s[11]);
    }
    return cut;
}

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "header_frame_fuzzer: %s\n", what);
    std::abort();
}

// The bytes that the rewrite of tag may change.
std::vector<bool> field_bytes(const HeaderFrameTag& tag, std::size_t size) {
    std::vector<bool> field(size, false);
    const auto mark = [&field](std::size_t at, std::size_t n) {
        require(at != 0 && at + n <= field.size(), "a field lies outside the frame");
        std::fill_n(field.begin() + static_cast<std::ptrdiff_t>(at), n, true);
    };
    if (tag.frames != 0) mark(tag.frames, 4);
    if (tag.bytes != 0) mark(tag.bytes, 4);
    if (tag.toc != 0) mark(tag.toc, toc_entries);
    if (tag.vbri_table != 0) mark(tag.vbri_table, 2);
    if (tag.lame != 0) {
        require(tag.lame + lame_tag_size <= size, "the LAME tag lies outside the frame");
        mark(tag.lame + 22, 2);  // end padding, with the low bits of the delay's byte
        mark(tag.lame + 28, 8);  // music length, music CRC, tag CRC
    }
    return field;
}

std::uint32_t at(std::span<const std::uint8_t> frame, std::size_t offset, std::size_t n) {
    return big_endian(frame.subspan(offset, n));
}

void check_fields(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                  const HeaderFrameTag& tag, const CutDescription& cut) {
    if (tag.frames != 0) require(at(after, tag.frames, 4) == cut.frames, "frame count");
    if (tag.bytes != 0) require(at(after, tag.bytes, 4) == cut.bytes, "byte count");
    if (tag.toc != 0) {
        require(std::equal(cut.toc.begin(), cut.toc.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(tag.toc)),
                "table of contents");
    }
    if (tag.vbri_table != 0) require(at(after, tag.vbri_table, 2) == 0, "VBRI table entries");
    if (tag.lame != 0) {
        const std::size_t l = tag.lame;
        require(at(after, l + 28, 4) == cut.bytes, "music length");
        require(at(after, l + 32, 2) == cut.music_crc, "music CRC");
        require((at(after, l + 21, 3) & 0xFFF) == 0, "end padding");
        require(at(after, l + 21, 3) >> 12 == at(before, l + 21, 3) >> 12, "encoder delay");
        require(at(after, l + 34, 2) == crc16(after.first(l + 34)), "tag CRC");
    }
}

// The rewritten frame holds the same tag. A LAME tag counts by its CRC
// too, and the rewrite changes the bytes that CRC covers, so 36 bytes that
// were no LAME tag may check by chance afterwards; one that was stays one.
bool same_tag(const HeaderFrameTag& found, const HeaderFrameTag& tag) {
    return found.kind == tag.kind && found.frames == tag.frames && found.bytes == tag.bytes &&
           found.toc == tag.toc && found.vbri_table == tag.vbri_table &&
           (tag.lame == 0 || found.lame == tag.lame);
}

}  // namespace
}  // namespace velmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmo;
    std::array<std::uint8_t, settings_size> settings{};  // missing bytes read as 0
    const std::size_t taken = std::min(size, settings_size);
    std::copy_n(data, taken, settings.begin());
    const CutDescription cut = read_settings(settings);
    const std::vector<std::uint8_t> before(data + taken, data + size);

    const HeaderFrameTag tag = find_header_frame_tag(before);
    std::vector<std::uint8_t> after = before;
    rewrite_header_frame(after, tag, cut);

    const std::vector<bool> field = field_bytes(tag, before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        require(field[i] || after[i] == before[i], "a byte outside the fields changed");
    }
    check_fields(before, after, tag, cut);
    require(same_tag(find_header_frame_tag(after), tag), "the rewritten frame reads otherwise");
    std::vector<std::uint8_t> again = after;
    rewrite_header_frame(again, tag, cut);
    require(again == after, "a second rewrite changed the frame");
    return 0;
}
