// Every committed stream against what ffprobe saw: the scan's frame offsets
// against those recorded when the stream was made (ffprobe's packet
// positions), the play time of a whole scan against the sum of ffprobe's
// packet durations, and cuts of each kind of frame (MPEG-1, MPEG-2 half
// rate, MPEG-2.5, streams that change kind) that ffmpeg decodes without an
// error and with exactly the frames of the length line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/input.h"
#include "cli/run.h"
#include "cli/scan_lines.h"
#include "scan/scan.h"
#include "stream/id3v2_tag.h"
#include "tests/e2e_support.h"
#include "tests/shell_command.h"
#include "tests/stream_files.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

std::vector<fs::path> streams_with_offsets() {
    std::vector<fs::path> paths = streams_in(test_data);
    std::erase_if(paths, [](const fs::path& path) {
        return !fs::exists(path.string() + ".offsets");
    });
    return paths;
}

// The offsets recorded beside a committed stream when it was made.
std::vector<std::uint32_t> recorded_offsets(const fs::path& path) {
    const std::string name = path.filename().string();
    return Fixture{name.c_str(), "", 0}.offsets();
}

// The offset of frame `frame` as a run's start rule finds it, and the number
// of frames of the whole scan.
struct Found {
    bool start_found = false;
    std::uint32_t offset = 0;
    std::uint32_t frames = 0;
};

Found scan_to_frame(const fs::path& path, std::uint32_t frame) {
    BitReader reader{};
    bit_reader_open(reader, path.c_str(), input_buffer_size);
    std::uint32_t tag_length = 0;
    EXPECT_TRUE(probe_id3v2_tag(reader.file, tag_length));
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    ScanState state{};
    scan_state_reset(state);
    CutOptions options;
    options.start_rule = StartRule::at_frame;
    options.start_frame_number = frame;
    options.stop_early = false;
    ::testing::internal::CaptureStdout();
    if (find_first_sync(reader, tag_length, state)) scan_frames(reader, options, state, scratch);
    ::testing::internal::GetCapturedStdout();
    bit_reader_close(reader);
    return Found{start_settled(options, state.range), state.start_position.offset,
                 state.frame_count};
}

TEST(CommittedStreams, ScanFindsTheFramesRecordedForEveryStream) {
    const std::vector<fs::path> streams = streams_with_offsets();
    ASSERT_GE(streams.size(), 50u);
    for (const fs::path& path : streams) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<std::uint32_t> expected = recorded_offsets(path);
        ASSERT_FALSE(expected.empty());
        // every frame of the short streams; of the long one, every fifth and the last
        const auto count = static_cast<std::uint32_t>(expected.size());
        std::vector<std::uint32_t> frames;
        for (std::uint32_t frame = 0; frame<count; frame += count> 120 ? 5 : 1)
            frames.push_back(frame);
        if (frames.back() != count - 1) frames.push_back(count - 1);
        for (const std::uint32_t frame : frames) {
            const Found found = scan_to_frame(path, frame);
            ASSERT_TRUE(found.start_found) << "frame " << frame;
            ASSERT_EQ(found.offset, expected[frame]) << "frame " << frame;
            ASSERT_EQ(found.frames, expected.size());
        }
    }
}

// ffprobe's packets of a stream: how many, and their durations added up.
struct Probed {
    std::size_t packets = 0;
    double seconds = 0;
};

Probed probe_packets(const fs::path& path) {
    const std::string text =
        run_shell("ffprobe -v error -show_entries packet=duration_time -of csv=p=0 " +
                  shell_quote(path.string()))
            .output;
    Probed probed;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (!line.empty()) {
            ++probed.packets;
            probed.seconds += std::stod(line);
        }
        at = end + 1;
    }
    return probed;
}

// The frames and seconds of the length line in a run's output.
struct LengthLine {
    unsigned long frames = 0;
    double seconds = -1;
};

