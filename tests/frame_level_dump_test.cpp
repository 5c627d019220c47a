// Not a test: with VELMO_LEVEL_DUMP set to a folder, writes the block levels
// of every silence fixture there (start sample, length, level), for a
// comparison with the decoded audio.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/stream_levels.h"

namespace velmo::test {
namespace {

TEST(FrameLevelDump, WritesTheLevelsOfEveryFixture) {
    const char* folder = std::getenv("VELMO_LEVEL_DUMP");
    if (folder == nullptr) GTEST_SKIP() << "VELMO_LEVEL_DUMP is not set";
    for (const auto& entry : std::filesystem::directory_iterator(VELMO_TEST_DATA "/silence")) {
        const auto ext = entry.path().extension();
        if (ext != ".mp2" && ext != ".mp3") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        const StreamLevels levels = stream_levels(bytes);
        std::ofstream out(std::filesystem::path(folder) / (entry.path().filename().string() + ".levels"));
        out << levels.rate << "\n";
        for (const LevelBlock& b : levels.blocks)
            out << b.start << ' ' << b.length << ' ' << b.level << '\n';
    }
}

}  // namespace
}  // namespace velmo::test
