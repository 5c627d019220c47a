/*
 * Measures an ID3v2 tag at the front of the input from its 10 header bytes alone, the probe
 * fetching them for the length function.
 */
#include "stream/id3v2_tag.h"

#include <array>

namespace velmo {

namespace {

constexpr std::uint8_t footer_flag = 0x10;
constexpr std::uint32_t footer_size = 10;

}  // namespace

std::uint32_t id3v2_tag_length(std::span<const std::uint8_t> head) {
    if (head.size() < id3v2_header_size) return 0;
    if (head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
    std::uint32_t size = 0;
    for (std::size_t i = 6; i < id3v2_header_size; ++i) {
        if (head[i] >= 0x80) return 0;  // not syncsafe: not a tag
        // Bytes 00 00 02 01 give 2 * 128 + 1 = 257; four 7-bit groups stay below 2^28, so adding
        // header and footer cannot overflow.
        size = (size << 7) | head[i];
    }
    const std::uint32_t footer = (head[5] & footer_flag) != 0 ? footer_size : 0;
    return static_cast<std::uint32_t>(id3v2_header_size) + size + footer;
}

bool probe_id3v2_tag(std::FILE* file, std::uint32_t& tag_length) {
    std::array<std::uint8_t, id3v2_header_size> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file);
    if (std::ferror(file) != 0) return false;
    // the seek also clears the end-of-file indicator that a short input left
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    // Only the bytes got are passed on, so an input shorter than a header succeeds with length 0.
    tag_length = id3v2_tag_length(std::span<const std::uint8_t>(head.data(), got));
    return true;
}

}  // namespace velmo
