// Walks every committed Layer II stream frame by frame with the stream code
// alone (syncword, header, crc_check word, body walk, search behind the walk)
// and compares the frame offsets with those ffprobe reported when the stream
// was made.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"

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

// The offset of every frame that the search behind each walk finds.
std::vector<std::uint32_t> walk_offsets(const fs::path& path) {
    BitReader reader;
    bit_reader_open(reader, path.c_str(), 32768);
    FrameHeader header{};
    FrameParams params{};
    params.header = &header;
    SampleArea samples{};
    BodyScratch scratch{};
    scratch.sample = &samples;
    std::vector<std::uint32_t> offsets;
    while (find_sync(reader)) {
        offsets.push_back(reader.bytes_consumed - 2);
        decode_frame_header(reader, params);
        std::int32_t crc = 0;
        if (header.error_protection) read_crc_word(reader, crc);
        if (header.layer == 1) walk_layer1_body(reader, params, scratch);
        if (header.layer == 2) walk_layer2_body(reader, params, scratch);
        if (reader.end_of_stream) break;
    }
    bit_reader_close(reader);
    return offsets;
}

std::vector<fs::path> layer2_fixtures() {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(VELMO_TEST_DATA)) {
        if (entry.path().extension() == ".mp2") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(FixtureWalkTest, FindsTheFramesFfprobeFinds) {
    const std::vector<fs::path> fixtures = layer2_fixtures();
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

}  // namespace
}  // namespace velmo
