// The silences found from the bitstream's block levels against those
// ffmpeg's silencedetect finds in the decoded audio (the .silences files
// beside the fixtures): every silence ffmpeg finds is found, its start and
// end within 2 frames; none is found that ffmpeg does not find with a
// threshold 3 dB higher. Prints the agreement table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "stream/silence_tracker.h"
#include "tests/stream_levels.h"

namespace velmo::test {
namespace {

struct Span {
    double start;
    double end;  // seconds on the decoded audio's timeline
};

// The silences of the run at noise_db and shortest d recorded in a
// .silences file; a silence that runs to the end ends at end_s.
std::vector<Span> ffmpeg_silences(const std::string& path, int noise_db, double d, double end_s) {
    std::ifstream in(path);
    std::vector<Span> spans;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("run", 0) == 0) continue;
        std::istringstream fields(line);
        int noise = 0;
        double dur = 0;
        double start = 0;
        std::string end;
        fields >> noise >> dur >> start >> end;
        if (noise != noise_db || std::abs(dur - d) > 1e-9) continue;
        spans.push_back(Span{start, end == "end" ? end_s : std::stod(end)});
    }
    return spans;
}

// The MDCT of Layer III overlaps each granule's output with the next one's:
// a block is as loud as the louder of itself and the block before.
std::vector<LevelBlock> with_overlap(std::vector<LevelBlock> blocks) {
    for (std::size_t i = blocks.size(); i-- > 1;) {
        blocks[i].level = std::max(blocks[i].level, blocks[i - 1].level);
    }
    return blocks;
}

std::vector<Span> our_silences(const StreamLevels& levels, bool layer3, int noise_db, double d) {
    SilenceTracker tracker;
    tracker.threshold = threshold_from_dbfs(noise_db);
    // ffmpeg counts the silent samples of the blocks at either end too, which
    // a run of whole blocks leaves out: two blocks shorter still counts; a
    // Layer III run loses a granule more at either end to the overlaps
    const std::int64_t block = levels.blocks.empty() ? 0 : levels.blocks.front().length;
    const std::int64_t edge_blocks = layer3 ? 4 : 2;
    tracker.shortest = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::llround(d * levels.rate) - edge_blocks * block));
    std::vector<Span> spans;
    const double rate = levels.rate;
    const auto add = [&](const Silence& s, std::int64_t origin) {
        spans.push_back(Span{(static_cast<double>(s.start) + static_cast<double>(origin)) / rate,
                             (static_cast<double>(s.end) + static_cast<double>(origin)) / rate});
    };
    const std::vector<LevelBlock> blocks = layer3 ? with_overlap(levels.blocks) : levels.blocks;
    if (blocks.empty()) return spans;
    const std::int64_t origin = blocks.front().start;  // the tracker counts from 0
    Silence done;
    for (const LevelBlock& b : blocks) {
        if (silence_feed(tracker, static_cast<std::uint64_t>(b.start - origin),
                         static_cast<std::uint64_t>(b.length), b.level, done))
            add(done, origin);
    }
    if (silence_finish(tracker, done)) add(done, origin);
    // the decoded audio starts at 0
    for (Span& s : spans) s.start = std::max(s.start, 0.0);
    return spans;
}

bool overlaps(const Span& a, const Span& b) {
    return a.start < b.end && b.start < a.end;
}

struct Agreement {
    std::size_t ffmpeg = 0;
    std::size_t ours = 0;
    std::size_t missed = 0;  // ffmpeg's, not found within 2 frames
    std::size_t extra = 0;   // ours, not ffmpeg's at 3 dB above
    double start_error = 0;  // the largest, in frames
    double end_error = 0;
};

Agreement compare(const std::vector<Span>& theirs, const std::vector<Span>& higher,
                  const std::vector<Span>& ours, double frame_s) {
    Agreement a;
    a.ffmpeg = theirs.size();
    a.ours = ours.size();
    for (const Span& t : theirs) {
        const auto match = std::find_if(ours.begin(), ours.end(),
                                        [&](const Span& o) { return overlaps(o, t); });
        if (match == ours.end()) {
            ++a.missed;
            continue;
        }
        const double se = std::abs(match->start - t.start) / frame_s;
        const double ee = std::abs(match->end - t.end) / frame_s;
        a.start_error = std::max(a.start_error, se);
        a.end_error = std::max(a.end_error, ee);
        if (se > 2 || ee > 2) ++a.missed;
    }
    for (const Span& o : ours) {
        if (std::none_of(higher.begin(), higher.end(),
                         [&](const Span& h) { return overlaps(o, h); }))
            ++a.extra;
    }
    return a;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

constexpr const char* fixtures[] = {
    "speech_48k_mono_48.mp2",    "tones_24k_mono_32.mp2", "joint_48k_96.mp2",
    "speech_44k_mono_cbr56.mp3", "tones_22k_mono_v7.mp3", "joint_44k_v6.mp3",
};

// The rows that do not agree, and by how much. joint_44k_v6.mp3 holds a
// pause of noise whose decoded peak sits at -50 dBFS: ffmpeg splits it in
// two at one sample 0.2 dB above (6.919 s) and finds it whole at -47; the
// estimate, 1 to 3 dB below the decoded peaks there, holds it whole, which
// counts as two missed.
struct KnownMiss {
    const char* name;
    int noise;
    double d;
    std::size_t missed;
};

constexpr KnownMiss known_misses[] = {
    {"joint_44k_v6.mp3", -50, 1.0, 2},
    {"joint_44k_v6.mp3", -50, 0.3, 2},
};

std::size_t missed_expected(const std::string& name, int noise, double d) {
    for (const KnownMiss& k : known_misses) {
        if (name == k.name && noise == k.noise && std::abs(d - k.d) < 1e-9) return k.missed;
    }
    return 0;
}

TEST(SilenceCalibration, FindsWhatSilencedetectFindsInTheDecodedAudio) {
    std::printf("| fixture | threshold | d | ffmpeg | ours | missed | extra | start error | end error |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string name : fixtures) {
        const std::string path = std::string(VELMO_TEST_DATA "/silence/") + name;
        const StreamLevels levels = stream_levels(read_bytes(path));
        ASSERT_FALSE(levels.blocks.empty()) << name;
        const bool layer3 = name.ends_with(".mp3");
        const LevelBlock& last = levels.blocks.back();
        const double end_s = static_cast<double>(last.start + last.length) / levels.rate;
        const double frame_s = static_cast<double>(levels.frame_samples) / levels.rate;
        for (int noise : {-60, -50, -40}) {
            for (double d : {1.0, 0.3}) {
                const auto theirs = ffmpeg_silences(path + ".silences", noise, d, end_s);
                const auto higher = ffmpeg_silences(path + ".silences", noise + 3, d, end_s);
                const auto ours = our_silences(levels, layer3, noise, d);
                const Agreement a = compare(theirs, higher, ours, frame_s);
                std::printf("| %s | %d | %.1f | %zu | %zu | %zu | %zu | %.2f | %.2f |\n",
                            name.c_str(), noise, d, a.ffmpeg, a.ours, a.missed, a.extra,
                            a.start_error, a.end_error);
                EXPECT_EQ(a.missed, missed_expected(name, noise, d))
                    << name << " at " << noise << " dB, d " << d;
                EXPECT_EQ(a.extra, 0u) << name << " at " << noise << " dB, d " << d;
            }
        }
    }
}

}  // namespace
}  // namespace velmo::test
