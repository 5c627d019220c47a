#include "tests/layer1_generator.h"

#include <stdexcept>
#include <string>

#include "tests/bit_writer.h"

namespace velmo::test {
namespace {

// Layer I bitrates by bitrate_index, and sampling rates by
// sampling_frequency, of MPEG-1 and of half-rate frames; index 0 (free format)
// is not written here.
constexpr std::array<std::uint32_t, 15> mpeg1_kbps{0,   32,  64,  96,  128, 160, 192, 224,
                                                   256, 288, 320, 352, 384, 416, 448};
constexpr std::array<std::uint32_t, 15> half_rate_kbps{0,   32,  48,  56,  64,  80,  96, 112,
                                                       128, 144, 160, 176, 192, 224, 256};
constexpr std::array<std::uint32_t, 3> mpeg1_hz{44100, 48000, 32000};
constexpr std::array<std::uint32_t, 3> half_rate_hz{22050, 24000, 16000};

// A linear congruential pattern: the same seed gives the same values on every
// platform.
struct Pattern {
    std::uint32_t state;
    std::uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits: in such a generator they repeat with short periods (the lowest
        // just alternates), which would show once callers reduce the value with %.
        return state >> 8;
    }
};

// CRC-16 of the standard, most significant bit first.
struct Crc16 {
    std::uint16_t value = 0xFFFF;
    void put(std::uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            // Compares the register's top bit with the incoming bit, so it must run before the
            // shift discards that top bit.
            const bool feedback = (((value >> 15) ^ (bits >> i)) & 1u) != 0;
            value = static_cast<std::uint16_t>(value << 1);
            if (feedback) value ^= 0x8005;
        }
    }
};

void check_range(int value, int low, int high, const char* name) {
    if (value < low || value > high) {
        throw std::invalid_argument(std::string("layer1 generator: ") + name +
                                    " out of range: " + std::to_string(value));
    }
}

// Keeps the table lookups in bounds and stops a field from spilling into its neighbours in
// header_word, which masks nothing: mode 4, shifted by 6, would set the private_bit position.
void check_header(const Layer1FrameSpec& spec) {
    check_range(spec.id, 0, 1, "id");
    check_range(spec.bitrate_index, 1, 14, "bitrate_index");
    check_range(spec.sampling_frequency, 0, 2, "sampling_frequency");
    check_range(spec.padding_bit, 0, 1, "padding_bit");
    check_range(spec.private_bit, 0, 1, "private_bit");
    check_range(spec.mode, 0, 3, "mode");
    check_range(spec.mode_extension, 0, 3, "mode_extension");
    check_range(spec.copyright, 0, 1, "copyright");
    check_range(spec.original, 0, 1, "original");
    check_range(spec.emphasis, 0, 3, "emphasis");
}

std::uint32_t u(int value) {
    return static_cast<std::uint32_t>(value);
}
std::size_t at(int index) {
    return static_cast<std::size_t>(index);
}

std::uint32_t header_word(const Layer1FrameSpec& spec) {
    return 0xFFFu << 20 | u(spec.id) << 19 | 3u << 17 | u(spec.crc ? 0 : 1) << 16 |
           u(spec.bitrate_index) << 12 | u(spec.sampling_frequency) << 10 |
           u(spec.padding_bit) << 9 | u(spec.private_bit) << 8 | u(spec.mode) << 6 |
           u(spec.mode_extension) << 4 | u(spec.copyright) << 3 | u(spec.original) << 2 |
           u(spec.emphasis);
}

std::uint32_t header_bits(const Layer1FrameSpec& spec) {
    return spec.crc ? 48 : 32;
}

// The allocation that counts for (ch, sb): channel 0's at and above the bound.
std::uint32_t allocation_of(const Layer1FrameSpec& spec, int ch, int sb) {
    // With one channel the bound is 32, so source stays ch, which is then 0.
    const int source = sb < layer1_bound(spec) ? ch : 0;
    return spec.allocation[at(source)][at(sb)];
}

// Calls field(ch, sb) for every allocation field, in stream order: both
// channels below the bound, channel 0 alone at and above it.
template <typename Field>
void for_each_allocation_field(const Layer1FrameSpec& spec, Field field) {
    const int channels = layer1_channels(spec);
    const int bound = layer1_bound(spec);
    // Subband outside, channel inside, so the two channels interleave. Joint stereo with bound 4
    // visits 4 * 2 + 28 = 36 fields, or 144 allocation bits.
    for (int sb = 0; sb < 32; ++sb) {
        const int fields = sb < bound ? channels : 1;
        for (int ch = 0; ch < fields; ++ch)
            field(ch, sb);
    }
}

void put_allocations(BitWriter& w, const Layer1FrameSpec& spec) {
    for_each_allocation_field(spec,
                              [&](int ch, int sb) { w.put(spec.allocation[at(ch)][at(sb)], 4); });
}

void put_scalefactors(BitWriter& w, const Layer1FrameSpec& spec) {
    for (int sb = 0; sb < 32; ++sb) {
        // Loops over the real channel count even above the bound: a shared allocation still
        // carries a separate scalefactor for each channel.
        for (int ch = 0; ch < layer1_channels(spec); ++ch) {
            if (allocation_of(spec, ch, sb) != 0) w.put(spec.scalefactor[at(ch)][at(sb)], 6);
        }
    }
}

void put_sample_sets(BitWriter& w, const Layer1FrameSpec& spec) {
    // Created once per frame, outside the set loop, so the 12 sets continue one sequence instead
    // of repeating it.
    Pattern pattern{spec.sample_seed};
    for (int set = 0; set < 12; ++set) {
        // Sample fields follow the allocation fields one for one.
        for_each_allocation_field(spec, [&](int ch, int sb) {
            const std::uint32_t a = spec.allocation[at(ch)][at(sb)];
            // Leaves before drawing from the pattern, so changing an allocation between 0 and
            // another value shifts the seeded samples after it.
            if (a == 0) return;
            const int width = static_cast<int>(a) + 1;
            // The modulus is all_ones itself, so a seeded value stops one short of it: allocation
            // 3 gives width 4 and values 0..14. Supplied samples are only masked and may have all
            // bits set.
            const std::uint32_t all_ones = (1u << width) - 1u;
            const std::uint32_t value = spec.samples
                                            ? (*spec.samples)[at(set)][at(ch)][at(sb)] & all_ones
                                            : pattern.next() % all_ones;
            w.put(value, width);
        });
    }
}

}  // namespace