LengthLine length_of(const std::string& out) {
    LengthLine length;
    const std::size_t at = out.find("length:");
    if (at != std::string::npos) {
        std::sscanf(out.c_str() + at, "length:%lufr%*[^,],%lfsec", &length.frames, &length.seconds);
    }
    return length;
}

class CommittedStreamsRun : public EndToEndTest {};

// Where ffprobe counts every frame, its packets' durations add up to the
// play time of the whole scan, to the millisecond the report shows. It leaves
// out a twolame stream's first frame where that one alone is in joint stereo
// and a lame stream's Info frame; it cannot read free format; and where the
// rate changes, its packets keep the old duration for a few frames.
TEST_F(CommittedStreamsRun, WholeFilePlayTimeIsFfprobes) {
    int compared = 0;
    for (const fs::path& path : streams_with_offsets()) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const Probed probed = probe_packets(path);
        if (probed.packets != recorded_offsets(path).size() || name.find("mixed") != name.npos) {
            continue;
        }
        const Outcome outcome = run({path.string(), "out", "-f", "-n"}, path);
        ASSERT_EQ(outcome.status, 0) << outcome.out;
        const LengthLine length = length_of(outcome.out);
        EXPECT_EQ(length.frames, probed.packets);
        EXPECT_NEAR(length.seconds, probed.seconds, 0.0005 + 1e-9);
        ++compared;
    }
    EXPECT_GE(compared, 45);
}

struct CutCase {
    const char* name;
    const char* file;
    std::vector<std::string> options;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<CutCase> cut_cases = {
    {"HalfRateLayerIIByTime", "l2_stereo_24k_96.mp2", {"-ss0.2", "-ls0.5"}},
    {"HalfRateLayerIIJointByFrames", "l2_joint_22k_96.mp2", {"-s3", "-l10"}},
    {"HalfRateLayerIILowestBitrate", "l2_mono_16k_8.mp2", {"-s2", "-e9"}},
    {"HalfRateLayerIIProtected", "l2_dual_24k_160_crc.mp2", {"-ss0.3"}},
    {"HalfRateLayerIIIByTime", "l3_joint_22k_64.mp3", {"-ss0.25", "-es0.8"}},
    {"HalfRateLayerIIIVbr", "l3_joint_24k_v2.mp3", {"-s10", "-l20"}},
    {"Mpeg25ByTime", "l3_mono_8k_16.mp3", {"-ss0.3", "-ls0.5"}},
    {"Mpeg25ByFrames", "l3_stereo_11k_32.mp3", {"-s4", "-e15"}},
    {"LayerIIChangingKind", "l2_mixed_32k_24k_48.mp2", {"-ss0.5", "-ls2"}},
    {"LayerIIIChangingKind", "l3_mixed_48k_24k_8k.mp3", {"-s20", "-l60"}},
};

class KindCutTest : public EndToEndTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(KindCutTest, DecodesWithTheReportedFrames) {
    const CutCase& c = GetParam();
    const fs::path input = test_data / c.file;
    const fs::path cut = dir_ / (std::string("cut") + input.extension().string());
    std::vector<std::string> args = {input.string(), cut.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args, input);
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    const LengthLine length = length_of(outcome.out);
    ASSERT_GT(length.frames, 0u) << outcome.out;

    // where the rate changes ffmpeg's timestamps go backwards at the null
    // muxer, which it reports; the decoder itself must report nothing
    EXPECT_EQ(run_shell("ffmpeg -nostdin -v error -i " + shell_quote(cut.string()) +
                        " -f null - 2>&1 | grep -v 'non monotonically increasing dts'")
                  .output,
              "");
    const std::string counted = run_shell(
                                    "ffprobe -v error -count_frames -select_streams a:0 "
                                    "-show_entries stream=nb_read_frames "
                                    "-of default=nw=1:nk=1 " +
                                    shell_quote(cut.string()))
                                    .output;
    EXPECT_EQ(std::stoul(counted), length.frames);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindCutTest, ::testing::ValuesIn(cut_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmo
