/*
 * Measures a stream's peak levels block by block and places each block on a running sample clock.
 * walk_whole_frames parses the headers and hands each frame to a visitor; stream_levels is such a
 * visitor, keeping its clock and its Layer III state from one frame to the next, so frames must
 * arrive in stream order.
 */
#include "tests/stream_levels.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "stream/layer3_levels.h"
#include "tests/memory_reader.h"

namespace velmo::test {

namespace {

constexpr std::int64_t decoder_delay = 529;

// The encoder delay of a LAME tag in frame, or -1 where the frame has no
// Info or Xing tag with one.
std::int64_t lame_delay(std::span<const std::uint8_t> frame) {
    const std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.size());
    if (text.find("Info") == std::string_view::npos && text.find("Xing") == std::string_view::npos)
        return -1;
    const std::size_t lame = text.find("LAME");
    // The length check keeps both delay bytes read below inside the frame.
    if (lame == std::string_view::npos || lame + 24 > frame.size()) return -1;
    // Twelve bits: one whole byte and the upper half of the next. Bytes 0x24 0x05 give 0x240, or
    // 576.
    return (std::int64_t{frame[lame + 21]} << 4) | (frame[lame + 22] >> 4);
}

std::int64_t samples_of(const FrameHeader& header) {
    if (header.layer == 1) return 384;
    if (header.layer == 3 && header.version != mpeg1) return 576;
    return 1152;
}

}  // namespace

void walk_whole_frames(std::span<const std::uint8_t> bytes, const WholeFrameVisit& visit) {
    MemoryReader m(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    BitReader& reader = m.reader;
    while (find_sync(reader)) {
        // After find_sync the reader stands two bytes past the frame's first byte.
        const std::uint32_t offset = reader.bytes_consumed - 2;
        FrameHeader header{};
        FrameParams params{};
        params.header = &header;
        decode_frame_header(reader, params);
        std::int32_t crc = 0;
        if (header.error_protection != 0) read_crc_word(reader, crc);
        const std::uint32_t length = declared_frame_length(header);
        // A zero length must stop here: the reader is already past the header, so the unsigned
        // body length below would wrap.
        if (length == 0 || offset + length > bytes.size()) return;
        const auto frame = bytes.subspan(offset, length);
        // With offset 1000, length 417 and the reader at 1006, the body is 411 bytes.
        const auto body = bytes.subspan(reader.bytes_consumed, offset + length - reader.bytes_consumed);
        if (!visit(params, frame, body)) return;
        // Resuming at the declared end keeps a sync pattern inside the body from being taken for a
        // frame.
        skip_to_offset(reader, offset + length);
    }
}

StreamLevels stream_levels(std::span<const std::uint8_t> bytes) {
    StreamLevels out;
    SampleArea samples{};
    BodyScratch scratch{};
    scratch.sample = &samples;
    std::int64_t clock = 0;
    bool first = true;
    // levels in full: a threshold nothing reaches
    const auto layer3 = std::make_unique<Layer3LevelState>();
    layer3_levels_begin(*layer3, std::numeric_limits<float>::infinity());
    walk_whole_frames(bytes, [&](const FrameParams& params, std::span<const std::uint8_t> frame,
                                 std::span<const std::uint8_t> body) {
        const FrameHeader& header = *params.header;
        if (first) {
            first = false;
            out.rate = sampling_rate(header);
            out.frame_samples = samples_of(header);
            const std::int64_t delay = header.layer == 3 ? lame_delay(frame) : -1;
            if (delay >= 0) {
                // A delay of 576 starts the clock at -1105. Returning here keeps the tag frame out
                // of the blocks and the Layer III state.
                clock = -(delay + decoder_delay);
                return true;
            }
        }
        const FrameLevels levels = header.layer == 3
                                       ? layer3_main_data_levels(body, params, *layer3)
                                       : frame_levels(body, params, scratch);
        for (std::int32_t b = 0; b < levels.blocks; ++b) {
            out.blocks.push_back(LevelBlock{clock, levels.block_samples,
                                            levels.peak[static_cast<std::size_t>(b)]});
            clock += levels.block_samples;
        }
        return true;
    });
    return out;
}

}  // namespace velmo::test