int layer1_bound(const Layer1FrameSpec& spec) {
    return spec.mode == 1 ? 4 * (spec.mode_extension + 1) : 32;
}

int layer1_channels(const Layer1FrameSpec& spec) {
    return spec.mode == 3 ? 1 : 2;
}

std::uint32_t layer1_kbps(const Layer1FrameSpec& spec) {
    check_header(spec);
    return (spec.id == 1 ? mpeg1_kbps : half_rate_kbps)[at(spec.bitrate_index)];
}

std::uint32_t layer1_hz(const Layer1FrameSpec& spec) {
    check_header(spec);
    return (spec.id == 1 ? mpeg1_hz : half_rate_hz)[at(spec.sampling_frequency)];
}

std::uint32_t layer1_frame_length(const Layer1FrameSpec& spec) {
    // The division truncates to whole slots of 4 bytes: 128 kbps at 44.1 kHz gives 1536000 / 44100
    // = 34, so 136 bytes, or 140 with padding.
    const std::uint32_t slots = 12000u * layer1_kbps(spec) / layer1_hz(spec);
    return (slots + u(spec.padding_bit)) * 4;
}

std::uint32_t layer1_audio_bits(const Layer1FrameSpec& spec) {
    std::uint32_t bits = 0;
    for_each_allocation_field(spec, [&](int ch, int sb) {
        const std::uint32_t a = spec.allocation[at(ch)][at(sb)];
        // Allocation 3 at a shared subband adds 4 + 12 * 4 = 52 bits here; the loop below adds 12
        // more for its two scalefactors.
        bits += 4 + (a == 0 ? 0 : 12 * (a + 1));
    });
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < layer1_channels(spec); ++ch) {
            if (allocation_of(spec, ch, sb) != 0) bits += 6;
        }
    }
    return bits;
}

std::uint16_t layer1_crc(const Layer1FrameSpec& spec) {
    Crc16 crc;
    // Feeds only the low half of the word. The protection bit lies just above it, so the result is
    // the same whether or not spec.crc is set.
    crc.put(header_word(spec), 16);
    for_each_allocation_field(spec,
                              [&](int ch, int sb) { crc.put(spec.allocation[at(ch)][at(sb)], 4); });
    return crc.value;
}

