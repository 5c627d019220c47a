#pragma once

// Test-only: writes valid Layer I frames and streams, MPEG-1 (id 1) or MPEG-2
// half-rate (id 0), for which no encoder is at hand. A half-rate frame has the
// same syntax; only its header's bitrates and sampling rates differ. A frame is
// laid out as the standard has it:
//
//   header (32 bits)
//   crc_check (16 bits, when protected): CRC-16, polynomial 0x8005, initial
//       0xFFFF, over the last 16 header bits and the allocation fields
//   allocation, 4 bits: per channel below the joint-stereo bound, one shared
//       field at and above it (the bound is 32 outside joint stereo)
//   scalefactor, 6 bits: per channel and subband with allocation not 0
//   12 sample sets: allocation + 1 bits per sample, per channel below the
//       bound, one shared sample at and above it
//   ancillary bytes up to the declared length, (12000 * kbps / Hz +
//       padding_bit) * 4 bytes
//
// Seeded sample codewords never have all bits set (forbidden in Layer I).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmo::test {

// [set 0..11][channel][subband]
using Layer1Samples = std::array<std::array<std::array<std::uint16_t, 32>, 2>, 12>;

struct Layer1FrameSpec {
    // Header fields, as the stream holds them.
    int id = 1;                  // 1: MPEG-1, 0: MPEG-2 half-rate
    int bitrate_index = 14;      // 1..14: 32..448 kbps (half-rate: 32..256)
    int sampling_frequency = 0;  // 0: 44.1 kHz, 1: 48 kHz, 2: 32 kHz (half-rate: 22.05, 24, 16)
    int padding_bit = 0;
    int private_bit = 0;
    int mode = 0;            // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int mode_extension = 0;  // joint stereo: bound 4, 8, 12, 16
    int copyright = 0;
    int original = 1;
    int emphasis = 0;
    bool crc = false;  // protection_bit 0 and a crc_check word

    // [channel][subband], values 0..15 (15 is forbidden in Layer I, but
    // written if asked for). At and above the bound only channel 0's entry is
    // written and counts for both channels; with one channel, channel 1 is
    // ignored.
    std::array<std::array<std::uint8_t, 32>, 2> allocation{};
    std::array<std::array<std::uint8_t, 32>, 2> scalefactor{};  // 0..62 for a decoder
    // Codewords, written as given (their low allocation + 1 bits); without
    // them, a pattern from sample_seed.
    std::optional<Layer1Samples> samples;
    std::uint32_t sample_seed = 1;
    std::uint8_t ancillary_byte = 0;  // fills the frame behind the audio data
};

struct Layer1Frame {
    std::vector<std::uint8_t> bytes;  // the whole frame, its declared length
    std::uint32_t header_bits = 0;    // 32, or 48 with the crc_check word
    std::uint32_t audio_bits = 0;     // allocations, scalefactors and samples
    std::uint16_t crc = 0;            // the crc_check word written, if any
};

struct Layer1FrameInfo {
    std::uint32_t offset = 0;  // of the syncword in the stream
    std::uint32_t length = 0;  // declared, in bytes
    std::uint32_t header_bits = 0;
    std::uint32_t audio_bits = 0;
    // Stream bit position right behind the last sample:
    // offset * 8 + header_bits + audio_bits.
    std::uint64_t audio_end_bit = 0;
};

struct Layer1Stream {
    std::vector<std::uint8_t> bytes;
    std::vector<Layer1FrameInfo> frames;
};

enum class Layer1Padding {
    as_given,    // every frame takes the padding_bit it was given
    as_encoder,  // padding_bit set where the running byte count falls behind the bitrate
};

// First subband with one shared allocation: 4, 8, 12, 16 in joint stereo by
// mode_extension, else 32.
int layer1_bound(const Layer1FrameSpec& spec);
int layer1_channels(const Layer1FrameSpec& spec);

// The bitrate and sampling rate the header fields stand for.
std::uint32_t layer1_kbps(const Layer1FrameSpec& spec);
std::uint32_t layer1_hz(const Layer1FrameSpec& spec);

// The declared frame length in bytes.
std::uint32_t layer1_frame_length(const Layer1FrameSpec& spec);

// Bits of the audio data: 4 x allocation fields + 6 x scalefactors + 12 x
// the width of one sample set.
std::uint32_t layer1_audio_bits(const Layer1FrameSpec& spec);

// The crc_check word of a protected frame with these header fields and
// allocations.
std::uint16_t layer1_crc(const Layer1FrameSpec& spec);

// Sets the allocations to a seeded pattern of values 1..14 over every field,
// leaving 0 wherever a value would overflow the frame; scalefactors get a
// seeded pattern of 0..62.
void fill_layer1_allocation(Layer1FrameSpec& spec, std::uint32_t seed);

// Writes one frame; throws std::invalid_argument when the audio data does not
// fit into the declared length or a header field is out of range.
Layer1Frame make_layer1_frame(const Layer1FrameSpec& spec);

// frame_count frames from spec, frame i with sample_seed + i.
Layer1Stream make_layer1_stream(const Layer1FrameSpec& spec, int frame_count,
                                Layer1Padding padding = Layer1Padding::as_given);

// One frame per spec, in order.
Layer1Stream make_layer1_stream(const std::vector<Layer1FrameSpec>& specs);

}  // namespace velmo::test
