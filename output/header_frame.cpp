/*
 * Reads and rewrites the tag in a Layer III stream's first frame, and supplies the CRC-16
 * arithmetic that its LAME part needs. find_header_frame_tag turns the frame's bytes into a set of
 * offsets, and rewrite_header_frame later writes through those offsets without checking bounds
 * again, so the frame must be the one the tag was found in or made for. xing_frame_bytes builds
 * such a frame and tag from scratch and passes them through the same rewrite. The CRC can be
 * summed in separate stretches and joined by crc16_combine.
 */
#include "output/header_frame.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "stream/layer3_side_info.h"

namespace velmo {

namespace {

constexpr std::size_t header_size = 4;
constexpr std::size_t vbri_offset = header_size + 32;
constexpr std::size_t lame_tag_size = 36;

// Xing flags, and the size of the field each announces, in the fields' order.
struct XingField {
    std::uint32_t flag;
    std::size_t size;
};
// The order is the layout: xing_tag walks this array to place the fields and then takes results 0,
// 1 and 2 as frames, bytes and table of contents. The last entry, quality, is counted because a
// LAME tag starts behind it.
constexpr std::array<XingField, 4> xing_fields{{{1, 4}, {2, 4}, {4, toc_entries}, {8, 4}}};

// Offsets inside the LAME tag.
constexpr std::size_t lame_encoder = 0;
constexpr std::size_t lame_padding = 22;  // low 4 bits, then the next byte
constexpr std::size_t lame_music_length = 28;
constexpr std::size_t lame_music_crc = 32;
constexpr std::size_t lame_tag_crc = 34;

// Offsets inside the VBRI tag.
constexpr std::size_t vbri_bytes = 10;
constexpr std::size_t vbri_frames = 14;
constexpr std::size_t vbri_entries = 18;
constexpr std::size_t vbri_size = 26;  // up to the table

constexpr std::array<std::string_view, 3> lame_encoders{"LAME", "Lavf", "Lavc"};

// CRC-16, polynomial 0x8005 reflected (0xA001): row 0 is the classic table
// of one entry per byte value; row k advances a byte's sum over k more zero
// bytes, so that sixteen bytes are summed with sixteen lookups at once.
constexpr std::size_t crc16_rows = 16;
// Built at compile time. Entry 1 of row 0, for example, goes from 0x0001 through 0xA001 and 0xF001
// to 0xC0C1 after its eight bit steps.
constexpr auto crc16_tables = [] {
    std::array<std::array<std::uint16_t, 256>, crc16_rows> tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
        tables[0][byte] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint16_t before = tables[k - 1][byte];
            // The bytewise step of crc16 with a zero input byte, applied to the row before.
            tables[k][byte] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFFu]);
        }
    }
    return tables;
}();

constexpr std::array<std::uint8_t, 1> zero_byte{0};

// The shift after, then before: applied to each column of before.
Crc16Shift compose(const Crc16Shift& after, const Crc16Shift& before);

