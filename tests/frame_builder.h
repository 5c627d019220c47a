#pragma once

// Test-only: writes a frame header from its fields.

#include <cstdint>
#include <vector>

#include "tests/bit_writer.h"

namespace velmo::test {

struct HeaderFields {
    int sync = 0xFFF;  // 0xFFE: MPEG-2.5's eleven ones and a zero
    int id = 1;
    int layer_field = 2;  // 3: Layer I, 2: Layer II, 1: Layer III, 0: reserved
    int protection_bit = 1;
    int bitrate_index = 0;
    int sampling_frequency = 0;
    int padding_bit = 0;
    int mode = 0;
    int mode_extension = 0;
};

inline void put_header(BitWriter& w, const HeaderFields& f) {
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    w.put(u(f.sync), 12);
    w.put(u(f.id), 1);
    w.put(u(f.layer_field), 2);
    w.put(u(f.protection_bit), 1);
    w.put(u(f.bitrate_index), 4);
    w.put(u(f.sampling_frequency), 2);
    w.put(u(f.padding_bit), 1);
    w.put(0, 1);  // private_bit
    w.put(u(f.mode), 2);
    w.put(u(f.mode_extension), 2);
    w.put(0, 4);  // copyright, original, emphasis
}

inline std::vector<std::uint8_t> header_bytes(const HeaderFields& f) {
    BitWriter w;
    put_header(w, f);
    return w.bytes();
}

}  // namespace velmo::test
