// Two cuts that meet at a time T hold every frame between them: the cut
// -esT (the frames that end at or before T) and the cut -ssT (from the
// frame playing at T) joined are the whole input, byte for byte, on exact
// frame boundaries and between them, at every layer and version.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/layer1_generator.h"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;

// A time as the command line writes it and as the fraction it names.
struct Time {
    const char* text;
    std::uint64_t numerator;
    std::uint64_t denominator;
};

struct Input {
    Bytes bytes;
    std::vector<std::uint32_t> offsets;  // of every frame
};

// A committed stream without tags, its frames repeated.
Input repeated(const Fixture& fixture, int times) {
    const Bytes once = fixture.bytes();
    const std::vector<std::uint32_t> offsets = fixture.offsets();
    Input input;
    for (int i = 0; i < times; ++i) {
        const auto base = static_cast<std::uint32_t>(input.bytes.size());
        input.bytes.insert(input.bytes.end(), once.begin(), once.end());
        for (const std::uint32_t offset : offsets)
            input.offsets.push_back(base + offset);
    }
    return input;
}

Input layer1(int id, int sampling_frequency, int frames) {
    Layer1FrameSpec spec;
    spec.id = id;
    spec.bitrate_index = 1;
    spec.sampling_frequency = sampling_frequency;
    spec.mode = 3;
    fill_layer1_allocation(spec, 7);
    const Layer1Stream stream = make_layer1_stream(spec, frames, Layer1Padding::as_encoder);
    Input input{stream.bytes, {}};
    for (const Layer1FrameInfo& frame : stream.frames)
        input.offsets.push_back(frame.offset);
    return input;
}

struct TilingCase {
    const char* name;
    std::function<Input()> make;
    std::uint64_t samples_per_frame;  // every frame's, at rate
    std::uint64_t rate;
    std::vector<Time> times;  // exact frame boundaries and times between them
};

void PrintTo(const TilingCase& c, std::ostream* os) {
    *os << c.name;
}

const Fixture l2_24k{"l2_stereo_24k_96.mp2", "", 0.048};
const Fixture l3_24k{"l3_stereo_24k_160.mp3", "", 0.024};
const Fixture l3_8k{"l3_stereo_8k_64.mp3", "", 0.072};
const Fixture l3_11k{"l3_stereo_11k_32.mp3", "", 576 / 11025.0};

// clang-format off
const std::vector<TilingCase> tiling_cases = {
    // 48 kHz: 3 s and 165 s end frames 125 and 6875 exactly
    {"LayerII48k", [] { return repeated(joint48, 170); }, 1152, 48000,
     {{"3", 3, 1}, {"165", 165, 1}, {"2:45", 165, 1}, {"0.072", 72, 1000}, {"2.5", 5, 2},
      {"164.99", 16499, 100}, {"165.001", 165001, 1000}}},
    // 44.1 kHz: 32 s is 1225 frames, 1.28 s 49
    {"LayerII44k", [] { return repeated(sample, 6); }, 1152, 44100,
     {{"32", 32, 1}, {"1.28", 128, 100}, {"0.5", 1, 2}, {"31.99", 3199, 100}}},
    {"LayerIIHalfRate24k", [] { return repeated(l2_24k, 30); }, 1152, 24000,
     {{"2.4", 24, 10}, {"6", 6, 1}, {"2.5", 5, 2}}},
    {"LayerIIIMpeg1At44k", [] { return repeated(lame_stereo, 8); }, 1152, 44100,
     {{"1.28", 128, 100}, {"0.7", 7, 10}}},
    {"LayerIIIMpeg1At48k", [] { return repeated(lame_mono48, 10); }, 1152, 48000,
     {{"3", 3, 1}, {"2.5", 5, 2}}},
    {"LayerIIIHalfRate24k", [] { return repeated(l3_24k, 10); }, 576, 24000,
     {{"3", 3, 1}, {"0.3", 3, 10}, {"2.5", 5, 2}, {"2.51", 251, 100}}},
    {"LayerIIIMpeg25At8k", [] { return repeated(l3_8k, 20); }, 576, 8000,
     {{"3.6", 36, 10}, {"0.072", 72, 1000}, {"3", 3, 1}}},
    {"LayerIIIMpeg25At11k", [] { return repeated(l3_11k, 20); }, 576, 11025,
     {{"1.044897959183673469", 11520, 11025}, {"2", 2, 1}}},
    // Layer I: 384 samples, 8 ms at 48 kHz; 165 s is frame 20625's start
    {"LayerIMpeg1At48k", [] { return layer1(1, 1, 20700); }, 384, 48000,
     {{"3", 3, 1}, {"165", 165, 1}, {"0.1", 1, 10}, {"0.0125", 125, 10000}}},
    {"LayerIMpeg1At44k", [] { return layer1(1, 0, 3800); }, 384, 44100,
     {{"32", 32, 1}, {"0.5", 1, 2}}},
    {"LayerIHalfRate24k", [] { return layer1(0, 1, 400); }, 384, 24000,
     {{"6", 6, 1}, {"0.016", 16, 1000}, {"3", 3, 1}}},
};
// clang-format on

class AdjacentCuts : public EndToEndTest, public ::testing::WithParamInterface<TilingCase> {};

TEST_P(AdjacentCuts, MeetWithoutLosingOrDoublingAFrame) {
    const TilingCase& c = GetParam();
    const Input input = c.make();
    write_file(dir_ / "in.mpa", input.bytes);
    for (const Time& t : c.times) {
        SCOPED_TRACE(t.text);
        const std::string time = t.text;
        const Outcome before = run({"in.mpa", "before.mpa", "-x", "-es" + time}, "in.mpa");
        const Outcome after = run({"in.mpa", "after.mpa", "-x", "-ss" + time}, "in.mpa");
        ASSERT_EQ(before.status, 0) << before.out;
        ASSERT_EQ(after.status, 0) << after.out;
        Bytes joined = read_file(dir_ / "before.mpa");
        const std::size_t split_at = joined.size();
        const Bytes rest = read_file(dir_ / "after.mpa");
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_TRUE(joined == input.bytes);
        // the frames that end at or before T: floor(T * rate / samples)
        if (t.denominator != 0) {
            const std::uint64_t frames =
                t.numerator * c.rate / (t.denominator * c.samples_per_frame);
            ASSERT_LT(frames, input.offsets.size());
            EXPECT_EQ(split_at, input.offsets[frames]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, AdjacentCuts, ::testing::ValuesIn(tiling_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmo::test