bool holds(std::span<const std::uint8_t> frame, std::size_t at, std::string_view text) {
    if (at + text.size() > frame.size()) return false;
    return std::equal(text.begin(), text.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// The caller checks that the field lies inside frame; size is at most 4, or the first bytes would
// be shifted out.
std::uint32_t read_be(std::span<const std::uint8_t> frame, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = (value << 8) | frame[at + i];
    return value;
}

void write_be(std::span<std::uint8_t> frame, std::size_t at, std::size_t size,
              std::uint32_t value) {
    for (std::size_t i = size; i-- > 0;) {
        frame[at + i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// A known encoder name is enough, even when the tag's CRC is wrong. With another name the CRC
// decides, summed from the frame's first byte up to the CRC field itself.
bool lame_tag_at(std::span<const std::uint8_t> frame, std::size_t at) {
    if (at + lame_tag_size > frame.size()) return false;
    for (const std::string_view name : lame_encoders) {
        if (holds(frame, at + lame_encoder, name)) return true;
    }
    const std::size_t crc_at = at + lame_tag_crc;
    return crc16(frame.first(crc_at)) == read_be(frame, crc_at, 2);
}

// The Xing or Info fields at offset at, when they all lie inside frame.
HeaderFrameTag xing_tag(std::span<const std::uint8_t> frame, std::size_t at, HeaderFrameKind kind) {
    HeaderFrameTag tag;
    // Behind the 4-byte name and the 4-byte flags. With flags 7 the fields then start at at + 8,
    // at + 12 and at + 16, and end is left at at + 116.
    std::size_t end = at + 8;
    if (end > frame.size()) return tag;
    const std::uint32_t flags = read_be(frame, at + 4, 4);
    std::array<std::size_t, xing_fields.size()> where{};
    for (std::size_t i = 0; i < xing_fields.size(); ++i) {
        if ((flags & xing_fields[i].flag) == 0) continue;
        where[i] = end;
        end += xing_fields[i].size;
    }
    // kind is still none here, so a tag whose announced fields run past the bytes given is treated
    // as no tag at all.
    if (end > frame.size()) return tag;
    tag.kind = kind;
    tag.frames = where[0];
    tag.bytes = where[1];
    tag.toc = where[2];
    if (lame_tag_at(frame, end)) tag.lame = end;
    return tag;
}

HeaderFrameTag vbri_tag(std::span<const std::uint8_t> frame) {
    HeaderFrameTag tag;
    // Needs 36 + 26 = 62 bytes. The table behind them may be cut off, since a rewrite touches no
    // more than its entry count.
    if (vbri_offset + vbri_size > frame.size()) return tag;
    tag.kind = HeaderFrameKind::vbri;
    tag.bytes = vbri_offset + vbri_bytes;
    tag.frames = vbri_offset + vbri_frames;
    tag.vbri_table = vbri_offset + vbri_entries;
    return tag;
}

void rewrite_lame_tag(std::span<std::uint8_t> frame, std::size_t at, const CutDescription& cut) {
    write_be(frame, at + lame_music_length, 4, cut.bytes);
    write_be(frame, at + lame_music_crc, 2, cut.music_crc);
    if (cut.trims) {
        const std::array<std::uint8_t, 3> fields = lame_trim_bytes(cut.trim);
        // Starts one byte before lame_padding, as delay and padding share three bytes: 12 bits
        // each, the middle byte split between them.
        std::copy(fields.begin(), fields.end(),
                  frame.begin() + static_cast<std::ptrdiff_t>(at + lame_padding - 1));
    } else {
        // A delay of 0x451 and padding of 0x240 are stored as 45 12 40; this leaves 45 10 00, the
        // delay whole and the padding 0.
        frame[at + lame_padding] &= 0xF0;  // the high 4 bits end the encoder delay
        frame[at + lame_padding + 1] = 0;
    }
    // Must follow the writes above, whose fields the sum covers.
    const std::size_t crc_at = at + lame_tag_crc;
    write_be(frame, crc_at, 2, crc16(frame.first(crc_at)));
}

Crc16Shift compose(const Crc16Shift& after, const Crc16Shift& before) {
    Crc16Shift result{};
    for (std::size_t bit = 0; bit < 16; ++bit)
        result.columns[bit] = crc16_shifted(after, before.columns[bit]);
    return result;
}

}  // namespace

HeaderFrameTag find_header_frame_tag(std::span<const std::uint8_t> frame) {
    const std::optional<Layer3Frame> header = read_layer3_header(frame);
    if (!header) return {};
    const std::size_t main_data = layer3_main_data_offset(*header);
    if (holds(frame, main_data, "Xing")) return xing_tag(frame, main_data, HeaderFrameKind::xing);
    if (holds(frame, main_data, "Info")) return xing_tag(frame, main_data, HeaderFrameKind::info);
    // Looked for at a fixed offset, unlike the two names above, whose place moves with the side
    // information's size.
    if (holds(frame, vbri_offset, "VBRI")) return vbri_tag(frame);
    return {};
}

void rewrite_header_frame(std::span<std::uint8_t> frame, const HeaderFrameTag& tag,
                          const CutDescription& cut) {
    // The offsets use 0 for an absent field, which cannot clash with a real one because the frame
    // header occupies offset 0.
    if (tag.kind == HeaderFrameKind::none) return;
    if (tag.frames != 0) write_be(frame, tag.frames, 4, cut.frames);
    if (tag.bytes != 0) write_be(frame, tag.bytes, 4, cut.bytes);
    if (tag.toc != 0)
        std::copy(cut.toc.begin(), cut.toc.end(),
                  frame.begin() + static_cast<std::ptrdiff_t>(tag.toc));
    if (tag.vbri_table != 0) write_be(frame, tag.vbri_table, 2, 0);
    // last: its CRC covers every field before it
    if (tag.lame != 0) rewrite_lame_tag(frame, tag.lame, cut);
}

std::vector<std::uint8_t> xing_frame_bytes(const std::array<std::uint8_t, 4>& first,
                                           HeaderFrameTag& tag) {
    tag = HeaderFrameTag{};
    // Setting the lowest bit of the second byte says that no CRC word follows the header, so the
    // tag moves up by two bytes when the input's frames carry one.
    std::array<std::uint8_t, 4> header{0xFF, static_cast<std::uint8_t>(first[1] | 1), 0, first[3]};
    for (std::uint8_t index = 1; index < 15; ++index) {
        // Keeps the sampling frequency bits and clears the padding bit, so the length depends on
        // the bitrate alone.
        header[2] = static_cast<std::uint8_t>((index << 4) | (first[2] & 0x0C));
        const std::optional<Layer3Frame> frame = read_layer3_header(header);
        if (!frame || frame->length == 0) return {};
        const std::size_t xing = layer3_main_data_offset(*frame);
        const std::size_t lame = xing + 8 + 4 + 4 + toc_entries;
        // For MPEG-1 stereo at 44.1 kHz the LAME tag starts at 36 + 116 = 152 and ends at 188: 56
        // kbit/s gives 182 bytes, too few, so index 5, 64 kbit/s with 208 bytes, is taken.
        if (lame + lame_tag_size > frame->length) continue;
        std::vector<std::uint8_t> bytes(frame->length, 0);
        std::copy(header.begin(), header.end(), bytes.begin());
        std::copy_n("Xing", 4, bytes.begin() + static_cast<std::ptrdiff_t>(xing));
        write_be(bytes, xing + 4, 4, 7);  // frames, bytes, table of contents
        // ffmpeg takes the delay and padding only behind an encoder name
        // that begins "LAME", "Lavf" or "Lavc"
        std::copy_n("LAMEvelmo", 9, bytes.begin() + static_cast<std::ptrdiff_t>(lame));
        tag.kind = HeaderFrameKind::xing;
        tag.frames = xing + 8;
        tag.bytes = xing + 12;
        tag.toc = xing + 16;
        tag.lame = lame;
        // Counts and table stay 0 until the real cut is known, but the tag CRC already matches the
        // bytes.
        rewrite_header_frame(bytes, tag, CutDescription{});
        return bytes;
    }
    return {};
}

std::uint8_t toc_entry(std::uint32_t position, std::uint32_t bytes) {
    // Widened first: position * 256 would overflow 32 bits from 16 MiB on. Position 5000 of 20000
    // bytes gives 64.
    const std::uint64_t entry = std::uint64_t{position} * 256 / bytes;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(entry, 255));
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    const auto& t = crc16_tables;
    std::size_t i = 0;
    for (; i + crc16_rows <= bytes.size(); i += crc16_rows) {
        const std::uint8_t* b = bytes.data() + i;
        // the sum so far enters with the first two bytes
        const std::uint32_t b0 = b[0] ^ (crc & 0xFFu);
        const std::uint32_t b1 = b[1] ^ (crc >> 8);
        // Byte i of the sixteen has 15 - i bytes behind it, hence row 15 - i; the CRC is linear,
        // so the sixteen contributions are combined by exclusive or.
        crc = static_cast<std::uint16_t>(t[15][b0] ^ t[14][b1] ^ t[13][b[2]] ^ t[12][b[3]] ^
                                         t[11][b[4]] ^ t[10][b[5]] ^ t[9][b[6]] ^ t[8][b[7]] ^
                                         t[7][b[8]] ^ t[6][b[9]] ^ t[5][b[10]] ^ t[4][b[11]] ^
                                         t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^ t[0][b[15]]);
    }
    // The up to fifteen bytes left over, one at a time.
    for (; i < bytes.size(); ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFFu]);
    }
    return crc;
}

Crc16Shift crc16_shift(std::uint64_t length) {
    // the sum's bits as columns: what each becomes over one zero byte
    Crc16Shift step{};
    for (std::size_t bit = 0; bit < 16; ++bit)
        step.columns[bit] =
            crc16(std::span<const std::uint8_t>(zero_byte), static_cast<std::uint16_t>(1u << bit));
    // The identity: each bit maps to itself, which is also the result for length 0.
    Crc16Shift shift{};
    for (std::size_t bit = 0; bit < 16; ++bit)
        shift.columns[bit] = static_cast<std::uint16_t>(1u << bit);
    // step to the power of length, a square per bit of it
    for (; length != 0; length >>= 1) {
        // For length 5, binary 101, the shifts over 1 and 4 zero bytes are composed. The loop thus
        // runs once per bit of length, not once per byte.
        if ((length & 1) != 0) shift = compose(step, shift);
        step = compose(step, step);
    }
    return shift;
}

// Multiplies the bit matrix by crc: the columns of the set bits, added without carry.
std::uint16_t crc16_shifted(const Crc16Shift& shift, std::uint16_t crc) {
    std::uint16_t result = 0;
    for (std::size_t bit = 0; bit < 16; ++bit) {
        if ((static_cast<unsigned>(crc) >> bit & 1u) != 0) result ^= shift.columns[bit];
    }
    return result;
}

// An empty second stretch has sum 0 and shifts by nothing, so the first sum comes back unchanged.
std::uint16_t crc16_combine(std::uint16_t first, std::uint16_t second,
                            std::uint64_t second_length) {
    return static_cast<std::uint16_t>(crc16_shifted(crc16_shift(second_length), first) ^ second);
}

const char* header_frame_name(const HeaderFrameTag& tag) {
    switch (tag.kind) {
        case HeaderFrameKind::xing:
            return tag.lame != 0 ? "Xing and LAME tag" : "Xing";
        case HeaderFrameKind::info:
            return tag.lame != 0 ? "Info and LAME tag" : "Info";
        case HeaderFrameKind::vbri:
            return "VBRI";
        case HeaderFrameKind::none:
            break;
    }
    return "";
}

}  // namespace velmo
