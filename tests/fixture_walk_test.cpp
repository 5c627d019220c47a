// Walks streams frame by frame with the stream code alone (syncword, header,
// crc_check word, body walk, search behind the walk): every committed Layer II
// stream, whose frame offsets are compared with those ffprobe reported when
// the stream was made, and generated Layer I streams, whose frames and audio
// data ends the generator knows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/input.h"
#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"
#include "tests/layer1_generator.h"
#include "tests/memory_reader.h"
#include "tests/stream_files.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint32_t> read_offsets(const fs::path& path) {
    std::ifstream in(path);
    return {std::istream_iterator<std::uint32_t>(in), std::istream_iterator<std::uint32_t>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Walk {
    std::vector<std::uint32_t> offsets;     // of each syncword found
    std::vector<std::uint64_t> walk_ends;  // bit position behind each frame's walk
};

Walk walk_frames(BitReader& reader) {
    FrameHeader header{};
    FrameParams params{};
    params.header = &header;
    SampleArea samples{};
    BodyScratch scratch{};
    scratch.sample = &samples;
    Walk walk;
    while (find_sync(reader)) {
        walk.offsets.push_back(reader.bytes_consumed - 2);
        decode_frame_header(reader, params);
        std::int32_t crc = 0;
        if (header.error_protection) read_crc_word(reader, crc);
        if (header.layer == 1) walk_layer1_body(reader, params, scratch);
        if (header.layer == 2) walk_layer2_body(reader, params, scratch);
        if (reader.end_of_stream) break;
        walk.walk_ends.push_back(test::bit_position(reader));
    }
    return walk;
}

std::vector<std::uint32_t> walk_offsets(const fs::path& path) {
    BitReader reader;
    bit_reader_open(reader, path.string().c_str(), 32768);
    const Walk walk = walk_frames(reader);
    bit_reader_close(reader);
    return walk.offsets;
}

TEST(FixtureWalkTest, FindsTheFramesFfprobeFinds) {
    const std::vector<fs::path> fixtures = test::streams_in(VELMO_TEST_DATA, {".mp2"});
    ASSERT_GE(fixtures.size(), 18u);
    for (const fs::path& path : fixtures) {
        if (path.filename() == "l2_stereo_44k_192_energy.mp2") continue;  // below
        SCOPED_TRACE(path.filename().string());
        const std::vector<std::uint32_t> expected = read_offsets(path.string() + ".offsets");
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(walk_offsets(path), expected);
    }
}

// twolame's --energy bytes end a frame in 0xFF where the right channel peaks
// at full scale; with the next frame's syncword behind it, that byte opens a
// syncword pattern one byte early. A search behind the walk takes it: such a
// frame is found at its offset minus 1, each time on a frame's last byte.
// The scan's rule of the declared frame end is what puts these frames back.
TEST(FixtureWalkTest, EnergyBytesMoveTheSearchOneByteEarly) {
    const fs::path path = fs::path(VELMO_TEST_DATA) / "l2_stereo_44k_192_energy.mp2";
    const std::vector<std::uint32_t> expected = read_offsets(path.string() + ".offsets");
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    const std::vector<std::uint32_t> found = walk_offsets(path);
    ASSERT_EQ(found.size(), expected.size());
    int early = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        if (found[i] == expected[i]) continue;
        ASSERT_EQ(found[i] + 1, expected[i]);
        EXPECT_EQ(bytes[found[i]], 0xFF);
        ++early;
    }
    EXPECT_EQ(early, 21);
}

TEST(FixtureWalkTest, LayerOneWalkStopsBehindTheLastSample) {
    using test::Layer1FrameSpec;
    struct Case {
        const char* name;
        int id, bitrate_index, sampling_frequency, mode, mode_extension;
        bool crc;
    };
    const Case cases[] = {
        {"Mono44k", 1, 6, 0, 3, 0, false},
        {"Stereo48k", 1, 10, 1, 0, 0, false},
        {"DualProtected32k", 1, 14, 2, 2, 0, true},
        {"JointExt0", 1, 8, 0, 1, 0, false},
        {"JointExt1Protected", 1, 8, 0, 1, 1, true},
        {"JointExt2", 1, 12, 0, 1, 2, false},
        {"JointExt3", 1, 3, 1, 1, 3, false},
        {"HalfRateMono22k", 0, 6, 0, 3, 0, false},
        {"HalfRateStereoProtected16k", 0, 14, 2, 0, 0, true},
        {"HalfRateJointExt2At24k", 0, 12, 1, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Layer1FrameSpec> specs;
        for (std::uint32_t i = 0; i < 12; ++i) {
            Layer1FrameSpec spec;
            spec.id = c.id;
            spec.bitrate_index = c.bitrate_index;
            spec.sampling_frequency = c.sampling_frequency;
            spec.mode = c.mode;
            spec.mode_extension = c.mode_extension;
            spec.crc = c.crc;
            spec.sample_seed = i + 1;
            test::fill_layer1_allocation(spec, 100 + i);
            specs.push_back(spec);
        }
        const test::Layer1Stream stream = test::make_layer1_stream(specs);
        test::MemoryReader m(stream.bytes);
        const Walk walk = walk_frames(m.reader);
        ASSERT_EQ(walk.offsets.size(), stream.frames.size());
        for (std::size_t i = 0; i < stream.frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(walk.offsets[i], stream.frames[i].offset);
            EXPECT_EQ(walk.walk_ends[i], stream.frames[i].audio_end_bit);
        }
    }
}

}  // namespace
}  // namespace velmo
