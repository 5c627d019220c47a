// The Layer III levels at a threshold take shortcuts: a granule's values are
// read only until its sum reaches the threshold, a frame's first granule
// between two loud ones is not read, the side channel of middle/side stereo
// only until the two together are loud. Under the silence rule (a block as
// loud as the louder of itself and the granule before, from the range's
// first frame on), every block of every committed Layer III stream lies on
// the same side of the threshold as the levels in full put it, and a block
// below it has the same level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "stream/layer3_levels.h"
#include "tests/stream_files.h"
#include "tests/stream_levels.h"

namespace velmo::test {
namespace {

// The levels in full of the stream's frames, one FrameLevels a frame.
std::vector<FrameLevels> frame_levels_in_full(const std::vector<std::uint8_t>& bytes) {
    const auto state = std::make_unique<Layer3LevelState>();
    layer3_levels_begin(*state, std::numeric_limits<float>::infinity());
    std::vector<FrameLevels> frames;
    walk_whole_frames(bytes, [&](const FrameParams& params, std::span<const std::uint8_t>,
                                 std::span<const std::uint8_t> body) {
        if (params.header->layer != 3) return false;
        frames.push_back(layer3_main_data_levels(body, params, *state));
        return true;
    });
    return frames;
}

// Where a range may start: the first frame, and a few frames whose first
// granule is quiet behind a loud one, with a loud second granule (the
// frame before the range does not count there).
std::vector<std::size_t> range_starts(const std::vector<FrameLevels>& frames, float threshold) {
    std::vector<std::size_t> starts{0};
    for (std::size_t f = 1; f < frames.size() && starts.size() < 4; ++f) {
        const FrameLevels& before = frames[f - 1];
        if (frames[f].blocks == 2 && before.blocks > 0 && frames[f].peak[0] < threshold &&
            !(frames[f].peak[1] < threshold) &&
            !(before.peak[static_cast<std::size_t>(before.blocks - 1)] < threshold))
            starts.push_back(f);
    }
    return starts;
}

struct BlockPair {
    float full = 0.0f;
    float at_threshold = 0.0f;
};

// The blocks of the stream's frames from frame first_logged on, under the
// silence rule, by the levels in full and by those at threshold.
std::vector<BlockPair> blocks_both_ways(const std::vector<std::uint8_t>& bytes, float threshold,
                                        std::size_t first_logged) {
    const auto full = std::make_unique<Layer3LevelState>();
    const auto at = std::make_unique<Layer3LevelState>();
    layer3_levels_begin(*full, std::numeric_limits<float>::infinity());
    layer3_levels_begin(*at, threshold);
    std::vector<BlockPair> blocks;
    BlockPair before{};
    std::size_t frame = 0;
    walk_whole_frames(bytes, [&](const FrameParams& params, std::span<const std::uint8_t>,
                                 std::span<const std::uint8_t> body) {
        if (params.header->layer != 3) return false;
        at->before_taken = frame > first_logged;
        const FrameLevels f = layer3_main_data_levels(body, params, *full);
        const FrameLevels t = layer3_main_data_levels(body, params, *at);
        if (frame >= first_logged) {
            for (std::size_t b = 0; b < static_cast<std::size_t>(f.blocks); ++b) {
                blocks.push_back({std::max(f.peak[b], before.full), std::max(t.peak[b], before.at_threshold)});
                before = {f.peak[b], t.peak[b]};
            }
        }
        ++frame;
        return true;
    });
    return blocks;
}

std::vector<std::filesystem::path> layer3_streams() {
    std::vector<std::filesystem::path> paths = streams_in(VELMO_TEST_DATA, {".mp3"});
    const std::vector<std::filesystem::path> silence = streams_in(VELMO_TEST_DATA "/silence", {".mp3"});
    paths.insert(paths.end(), silence.begin(), silence.end());
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(Layer3LevelsAtAThreshold, PutEveryBlockWhereTheLevelsInFullDo) {
    const std::vector<std::filesystem::path> streams = layer3_streams();
    ASSERT_GE(streams.size(), 20u);
    std::size_t below = 0;
    for (const std::filesystem::path& path : streams) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        for (const double dbfs : {-70.0, -60.0, -50.0, -40.0, -30.0}) {
            const auto threshold = static_cast<float>(std::pow(10.0, dbfs / 20.0));
            for (const std::size_t first_logged : range_starts(frame_levels_in_full(bytes), threshold)) {
                const std::vector<BlockPair> blocks = blocks_both_ways(bytes, threshold, first_logged);
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    const bool quiet = blocks[i].full < threshold;
                    ASSERT_EQ(blocks[i].at_threshold < threshold, quiet)
                        << path << ' ' << dbfs << " from " << first_logged << " block " << i;
                    if (!quiet) continue;
                    ++below;
                    ASSERT_EQ(blocks[i].at_threshold, blocks[i].full)
                        << path << ' ' << dbfs << " from " << first_logged << " block " << i;
                }
            }
        }
    }
    EXPECT_GT(below, 1000u);  // the quiet blocks the streams hold
}

}  // namespace
}  // namespace velmo::test
