/*
 * Computes the frames and tag fields that make a Layer III cut decode like the same stretch of the
 * whole input. frame_span gives the spans from which reservoir_reach counts the bytes the copied
 * frames borrow and reservoir_ranges finds them in the input; make_reservoir_frames packs those
 * bytes into made frames. lead_frames, cut_trim and fill_frames then settle how many frames stand
 * around the range and what delay and padding hide them. No state is kept between calls, and input
 * bytes come only through the spans passed in.
 */
#include "stream/gapless_cut.h"

#include <algorithm>
#include <optional>

namespace velmo {

namespace {

constexpr std::size_t header_size = 4;
constexpr std::int32_t lowest_bitrate_index = 1;
constexpr std::int32_t highest_bitrate_index = 14;

// header with bitrate_index, no CRC word, no padding and mode_extension 0;
// the rest as it was.
std::array<std::uint8_t, header_size> made_header(std::span<const std::uint8_t> header,
                                                  std::int32_t bitrate_index) {
    std::array<std::uint8_t, header_size> made{header[0], header[1], header[2], header[3]};
    made[1] |= 1;  // protection_bit 1: no crc_check word
    // 0x0D keeps the sampling rate and private bits and clears the old bitrate and the padding
    // bit: 0x92 with index 1 becomes 0x10.
    made[2] = static_cast<std::uint8_t>(bitrate_index << 4 | (made[2] & 0x0D));
    made[3] &= 0xCF;
    return made;
}

std::uint32_t main_data_size_at(std::span<const std::uint8_t> header, std::int32_t bitrate_index) {
    const std::optional<Layer3Frame> frame = read_layer3_frame(made_header(header, bitrate_index));
    return frame ? layer3_main_data_size(*frame) : 0;
}

// The lowest bitrate index whose main data area holds at least bytes and at
// most reservoir_keep_max bytes, or 0.
std::int32_t lowest_holding(std::span<const std::uint8_t> header, std::uint32_t bytes) {
    // Areas grow with the bitrate, so the first match is the smallest frame that will do. Index 0
    // is outside the loop and can therefore stand for no match.
    for (std::int32_t index = lowest_bitrate_index; index <= highest_bitrate_index; ++index) {
        const std::uint32_t size = main_data_size_at(header, index);
        if (size >= bytes && size <= reservoir_keep_max) return index;
    }
    return 0;
}

// A made frame: silent side information that points main_data_begin back,
// and tail at the end of its main data area, zeros before it.
std::vector<std::uint8_t> silent_frame_of(std::span<const std::uint8_t> header,
                                          std::int32_t bitrate_index,
                                          std::uint16_t main_data_begin,
                                          std::span<const std::uint8_t> tail) {
    const auto made = made_header(header, bitrate_index);
    const Layer3Frame frame = *read_layer3_frame(made);
    Layer3SideInfo info;
    info.main_data_begin = main_data_begin;
    std::vector<std::uint8_t> bytes(made.begin(), made.end());
    const std::vector<std::uint8_t> side = write_layer3_side_info(frame, info);
    bytes.insert(bytes.end(), side.begin(), side.end());
    // tail must fit the main data area, or this would cut into the side information. A 104-byte
    // frame with 36 bytes of header and side information and a 50-byte tail grows to 54 bytes
    // here, 18 of them zeros, and tail fills the rest up to the frame's last byte, where the next
    // frame's main_data_begin counts back from.
    bytes.resize(frame.length - tail.size(), 0);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

}  // namespace

bool frame_span(std::span<const std::uint8_t> frame, std::uint64_t offset, FrameSpan& out) {
    const std::optional<Layer3Frame> header = read_layer3_frame(frame);
    const std::optional<Layer3SideInfo> info = read_layer3_side_info(frame);
    if (!header || !info) return false;
    out.offset = offset;
    out.length = header->length;
    out.main_data_offset = static_cast<std::uint32_t>(layer3_main_data_offset(*header));
    out.main_data_begin = info->main_data_begin;
    return true;
}

std::uint32_t reservoir_reach(std::span<const FrameSpan> copied) {
    // With main_data_begin 100 and 400 and areas of 200 bytes, the first frame reaches back 100
    // and the second 400 - 200 = 200, so the result is 200.
    std::uint64_t areas_before = 0;
    std::uint32_t reach = 0;
    for (const FrameSpan& frame : copied) {
        if (frame.main_data_begin > areas_before)
            reach = std::max(reach, static_cast<std::uint32_t>(frame.main_data_begin - areas_before));
        areas_before += frame.length - frame.main_data_offset;
    }
    return reach;
}

std::vector<ByteSpan> reservoir_ranges(std::span<const FrameSpan> before, std::uint32_t bytes) {
    std::vector<ByteSpan> ranges;
    std::uint64_t left = bytes;
    // Walks from the nearest frame backwards because the reservoir is the newest main data. For 90
    // bytes out of areas of 100 and then 60, it takes all 60 of the last frame and the last 30 of
    // the one before, and the reverse below restores stream order.
    for (auto frame = before.rbegin(); frame != before.rend() && left > 0; ++frame) {
        const std::uint64_t area = frame->length - frame->main_data_offset;
        const std::uint64_t take = std::min(left, area);
        if (take == 0) continue;
        ranges.push_back({frame->offset + frame->length - take, take});
        left -= take;
    }
    std::reverse(ranges.begin(), ranges.end());
    return ranges;
}

std::uint32_t overlap_frames(const Layer3Frame& kind, std::uint64_t first) {
    const std::uint32_t frames = kind.granules == 2 ? 1 : 2;
    // The minimum is at most 2, so the narrowing cast loses nothing however large first is.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, first));
}

std::vector<std::vector<std::uint8_t>> make_reservoir_frames(std::span<const std::uint8_t> header,
                                                             std::span<const std::uint8_t> reservoir,
                                                             std::uint32_t silent) {
    std::vector<std::vector<std::uint8_t>> made(silent,
                                                silent_frame_of(header, lowest_bitrate_index, 0, {}));
    const auto needed = static_cast<std::uint32_t>(reservoir.size());
    if (needed == 0) return made;
    if (const std::int32_t index = lowest_holding(header, needed); index != 0) {
        made.push_back(silent_frame_of(header, index, 0, reservoir));
        return made;
    }
    // no area within what ffmpeg keeps holds it all: the second frame's area
    // takes the last bytes, and it points back at the rest in the first one
    std::int32_t second = highest_bitrate_index;
    // Finds the largest area within the limit, which leaves the least for the first frame. With
    // areas of 486 and 590 bytes at neighbouring bitrates, 500 bytes fit neither rule above:
    // second stops at 486 and carried is 14.
    while (second > lowest_bitrate_index && main_data_size_at(header, second) > reservoir_keep_max)
        --second;
    const std::uint32_t carried = needed - std::min(needed, main_data_size_at(header, second));
    // The split keeps the bytes contiguous for the decoder: the first carried bytes end the first
    // frame, and the second frame's main_data_begin of carried bytes spans exactly them.
    made.push_back(silent_frame_of(header, lowest_holding(header, carried), 0, reservoir.first(carried)));
    made.push_back(silent_frame_of(header, second, static_cast<std::uint16_t>(carried),
                                   reservoir.subspan(carried)));
    return made;
}

std::uint32_t lead_frames(const Layer3Frame& kind, std::uint64_t first, std::uint64_t n,
                          std::uint32_t least, std::uint64_t play_offset, std::uint32_t phase) {
    // One granule gives 18 slots, so with phase 4 lead must be odd or even as first is; two give
    // 36, a multiple of 4, and each lead passes. Multiplying first by phase - 1 stands for minus
    // first without going below zero: first 3 and lead 1 give (1 + 9) * 18 = 180, which is 0
    // modulo 4. phase must not be 0.
    const std::uint64_t slots = 18 * static_cast<std::uint64_t>(kind.granules);
    for (std::uint32_t lead = least;; ++lead) {
        // lead - first, modulo phase, as an unsigned count
        const std::uint64_t shift = (lead + first * (phase - 1)) * slots % phase;
        if (shift != 0) continue;
        if (std::uint64_t{lead} * kind.samples + play_offset < decoder_delay) continue;
        if (lead + n < 2) continue;
        return lead;
    }
}

SampleSpan played_samples(std::uint64_t frames, std::uint32_t samples_per_frame,
                          std::uint32_t delay, std::uint32_t padding) {
    const std::uint64_t begin = std::uint64_t{delay} + decoder_delay;
    const std::uint64_t total = frames * samples_per_frame + decoder_delay;
    // Both bounds guard unsigned arithmetic: padding beyond the total ends at 0, and an end before
    // begin becomes an empty span at begin. Ten frames of 1152 with delay 576 and padding 1000
    // play from 1105 to 12049 - 1000 = 11049.
    return {begin, std::max(begin, total - std::min<std::uint64_t>(total, padding))};
}

LameTrim cut_trim(std::uint64_t first, std::uint64_t n, std::uint32_t samples_per_frame,
                  std::uint32_t lead, SampleSpan play) {
    // Inverts played_samples for the cut. For S 1152, first 10, n 2, lead 1 and play 12000 to
    // 13000, start is 11520 and end 13824, so delay is 1152 + 12000 - 11520 - 529 = 1103 and
    // padding 824 + 529 = 1353. Played back, that is 1632 to 2632, the same 1000 samples.
    const std::uint64_t start = first * samples_per_frame;
    const std::uint64_t end = (first + n) * samples_per_frame;
    LameTrim trim;
    trim.delay = static_cast<std::uint32_t>(std::uint64_t{lead} * samples_per_frame + play.begin -
                                            start - decoder_delay);
    trim.padding = static_cast<std::uint32_t>(end - play.end + decoder_delay);
    return trim;
}

FillFrames fill_frames(const Layer3Frame& kind, std::uint32_t lead, std::uint64_t n,
                       const LameTrim& trim, bool plays_nothing, std::uint32_t phase) {
    FillFrames fill;
    const std::uint64_t has = lead + n;
    if (has >= probe_frames) return fill;
    const std::uint64_t need = probe_frames - has;
    const std::uint64_t samples = kind.samples;
    // Each frame behind costs kind.samples of padding. With padding 1353 and 1152 samples, two
    // frames reach 3657 and a third would pass 4095, so back stops at 2 and the front loop gets
    // what is still needed.
    while (!plays_nothing && fill.back < need &&
           trim.padding + (std::uint64_t{fill.back} + 1) * samples <= lame_trim_max)
        ++fill.back;
    // in front only where one frame more keeps the synthesis phase
    const std::uint64_t slots = 18 * static_cast<std::uint64_t>(kind.granules);
    if (slots % phase != 0 && !plays_nothing) return fill;
    while (fill.front + fill.back < need &&
           trim.delay + (std::uint64_t{fill.front} + 1) * samples <= lame_trim_max)
        ++fill.front;
    return fill;
}

std::array<std::uint8_t, 3> lame_trim_bytes(const LameTrim& trim) {
    // Clamped first, since a padding above 12 bits would spill into the delay's low nibble. Delay
    // 1103 (0x44F) and padding 1353 (0x549) become 0x44, 0xF5, 0x49.
    const std::uint32_t delay = std::min(trim.delay, lame_trim_max);
    const std::uint32_t padding = std::min(trim.padding, lame_trim_max);
    return {static_cast<std::uint8_t>(delay >> 4),
            static_cast<std::uint8_t>((delay & 0xFu) << 4 | padding >> 8),
            static_cast<std::uint8_t>(padding)};
}

}  // namespace velmo