void fill_layer1_allocation(Layer1FrameSpec& spec, std::uint32_t seed) {
    Pattern pattern{seed};
    // Also validates the header, so a bad field throws before spec is changed.
    const std::uint32_t budget = layer1_frame_length(spec) * 8 - header_bits(spec);
    spec.allocation = {};
    for_each_allocation_field(spec, [&](int ch, int sb) {
        std::uint8_t& a = spec.allocation[at(ch)][at(sb)];
        a = static_cast<std::uint8_t>(1 + pattern.next() % 14);
        // The count already includes 4 bits for every field still at 0, so dropping a value to 0
        // restores the previous total. Later, smaller values may still fit. If even the empty
        // fields exceed the budget, all stay 0 and make_layer1_frame throws.
        if (layer1_audio_bits(spec) > budget) a = 0;
    });
    for (auto& channel : spec.scalefactor) {
        for (std::uint8_t& factor : channel)
            factor = static_cast<std::uint8_t>(pattern.next() % 63);
    }
}

Layer1Frame make_layer1_frame(const Layer1FrameSpec& spec) {
    // Must come first: this call checks the header fields that header_word packs unchecked.
    const std::uint32_t length = layer1_frame_length(spec);
    Layer1Frame frame;
    frame.header_bits = header_bits(spec);

    BitWriter w;
    w.put(header_word(spec), 32);
    if (spec.crc) {
        frame.crc = layer1_crc(spec);
        w.put(frame.crc, 16);
    }
    put_allocations(w, spec);
    put_scalefactors(w, spec);
    put_sample_sets(w, spec);
    frame.audio_bits = static_cast<std::uint32_t>(w.bit_count()) - frame.header_bits;
    // Has to precede the fill loop, which merely stops at the declared length and would let an
    // overlong frame through.
    if (w.bit_count() > std::size_t{length} * 8) {
        throw std::invalid_argument("layer1 generator: " + std::to_string(frame.audio_bits) +
                                    " bits of audio data overflow a frame of " +
                                    std::to_string(length) + " bytes");
    }
    w.align();
    while (w.bytes().size() < length)
        w.put(spec.ancillary_byte, 8);
    frame.bytes = w.bytes();
    return frame;
}

Layer1Stream make_layer1_stream(const std::vector<Layer1FrameSpec>& specs) {
    Layer1Stream stream;
    for (const Layer1FrameSpec& spec : specs) {
        const Layer1Frame frame = make_layer1_frame(spec);
        Layer1FrameInfo info;
        // Taken before the frame's bytes are appended, so it points at the frame's first byte.
        info.offset = static_cast<std::uint32_t>(stream.bytes.size());
        info.length = static_cast<std::uint32_t>(frame.bytes.size());
        info.header_bits = frame.header_bits;
        info.audio_bits = frame.audio_bits;
        // Widened to 64 bits before the multiplication, since a 32-bit bit position would wrap at
        // 512 MiB.
        info.audio_end_bit = std::uint64_t{info.offset} * 8 + frame.header_bits + frame.audio_bits;
        stream.frames.push_back(info);
        stream.bytes.insert(stream.bytes.end(), frame.bytes.begin(), frame.bytes.end());
    }
    return stream;
}

Layer1Stream make_layer1_stream(const Layer1FrameSpec& spec, int frame_count,
                                Layer1Padding padding) {
    const std::uint32_t hz = layer1_hz(spec);
    // Kept as an integer remainder, so no rounding error builds up over a long stream. It is 0
    // when the slots divide evenly, as at 448 kbps and 48 kHz, and then no frame is padded.
    const std::uint32_t slot_remainder = 12000u * layer1_kbps(spec) % hz;
    std::uint32_t behind = 0;  // the slot fraction the frames so far fell short, times hz
    std::vector<Layer1FrameSpec> specs;
    for (int i = 0; i < frame_count; ++i) {
        Layer1FrameSpec frame = spec;
        frame.sample_seed = spec.sample_seed + static_cast<std::uint32_t>(i);
        if (padding == Layer1Padding::as_encoder) {
            behind += slot_remainder;
            // Replaces the padding_bit from spec. With 128 kbps at 44.1 kHz the remainder is
            // 36600: frame 0 reaches 36600 and gets none, frame 1 reaches 73200, is padded and
            // carries 29100 on. Allocations must fit the unpadded length too.
            frame.padding_bit = behind >= hz ? 1 : 0;
            if (behind >= hz) behind -= hz;
        }
        specs.push_back(frame);
    }
    return make_layer1_stream(specs);
}

}  // namespace velmo::test
