#pragma once

// A RIFF/WAVE file: "RIFF", a size, "WAVE", then chunks of a four-byte id, a
// little-endian four-byte size and that many bytes (and a pad byte behind an
// odd size). The "fmt " chunk begins with the format tag; the "data" chunk
// holds the samples, or with the tags of MPEG audio (0x0050, as broadcast
// WAV files hold MP2, and 0x0055, MP3) the frames of a stream.

#include <cstdint>

namespace velmo {

inline constexpr std::uint16_t wave_format_mpeg = 0x0050;
inline constexpr std::uint16_t wave_format_mpeg_layer3 = 0x0055;

struct RiffWave {
    bool is_wave = false;          // the file begins with "RIFF" and "WAVE"
    bool has_format = false;       // a "fmt " chunk was found in front of the data
    std::uint16_t format_tag = 0;  // of the "fmt " chunk
    bool has_data = false;         // a "data" chunk was found
    std::uint32_t data_offset = 0;  // of the data chunk's first byte
};

// Reads the chunk headers of the file open at descriptor (with pread: its
// position does not move) up to the data chunk. A file that does not begin
// like a WAVE file, or cannot be read, is none.
RiffWave probe_riff_wave(int descriptor);

// Whether the format tag says that the data chunk holds MPEG audio frames.
inline bool holds_mpeg_audio(const RiffWave& wave) {
    return wave.has_format && wave.has_data &&
           (wave.format_tag == wave_format_mpeg || wave.format_tag == wave_format_mpeg_layer3);
}

}  // namespace velmo
