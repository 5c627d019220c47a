// End-to-end: cuts of lame streams from their header frame on, whose tag
// velmo rewrites to describe the cut, checked field by field and by mp3val,
// mpg123 and ffprobe; and the cuts that stay byte-exact slices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "output/header_frame.h"
#include "stream/layer3_side_info.h"
#include "stream/tags.h"
#include "tests/e2e_support.h"
#include "tests/layer1_generator.h"
#include "tests/shell_command.h"
#include "tests/tag_builder.h"
#include "tests/tag_fields.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

class HeaderFrameCutTest : public EndToEndTest {
protected:
    // Runs velmo on stream with job into out.mp3 of a fresh folder work/.
    Outcome run_into_work(const fs::path& stream, const std::vector<std::string>& job) {
        const fs::path work = dir_ / "work";
        fs::remove_all(work);
        fs::create_directory(work);
        std::vector<std::string> args = {stream.string(), (work / "out.mp3").string()};
        args.insert(args.end(), job.begin(), job.end());
        return run(args, stream);
    }
};

// A lame stream whose frame 0 is a Xing or Info frame with a LAME tag.
struct TaggedStream {
    Fixture fixture;
    std::size_t xing;  // where lame put "Xing" or "Info" in frame 0
    const char* kind;  // "Xing" or "Info"
};

const TaggedStream cbr_info{
    {"l3_joint_44k_64_info.mp3", "  music specs: layerIII, joint-stereo, 64kbps, 44100Hz\n",
     1152 / 44100.0},
    36,
    "Info"};
const TaggedStream vbr_xing{
    {"l3_joint_44k_v2_xing.mp3", "  music specs: layerIII, joint-stereo, 128kbps, 44100Hz\n",
     1152 / 44100.0},
    36,
    "Xing"};
const TaggedStream vbr_mono48{
    {"l3_mono_48k_v6_xing.mp3", "  music specs: layerIII, single-channel, 128kbps, 48000Hz\n",
     0.024},
    21,
    "Xing"};
const TaggedStream vbr_half_rate{
    {"l3_joint_22k_v5_xing.mp3", "  music specs: layerIII, joint-stereo, 64kbps, 22050Hz\n",
     576 / 22050.0},
    21,
    "Xing"};
const TaggedStream vbr_half_rate_mono{
    {"l3_mono_24k_v7_xing.mp3", "  music specs: layerIII, single-channel, 64kbps, 24000Hz\n",
     0.024},
    13,
    "Xing"};
const TaggedStream cbr_info_short{
    {"l3_joint_44k_128_info.mp3", "  music specs: layerIII, joint-stereo, 128kbps, 44100Hz\n",
     1152 / 44100.0},
    36,
    "Info"};

// ---------------------------------------------------------------------------
// The oracles

std::string quoted(const fs::path& path) {
    return test::shell_quote(path.string());
}

// mp3val's complaints: every WARNING or ERROR line but the one about ID3
// tags, which a bare stream does not have.
std::string mp3val_complaints(const fs::path& path) {
    const test::ShellResult r = test::run_shell("mp3val -si " + quoted(path) + " 2>&1");
    std::string complaints;
    std::size_t begin = 0;
    while (begin < r.output.size()) {
        const std::size_t end = r.output.find('\n', begin);
        const std::string line = r.output.substr(begin, end - begin);
        const bool complaint = line.starts_with("WARNING") || line.starts_with("ERROR");
        if (complaint && line.find("No supported tags") == std::string::npos) {
            complaints += line + "\n";
        }
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return complaints;
}

// What mpg123 warns of while it decodes the stream to nothing.
std::string mpg123_warnings(const fs::path& path) {
    const test::ShellResult r =
        test::run_shell("mpg123 -t " + quoted(path) + " 2>&1 | grep -i -E 'warn|error' || true");
    return r.output;
}

double ffprobe_duration(const fs::path& path) {
    const test::ShellResult r = test::run_shell(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(path));
    return std::stod(r.output);
}

// The play time of what ffmpeg decodes of the stream, in its own samples.
double decoded_seconds(const fs::path& path) {
    const test::ShellResult rate = test::run_shell(
        "ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + quoted(path));
    const test::ShellResult bytes =
        test::run_shell("ffmpeg -v error -i " + quoted(path) + " -f s16le -ac 1 - | wc -c");
    return std::stod(bytes.output) / 2 / std::stod(rate.output);
}

// The samples (of one channel) that mpg123 decodes of the stream.
double mpg123_samples(const fs::path& path) {
    const test::ShellResult bytes =
        test::run_shell("mpg123 -q -m -e s16 -s " + quoted(path) + " | wc -c");
    return std::stod(bytes.output) / 2;
}

void require_oracles() {
    for (const char* tool : {"mp3val", "mpg123", "ffprobe"}) {
        ASSERT_TRUE(test::have_command(tool)) << tool << " is needed (./run-tests installs it)";
    }
}

// ---------------------------------------------------------------------------
// Cuts whose header frame describes them

// A fixture's offsets list the header frame first: audio frame k lies at
// offsets[k + 1]. Every cut of these streams is gapless: it plays exactly
// the input's samples over its range, from the frame that holds the first
// one asked for to the frame that holds the last.
struct RewriteCase {
    const char* name;
    const TaggedStream* stream;
    std::vector<std::string> options;
    std::uint32_t first;        // the range's first audio frame
    std::uint32_t last;         // its last audio frame
    bool from_byte_zero;        // no start option: the input's header frame is rewritten in place
    std::string before_report;  // lines between the specs line and the start line
    bool oracles = true;        // mp3val takes fewer than about ten frames for no stream
    double plays_from = -1.0;   // where a start time begins play; < 0: at the first frame
    double plays_to = 0.0;      // where a time option ends play; 0: at the end of the last frame
    bool lead = false;          // frames made around it: too few frames for a decoder and ffmpeg's probe
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string vbr_totals = " total frames: 116\n joint frames: 116\n";

// ffprobe's count of the audio frames (the header frame is none).
std::uint32_t ffprobe_packets(const fs::path& path) {
    const test::ShellResult r = test::run_shell(
        "ffprobe -v error -select_streams a -count_packets -show_entries stream=nb_read_packets "
        "-of csv=p=0 " + test::shell_quote(path.string()));
    return static_cast<std::uint32_t>(std::stoul(r.output));
}

// clang-format off
const RewriteCase rewrite_cases[] = {
    {"CbrFirstSecond", &cbr_info, {"-ls1"}, 0, 39, true, "", true, -1.0, 1.0},
    {"CbrFrameZeroByNumber", &cbr_info, {"-s0", "-e80"}, 0, 79, false, ""},
    {"CbrShortStream", &cbr_info_short, {"-e20"}, 0, 19, true, ""},
    {"VbrFirstSecond", &vbr_xing, {"-ls1"}, 0, 39, true, "", true, -1.0, 1.0},
    {"VbrAllButTheLastFrame", &vbr_xing, {"-e115"}, 0, 114, true, ""},
    {"VbrStartTimeZeroWithFullScan", &vbr_xing, {"-ss0", "-es2", "-f"}, 0, 77, false, vbr_totals, true, 0.0, 2.0},
    {"VbrTwoFrames", &vbr_xing, {"-l2"}, 0, 1, true, "", false, -1.0, 0.0, true},
    {"VbrOneFrame", &vbr_xing, {"-e1"}, 0, 0, true, "", false, -1.0, 0.0, true},
    {"VbrMonoMpeg1", &vbr_mono48, {"-ls1.5"}, 0, 63, true, "", true, -1.0, 1.5},
    {"VbrHalfRate", &vbr_half_rate, {"-ls2"}, 0, 78, true, "", true, -1.0, 2.0},
    {"VbrHalfRateMono", &vbr_half_rate_mono, {"-e64"}, 0, 63, true, ""},
    {"CutBehindTheHeaderFrame", &vbr_xing, {"-s1", "-l30"}, 1, 30, false, ""},
    {"CutInTheMiddle", &cbr_info, {"-ss1", "-ls1"}, 39, 77, false, "", true, 1.0, 2.0},
    {"FromFrameZeroToTheEnd", &vbr_xing, {"-s0"}, 0, 115, false, ""},
    {"EndBeyondTheLastFrame", &vbr_half_rate, {"-e999", "-s0"}, 0, 116, false, ""},
    {"EndAtTheLastFrame", &cbr_info, {"-l116", "-s0"}, 0, 115, false, ""},
    {"AllButTheFirstFrame", &cbr_info, {"-s1"}, 1, 115, false, ""},
    {"HalfRateToTheEnd", &vbr_half_rate, {"-ss1"}, 40, 116, false, "", true, 1.0},
};
// clang-format on

class RewriteTest : public HeaderFrameCutTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteTest, TagDescribesTheCut) {
    require_oracles();
    const RewriteCase& c = GetParam();
    const Fixture& f = c.stream->fixture;
    const Bytes input = f.bytes();
    const std::vector<std::uint32_t> offsets = f.offsets();
    const auto audio = [&offsets, &input](std::uint32_t k) {
        return k + 1 < offsets.size() ? offsets[k + 1] : static_cast<std::uint32_t>(input.size());
    };
    ASSERT_LT(c.last + 1, offsets.size());
    const std::uint32_t header_size = offsets[1];
    const std::uint32_t frames = c.last - c.first + 1;
    const auto total = static_cast<std::uint32_t>(offsets.size() - 1);
    const std::size_t xing = c.stream->xing;
    const std::size_t toc = xing + 16;
    const std::size_t lame = xing + 120;

    // what the cut plays, in raw samples: from the input's first played
    // sample (its delay and the decoder's 529) or the start time on, to the
    // end time, the last frame's end, or the input's last played sample
    const std::uint32_t samples = (input[1] & 0x08) != 0 ? 1152 : 576;
    const double rate = std::round(samples / f.frame_seconds);
    const std::uint32_t begin = (get_be(input, lame + 21, 3) >> 12) + 529;
    const std::uint32_t input_padding = get_be(input, lame + 21, 3) & 0xFFF;
    const auto at_time = [&](double seconds) {
        return begin + static_cast<std::uint32_t>(std::lround(seconds * rate));
    };
    const std::uint32_t play_begin =
        c.plays_from >= 0 ? at_time(c.plays_from) : std::max(c.first * samples, begin);
    const bool ends_stream = c.plays_to == 0 && c.last + 1 == total;
    const std::uint32_t frames_end = (c.last + 1) * samples;
    const std::uint32_t play_end = c.plays_to > 0 ? at_time(c.plays_to)
                                   : ends_stream  ? frames_end + 529 - input_padding
                                                  : frames_end;

    std::vector<std::string> args = {f.path().string(), "out.mp3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args, f.path());
    const fs::path out = dir_ / "out.mp3";
    const Bytes cut = read_file(out);
    // a cut from frame 0 is the header frame and the range's audio frames;
    // one from further on has the frames its first frame needs in front
    const bool bare = c.first == 0 && !c.lead;
    if (bare) {
        ASSERT_EQ(cut.size(), header_size + audio(c.last + 1) - audio(0));
    }
    const std::string name = std::string(c.stream->kind) + " and LAME tag";
    EXPECT_EQ(
        outcome.out,
        head(f.path().string(), "out.mp3") + f.specs + c.before_report +
            start_line(c.first, c.first * f.frame_seconds, c.from_byte_zero ? 0 : audio(c.first)) +
            length_line(frames, frames * f.frame_seconds, header_size + audio(c.last + 1) - audio(c.first)) +
            format(c.from_byte_zero ? msg_header_frame : msg_header_frame_made, name.c_str()) +
            format(msg_plays_line, (play_begin - begin) / rate, (play_end - begin) / rate));
    EXPECT_EQ(outcome.status, 0);

    ASSERT_GT(cut.size(), header_size + audio(c.last + 1) - audio(c.first) - 1);
    // the range's audio frames, byte for byte, behind which a short cut
    // holds only silent frames made for ffmpeg's format probe
    const auto range = std::search(cut.begin() + header_size, cut.end(),
                                   input.begin() + audio(c.first), input.begin() + audio(c.last + 1));
    ASSERT_NE(range, cut.end()) << "the range's audio frames in the cut";
    auto behind = range + (audio(c.last + 1) - audio(c.first));
    EXPECT_EQ(behind == cut.end(), !c.lead) << "silent frames behind a short cut only";
    while (behind != cut.end()) {
        const std::span<const std::uint8_t> frame(&*behind, static_cast<std::size_t>(cut.end() - behind));
        const std::optional<Layer3Frame> header = read_layer3_frame(frame);
        const std::optional<Layer3SideInfo> info = read_layer3_side_info(frame);
        ASSERT_TRUE(header && info && header->length <= frame.size());
        EXPECT_EQ(*info, Layer3SideInfo{}) << "silent";
        behind += header->length;
    }
    EXPECT_EQ(get_be(cut, xing + 12, 4), cut.size()) << "bytes";
    EXPECT_EQ(get_be(cut, lame + 28, 4), cut.size()) << "music length";
    EXPECT_EQ(get_be(cut, lame + 32, 2), crc16_bitwise(cut, header_size, cut.size()))
        << "music CRC";
    EXPECT_EQ(get_be(cut, lame + 34, 2), crc16_bitwise(cut, 0, lame + 34)) << "tag CRC";
    if (bare) {
        EXPECT_EQ(get_be(cut, xing + 8, 4), frames) << "frames behind the header frame";
        for (std::size_t i = 0; i < 100; ++i) {
            // every frame plays as long as the next: the frame at i % of the time
            const std::uint32_t frame = static_cast<std::uint32_t>(i * frames / 100);
            const double ideal =
                256.0 * (header_size + audio(frame) - audio(0)) / static_cast<double>(cut.size());
            EXPECT_LE(std::abs(cut[toc + i] - ideal), 1.0) << "table entry " << i;
        }
        EXPECT_EQ(get_be(cut, lame + 21, 3) >> 12, get_be(input, lame + 21, 3) >> 12) << "delay";
        EXPECT_EQ(get_be(cut, lame + 21, 3) & 0xFFF, frames_end + 529 - play_end)
            << "end padding: the samples behind the played ones, and the decoder's delay";
        for (std::size_t i = 0; i < header_size; ++i) {
            const bool field = (i >= xing + 8 && i < toc + 100) ||
                               (i >= lame + 22 && i < lame + 24) || (i >= lame + 28 && i < lame + 36);
            if (!field && cut[i] != input[i]) {
                ADD_FAILURE() << "byte " << i << " of the header frame is not the input's";
                break;
            }
        }
    }

    if (!c.oracles) return;
    EXPECT_EQ(get_be(cut, xing + 8, 4), ffprobe_packets(out)) << "frames behind the header frame";
    EXPECT_EQ(mp3val_complaints(out), "");
    EXPECT_EQ(mpg123_warnings(out), "");
    // the header frame plays no audio: players show the frames behind it
    EXPECT_NEAR(ffprobe_duration(out), get_be(cut, xing + 8, 4) * f.frame_seconds, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(LameStreams, RewriteTest, ::testing::ValuesIn(rewrite_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Cuts that stay byte-exact slices

struct SliceCase {
    const char* name;
    const TaggedStream* stream;
    std::vector<std::string> options;
    std::uint32_t first;  // audio frame
    std::uint32_t last;
    bool from_byte_zero;  // no start option: the header frame comes along
    bool to_end_of_file;
    std::string after_report;
};

void PrintTo(const SliceCase& c, std::ostream* os) {
    *os << c.name;
}

const SliceCase slice_cases[] = {
    {"PureSliceOfTheFirstSecond", &vbr_xing, {"-ls1", "-x"}, 0, 37, true, false, ""},
    {"PureSliceUpperCaseBeforeThePaths", &cbr_info, {"-X", "-e20"}, 0, 19, true, false, ""},
    {"PureSliceBehindTheHeaderFrame", &vbr_xing, {"-s1", "-l30", "-x"}, 1, 30, false, false, ""},
    {"PureSliceInTheMiddle", &cbr_info, {"-ss1", "-ls1", "-x"}, 38, 75, false, false, ""},
    {"PureSliceFromFrameZero", &vbr_xing, {"-s0", "-x"}, 0, 115, false, true, ""},
    {"WholeFile", &vbr_xing, {}, 0, 115, true, true, msg_warning_entire_copy},
};

class SliceTest : public HeaderFrameCutTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(SliceTest, CopiesTheBytesUnchanged) {
    const SliceCase& c = GetParam();
    const Fixture& f = c.stream->fixture;
    const Bytes input = f.bytes();
    const std::vector<std::uint32_t> offsets = f.offsets();
    ASSERT_LT(c.last + 1, offsets.size());
    const std::uint32_t start_byte = c.from_byte_zero ? 0 : offsets[c.first + 1];
    const auto end_byte =
        c.to_end_of_file ? static_cast<std::uint32_t>(input.size()) : offsets[c.last + 2];

    std::vector<std::string> args = {f.path().string(), "out.mp3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args, f.path());
    EXPECT_EQ(outcome.out,
              head(f.path().string(), "out.mp3") + f.specs +
                  start_line(c.first, c.first * f.frame_seconds, start_byte) +
                  length_line(c.last - c.first + 1, (c.last + 1 - c.first) * f.frame_seconds,
                              end_byte - start_byte) +
                  c.after_report);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp3") ==
                Bytes(input.begin() + start_byte, input.begin() + end_byte));
}

INSTANTIATE_TEST_SUITE_P(LameStreams, SliceTest, ::testing::ValuesIn(slice_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A stream cut short anywhere, in the header frame, in its tag, around the
// range's end: every run ends with its status, and a copy holds the input's
// bytes but the tag's fields.
TEST_F(HeaderFrameCutTest, TruncatedStreamsKeepEveryOtherByte) {
    const Bytes whole = vbr_xing.fixture.bytes();
    const std::vector<std::uint32_t> offsets = vbr_xing.fixture.offsets();
    const std::size_t xing = vbr_xing.xing;
    std::vector<std::size_t> sizes = {5, 40, 52, 100, 151, 152, 160, 190, 191, 192, 300};
    for (const std::uint32_t frame : {1u, 2u, 20u, 21u, 22u}) {
        for (const std::uint32_t delta : {0u, 1u, 4u, 5u})
            sizes.push_back(offsets[frame] + delta);
        sizes.push_back(offsets[frame] - 1);
    }
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes input(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        write_file(dir_ / "in.mp3", input);
        fs::remove(dir_ / "out.mp3");
        const Outcome outcome = run({"in.mp3", "out.mp3", "-e20"}, "in.mp3");
        ASSERT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.out;
        if (outcome.status != 0) continue;
        const Bytes cut = read_file(dir_ / "out.mp3");
        ASSERT_LE(cut.size(), input.size());
        const bool rewritten = outcome.out.find("header frame:") != std::string::npos;
        // audio frame 20 settles the end once its header is there
        EXPECT_EQ(rewritten, size >= offsets[21] + 4) << outcome.out;
        for (std::size_t i = 0; i < cut.size(); ++i) {
            const bool field = rewritten && ((i >= xing + 8 && i < xing + 116) ||
                                             (i >= xing + 142 && i < xing + 144) ||
                                             (i >= xing + 148 && i < xing + 156));
            if (!field && cut[i] != input[i]) {
                ADD_FAILURE() << "byte " << i << " is not the input's";
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A tag behind an ID3v2 tag, and a VBRI frame

// The ID3v2 tag of the committed stream that has one (148 bytes), in front
// of the VBR stream.
Bytes tagged_vbr_stream(std::uint32_t& tag_length) {
    const Bytes id3 = lame_id3.bytes();
    tag_length = lame_id3.offsets()[0];
    Bytes stream(id3.begin(), id3.begin() + tag_length);
    const Bytes vbr = vbr_xing.fixture.bytes();
    stream.insert(stream.end(), vbr.begin(), vbr.end());
    return stream;
}

TEST_F(HeaderFrameCutTest, CountsFromTheHeaderFrameBehindAnId3Tag) {
    std::uint32_t tag_length = 0;
    const Bytes input = tagged_vbr_stream(tag_length);
    write_file(dir_ / "in.mp3", input);
    const std::vector<std::uint32_t> offsets = vbr_xing.fixture.offsets();
    const std::uint32_t header_size = offsets[1];
    // without a start option the cut starts at byte 0, the tag and header
    // frame included; -s0 starts at the first audio frame, a header frame
    // made in front of it. The tag goes in front of every cut, its TLEN the
    // 20 audio frames'.
    const TagLayout layout = find_tags(input);
    ASSERT_EQ(layout.front().size(), 1u);
    const TagOutput tag =
        rewrite_tag(layout.tags[0], std::span<const std::uint8_t>(input.data(), tag_length),
                    TagEdit{static_cast<std::uint64_t>(std::llround(20 * vbr_xing.fixture.frame_seconds * 1000)), {}});
    ASSERT_EQ(tag.action, TagAction::copied_with);
    const std::size_t frame0 = tag.bytes.size();  // the header frame in the cut
    const struct {
        std::vector<std::string> options;
        std::uint32_t start_byte;
        std::uint32_t header_at;  // the range's bytes in front of the header frame
        const char* message;
    } runs[] = {{{"-e20"}, 0, tag_length, msg_header_frame},
                {{"-s0", "-e20"}, tag_length + header_size, 0, msg_header_frame_made}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.start_byte);
        std::vector<std::string> args = {"in.mp3", "out.mp3"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const Outcome outcome = run(args, "in.mp3");
        // the length line counts the range's bytes and a header frame made in front
        const std::uint32_t size = r.header_at + offsets[21];
        EXPECT_EQ(outcome.out, head("in.mp3", "out.mp3") + vbr_xing.fixture.specs +
                                   start_line(0, 0, r.start_byte) +
                                   length_line(20, 20 * vbr_xing.fixture.frame_seconds, size) +
                                   format(r.message, "Xing and LAME tag") +
                                   // 20 audio frames, less lame's delay and the decoder's
                                   format(msg_plays_line, 0.0, (20 * 1152 - 576 - 529) / 44100.0) +
                                   describe_tag(tag));
        const Bytes cut = read_file(dir_ / "out.mp3");
        ASSERT_EQ(cut.size(), frame0 + offsets[21]);
        EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(frame0),
                               tag.bytes.begin()))
            << "the ID3 tag";
        EXPECT_TRUE(std::equal(cut.begin() + static_cast<std::ptrdiff_t>(frame0 + header_size),
                               cut.end(), input.begin() + tag_length + header_size))
            << "the audio frames";
        EXPECT_EQ(get_be(cut, frame0 + 36 + 8, 4), 20u);
        EXPECT_EQ(get_be(cut, frame0 + 36 + 12, 4), offsets[21]) << "bytes from the header frame";
        EXPECT_EQ(get_be(cut, frame0 + 156 + 28, 4), offsets[21]) << "music length";
        fs::remove(dir_ / "out.mp3");
    }
}

// No encoder here writes VBRI frames, so this one is built from its fields
// in front of lame's CBR frames: the first frame's header, the tag 32 bytes
// behind it, zeros to the frame's end.
Bytes vbri_stream() {
    const Bytes lame = lame_stereo.bytes();
    const std::uint32_t length = lame_stereo.offsets()[1];
    Bytes frame(length, 0);
    std::copy_n(lame.begin(), 4, frame.begin());
    const auto put = [&frame](std::size_t at, std::size_t size, std::uint32_t value) {
        for (std::size_t i = size; i-- > 0; value >>= 8)
            frame[at + i] = static_cast<std::uint8_t>(value);
    };
    const char* name = "VBRI";
    for (std::size_t i = 0; i < 4; ++i)
        frame[36 + i] = static_cast<std::uint8_t>(name[i]);
    put(40, 2, 1);                                                 // version
    put(42, 2, 1105);                                              // delay
    put(44, 2, 75);                                                // quality
    put(46, 4, static_cast<std::uint32_t>(length + lame.size()));  // bytes
    put(50, 4, 40);                                                // frames
    put(54, 2, 4);                                                 // table entries
    put(56, 2, 1);                                                 // entry scale
    put(58, 2, 2);                                                 // entry size
    put(60, 2, 10);                                                // frames per entry
    for (std::size_t i = 0; i < 4; ++i)
        put(62 + 2 * i, 2, 4176);
    frame.insert(frame.end(), lame.begin(), lame.end());
    return frame;
}

// ffmpeg reads no delay from a VBRI frame and mpg123 plays it as a silent
// frame, so a cut of a VBRI stream gets a made header frame with a LAME tag
// in place of it (Info: lame's frames here share one bitrate), and both
// decoders play exactly its frames; -x keeps the VBRI frame.
TEST_F(HeaderFrameCutTest, VbriFrameGivesWayToAMadeFrameWithALameTag) {
    require_oracles();
    const Bytes input = vbri_stream();
    write_file(dir_ / "in.mp3", input);
    const std::uint32_t header = lame_stereo.offsets()[1];
    const std::uint32_t end_byte = header + lame_stereo.offsets()[20];
    const Outcome outcome = run({"in.mp3", "out.mp3", "-e20"}, "in.mp3");
    const Bytes cut = read_file(dir_ / "out.mp3");
    const std::optional<Layer3Frame> made = read_layer3_frame(cut);
    ASSERT_TRUE(made.has_value());
    const double seconds = 20 * lame_stereo.frame_seconds;
    EXPECT_EQ(outcome.out, head("in.mp3", "out.mp3") + lame_stereo.specs + start_line(0, 0, 0) +
                               length_line(20, seconds, made->length + end_byte - header) +
                               format(msg_header_frame_made, "Info and LAME tag") +
                               format(msg_plays_line, 0.0, seconds));
    EXPECT_EQ(outcome.status, 0);
    const HeaderFrameTag tag = find_header_frame_tag(cut);
    EXPECT_EQ(tag.kind, HeaderFrameKind::info);
    EXPECT_NE(tag.lame, 0u);
    // the range's frames close the cut byte for byte, behind the frames made for the decoder
    ASSERT_GE(cut.size(), end_byte - header);
    EXPECT_TRUE(Bytes(cut.end() - (end_byte - header), cut.end()) ==
                Bytes(input.begin() + header, input.begin() + end_byte));
    EXPECT_EQ(mpg123_warnings(dir_ / "out.mp3"), "");
    EXPECT_NEAR(decoded_seconds(dir_ / "out.mp3"), seconds, 1e-9);
    EXPECT_EQ(mpg123_samples(dir_ / "out.mp3"), 20 * 1152);

    const Outcome pure = run({"in.mp3", "pure.mp3", "-e20", "-x"}, "in.mp3");
    EXPECT_EQ(pure.status, 0);
    EXPECT_TRUE(read_file(dir_ / "pure.mp3") == Bytes(input.begin(), input.begin() + end_byte));
}

// ---------------------------------------------------------------------------
// Every output of the player fixtures, as players read it

// A fixture's .facts lines, key=value.
std::map<std::string, std::string> facts_of(const fs::path& stream) {
    std::map<std::string, std::string> facts;
    std::ifstream in(stream.string() + ".facts");
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

std::vector<fs::path> player_fixtures_with_header_frame() {
    std::vector<fs::path> streams;
    for (const auto& entry : fs::directory_iterator(test_data / "mp3")) {
        if (entry.path().extension() != ".mp3") continue;
        if (facts_of(entry.path())["header_frame"] != "none") streams.push_back(entry.path());
    }
    std::sort(streams.begin(), streams.end());
    return streams;
}

// Each output's play time as its length line says it, by the output's name;
// a gapless output's as its plays line says it, the exact samples it plays.
std::map<std::string, double> lengths_reported(const std::string& out) {
    std::map<std::string, double> lengths;
    std::string name = "out.mp3";
    std::size_t at = 0;
    while ((at = out.find('\n', at)) != std::string::npos) {
        const std::size_t begin = ++at;
        const std::string line = out.substr(begin, out.find('\n', begin) - begin);
        const std::size_t piece = line.find("piece: ");
        if (piece != std::string::npos) name = fs::path(line.substr(piece + 7)).filename().string();
        unsigned long frames = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), " length:%luframes,%lfsec", &frames, &seconds) == 2)
            lengths[name] = seconds;
        double from = 0;
        double to = 0;
        if (std::sscanf(line.c_str(), " plays %lf s to %lf s", &from, &to) == 2)
            lengths[name] = to - from;
    }
    return lengths;
}


// mp3val's complaints less the one about a file of very few frames (a
// split's short last piece), which is no fault of the header frame.
std::string header_frame_complaints(const fs::path& path) {
    std::string kept;
    const std::string all = mp3val_complaints(path);
    std::size_t begin = 0;
    while (begin < all.size()) {
        const std::size_t end = all.find('\n', begin);
        const std::string line = all.substr(begin, end - begin + 1);
        if (line.find("Too few MPEG frames") == std::string::npos) kept += line;
        begin = end + 1;
    }
    return kept;
}

// mpg123's words about the header frame; a frame cut from its bit reservoir
// makes it complain of the audio data, not of the tag.
std::string header_frame_warnings(const fs::path& path) {
    const test::ShellResult r = test::run_shell("mpg123 -t " + quoted(path) +
                                                " 2>&1 | grep -i -E 'xing|lame|info|vbri' || true");
    return r.output;
}

// The checks of an output whose length line says seconds: ffprobe's
// duration, no word of mpg123 or mp3val about its header frame, which it
// holds, and a LAME tag whose CRC checks and whose music length is the
// output's bytes.
void expect_read_as_reported(const fs::path& out, double seconds, bool gapless, bool vbri) {
    // the length line rounds to 1 ms, ffprobe to 1 us; a gapless
    // output holds frames in front that its LAME tag trims, which
    // ffprobe's duration counts and a decoder does not play
    EXPECT_NEAR(gapless ? decoded_seconds(out) : ffprobe_duration(out), seconds, 0.0015);
    EXPECT_EQ(header_frame_warnings(out), "");
    // mp3val counts a VBRI frame among the frames it describes:
    // it says so of the input too
    if (!vbri) {
        EXPECT_EQ(header_frame_complaints(out), "");
    }
    const Bytes whole = read_file(out);
    // behind an ID3v2 tag (ffmpeg writes one): its size is syncsafe
    const std::size_t skip =
        whole.size() > 10 && whole[0] == 'I' && whole[1] == 'D' && whole[2] == '3'
            ? 10 + static_cast<std::size_t>(whole[6] << 21 | whole[7] << 14 | whole[8] << 7 |
                                            whole[9])
            : 0;
    const Bytes cut(whole.begin() + static_cast<std::ptrdiff_t>(skip), whole.end());
    const HeaderFrameTag tag = find_header_frame_tag(cut);
    ASSERT_NE(tag.kind, HeaderFrameKind::none) << "a header frame in every output";
    if (tag.lame == 0) return;
    EXPECT_EQ(get_be(cut, tag.lame + 34, 2), crc16_bitwise(cut, 0, tag.lame + 34)) << "tag CRC";
    EXPECT_EQ(get_be(cut, tag.lame + 28, 4), cut.size()) << "music length";
}

TEST_F(HeaderFrameCutTest, PlayersReadEveryOutputAsItsLengthLineSays) {
    require_oracles();
    const std::vector<std::vector<std::string>> jobs = {
        {"-ls1"}, {"-ss1", "-ls1"}, {"-ss1"}, {"-ps1"}, {"-p40"}};
    const std::vector<fs::path> streams = player_fixtures_with_header_frame();
    ASSERT_FALSE(streams.empty());
    for (const fs::path& stream : streams) {
        const bool vbri = facts_of(stream)["header_frame"] == "vbri";
        for (const std::vector<std::string>& job : jobs) {
            SCOPED_TRACE(stream.filename().string() + " " + job.front());
            const fs::path work = dir_ / "work";
            const Outcome outcome = run_into_work(stream, job);
            ASSERT_EQ(outcome.status, 0) << outcome.out;
            const std::map<std::string, double> lengths = lengths_reported(outcome.out);
            ASSERT_FALSE(lengths.empty()) << outcome.out;
            const bool gapless = outcome.out.find("plays ") != std::string::npos;
            for (const auto& [name, seconds] : lengths) {
                SCOPED_TRACE(name);
                expect_read_as_reported(work / name, seconds, gapless, vbri);
            }
        }
    }
}

// A stream without a header frame: every output but -x's gets a made Xing
// frame (an Info frame for a CBR stream) with a LAME tag in front of its
// audio, which players time it by and whose delay and padding trim the
// frames made in front to what the length line says, in ffmpeg and mpg123.
TEST_F(HeaderFrameCutTest, StreamWithoutHeaderFrameGetsAMadeFrameWithALameTag) {
    require_oracles();
    for (const auto& [file, kind] : {std::pair{"v2_44k_noheader.mp3", HeaderFrameKind::xing},
                                     std::pair{"cbr128_44k_noheader.mp3", HeaderFrameKind::info}}) {
        const fs::path stream = test_data / "mp3" / file;
        const std::string made_line = format(
            msg_header_frame_made,
            kind == HeaderFrameKind::xing ? "Xing and LAME tag" : "Info and LAME tag");
        for (const std::vector<std::string>& job :
             std::vector<std::vector<std::string>>{{"-s40", "-e120"}, {"-e80"}, {"-ps1"}}) {
            SCOPED_TRACE(std::string(file) + " " + job.front());
            const fs::path work = dir_ / "work";
            const Outcome outcome = run_into_work(stream, job);
            ASSERT_EQ(outcome.status, 0) << outcome.out;
            const std::map<std::string, double> lengths = lengths_reported(outcome.out);
            ASSERT_FALSE(lengths.empty()) << outcome.out;
            std::size_t made = 0;
            for (std::size_t at = 0; (at = outcome.out.find(made_line, at)) != std::string::npos;
                 at += made_line.size())
                ++made;
            EXPECT_EQ(made, lengths.size()) << outcome.out;
            for (const auto& [name, seconds] : lengths) {
                SCOPED_TRACE(name);
                const fs::path out = work / name;
                expect_read_as_reported(out, seconds, true, false);
                EXPECT_NEAR(mpg123_samples(out), seconds * 44100, 0.5 + 0.001 * 44100);
                EXPECT_EQ(mp3val_complaints(out).find("VBR detected"), std::string::npos);
                const Bytes cut = read_file(out);
                const HeaderFrameTag tag = find_header_frame_tag(cut);
                ASSERT_EQ(tag.kind, kind);
                ASSERT_NE(tag.toc, 0u);
                EXPECT_EQ(get_be(cut, tag.frames, 4), ffprobe_packets(out));
                EXPECT_EQ(get_be(cut, tag.bytes, 4), cut.size());
                EXPECT_TRUE(std::is_sorted(cut.begin() + static_cast<std::ptrdiff_t>(tag.toc),
                                           cut.begin() + static_cast<std::ptrdiff_t>(tag.toc + 100)));
            }
        }
        // -x: the bytes of the range as they are
        SCOPED_TRACE(std::string(file) + " -x");
        const Outcome outcome = run({stream.string(), "out.mp3", "-s40", "-e120", "-x"}, stream);
        ASSERT_EQ(outcome.status, 0) << outcome.out;
        EXPECT_EQ(outcome.out.find("header frame"), std::string::npos) << outcome.out;
        const std::string name = std::string("mp3/") + file;
        const std::vector<std::uint32_t> offsets = Fixture{name.c_str(), "", 0}.offsets();
        const Bytes bytes = read_file(stream);
        EXPECT_EQ(read_file(dir_ / "out.mp3"),
                  Bytes(bytes.begin() + offsets[40], bytes.begin() + offsets[120]));
    }
}

// Behind an ID3v2 tag the made Xing frame describes the frames from the
// first behind the tag, for a cut from the start as for one from the middle.
TEST_F(HeaderFrameCutTest, MadeXingFrameBehindAFrontTagDescribesTheFramesBehindIt) {
    require_oracles();
    const Bytes stream = read_file(test_data / "mp3" / "v2_44k_noheader.mp3");
    Id3v2Spec front;
    front.frames = {{"TIT2", latin1("Front")}};
    Bytes tagged = id3v2_tag(front);
    tagged.insert(tagged.end(), stream.begin(), stream.end());
    const fs::path input = dir_ / "tagged.mp3";
    write_file(input, tagged);
    for (const std::vector<std::string>& job :
         std::vector<std::vector<std::string>>{{"-e80"}, {"-s40", "-e120"}, {"-p120"}}) {
        SCOPED_TRACE(job.front());
        const Outcome outcome = run_into_work(input, job);
        ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        const bool gapless = outcome.out.find("plays ") != std::string::npos;
        for (const auto& [name, seconds] : lengths_reported(outcome.out)) {
            SCOPED_TRACE(name);
            expect_read_as_reported(dir_ / "work" / name, seconds, gapless, false);
        }
    }
}

TEST_F(HeaderFrameCutTest, FrameTotalsAreThePacketsFfprobeCounts) {
    for (const fs::path& stream : player_fixtures_with_header_frame()) {
        SCOPED_TRACE(stream.filename().string());
        const Outcome outcome = run({stream.string(), "out.mp3", "-f", "-x", "-e1"}, stream);
        EXPECT_EQ(outcome.status, 0);
        const std::size_t at = outcome.out.find(" total frames:");
        ASSERT_NE(at, std::string::npos) << outcome.out;
        EXPECT_EQ(std::stoul(outcome.out.substr(at + 14)),
                  std::stoul(facts_of(stream)["ffprobe_packets"]));
    }
}

// ---------------------------------------------------------------------------
// Layer I frames among Layer III ones

// The table of contents counts each frame by its own header, an MPEG-1
// Layer III frame as 1152 samples; the scan's clock, which the report
// shows, carries the 384 samples of a Layer I frame into the Layer III
// frames behind it. Both are pinned here: a change of either changes what a
// run writes or prints on such a stream.
TEST_F(HeaderFrameCutTest, TableCountsLayerIiiFramesBehindLayerIFramesByTheirHeader) {
    const Bytes lame = vbr_xing.fixture.bytes();
    const std::vector<std::uint32_t> offsets = vbr_xing.fixture.offsets();
    Layer1FrameSpec spec;  // MPEG-1 at 44100 Hz, as the lame stream
    fill_layer1_allocation(spec, 7);
    const Layer1Stream layer1 = make_layer1_stream(spec, 4);
    // the header frame and three Layer III frames, four Layer I frames, Layer III frames
    Bytes input(lame.begin(), lame.begin() + offsets[4]);
    // a LAME tag that names no encoder and fails its CRC is none: the header
    // frame is planned as a Xing frame's, not as a gapless input's
    const std::size_t lame_tag = vbr_xing.xing + 120;
    ASSERT_TRUE(std::equal(input.begin() + lame_tag, input.begin() + lame_tag + 4, "LAME"));
    std::copy_n("GOGO", 4, input.begin() + lame_tag);
    input.insert(input.end(), layer1.bytes.begin(), layer1.bytes.end());
    input.insert(input.end(), lame.begin() + offsets[4], lame.begin() + offsets[16]);
    write_file(dir_ / "in.mp3", input);

    struct Frame {
        std::uint32_t offset;
        std::uint32_t samples;  // by the frame's own header
    };
    std::vector<Frame> frames;
    for (std::uint32_t f = 0; f < 4; ++f)
        frames.push_back({offsets[f], 1152});
    for (const Layer1FrameInfo& info : layer1.frames)
        frames.push_back({offsets[4] + info.offset, 384});
    const auto layer1_bytes = static_cast<std::uint32_t>(layer1.bytes.size());
    for (std::uint32_t f = 4; f < 16; ++f)
        frames.push_back({offsets[f] + layer1_bytes, 1152});
    // the header frame has no number: -e12 takes it and audio frames 0 to 11
    constexpr std::uint32_t range_frames = 12;
    constexpr std::uint32_t behind = range_frames + 1;  // in frames, the header frame first
    const std::uint32_t end_byte = frames[behind].offset;

    const Outcome outcome = run({"in.mp3", "out.mp3", "-e12"}, "in.mp3");
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    // the scan: three Layer III frames of 1152 samples, then nine of 384
    EXPECT_NE(outcome.out.find(length_line(range_frames, (3 * 1152 + 9 * 384) / 44100.0, end_byte)),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find(format(msg_header_frame, "Xing")), std::string::npos) << outcome.out;

    // entry i: the frame during which i % of the frames' play time behind the header frame falls
    std::uint64_t total = 0;
    for (std::uint32_t f = 1; f < behind; ++f)
        total += frames[f].samples;
    const Bytes cut = read_file(dir_ / "out.mp3");
    ASSERT_EQ(cut.size(), end_byte);
    const std::size_t toc = vbr_xing.xing + 16;
    for (std::uint64_t i = 0; i < 100; ++i) {
        std::uint64_t end = 0;
        std::uint32_t f = 1;
        for (; f < behind; ++f) {
            end += frames[f].samples;
            if (100 * end > i * total) break;
        }
        const auto expected = static_cast<std::uint8_t>(
            std::min<std::uint64_t>(std::uint64_t{frames[f].offset} * 256 / end_byte, 255));
        EXPECT_EQ(cut[toc + i], expected) << "table entry " << i;
    }
}

// ---------------------------------------------------------------------------
// The header frame written last

// VELMO_THREADS set to a value for the life of the object, then as it was.
struct ThreadsSetting {
    std::optional<std::string> before;
    explicit ThreadsSetting(const char* value) {
        if (const char* old = std::getenv("VELMO_THREADS")) before = old;
        setenv("VELMO_THREADS", value, 1);
    }
    ~ThreadsSetting() {
        if (before) {
            setenv("VELMO_THREADS", before->c_str(), 1);
        } else {
            unsetenv("VELMO_THREADS");
        }
    }
    ThreadsSetting(const ThreadsSetting&) = delete;
    ThreadsSetting& operator=(const ThreadsSetting&) = delete;
};

// A made header frame's table of contents and music CRC come from the bytes
// behind it, read on a thread beside the copy or, on one thread, by the copy
// itself, and the frame is written last; an output written in place (a
// pipe) gets them from a read before its first byte. Each way gives the same
// bytes, and the music CRC is the CRC of the bytes behind the header frame,
// across many of the copy's chunks too: the lame CBR stream with an Info
// frame, its audio frames repeated to 3.4 MB (a gapless cut of 2.9 MB), and
// a VBR stream that gets a made Xing frame.
TEST_F(HeaderFrameCutTest, HeaderFrameWrittenLastAsAPipeGetsItFirst) {
    const fs::path info = test_data / "mp3" / "cbr128_44k_info.mp3";
    const Bytes lame = read_file(info);
    const std::uint32_t audio = Fixture{"mp3/cbr128_44k_info.mp3", "", 0}.offsets()[1];
    Bytes repeated = lame;
    while (repeated.size() < 3'400'000)
        repeated.insert(repeated.end(), lame.begin() + audio, lame.end());
    const fs::path longer = dir_ / "long.mp3";
    write_file(longer, repeated);
    const std::vector<std::pair<fs::path, std::vector<std::string>>> cases = {
        {longer, {"-ss10", "-ls180"}},
        {longer, {"-s5", "-p4000"}},
        {info, {"-s40", "-e120"}},
        {test_data / "mp3" / "v2_44k_noheader.mp3", {"-s40", "-e120"}}};
    for (const auto& [stream, job] : cases) {
        SCOPED_TRACE(stream.filename().string() + " " + job.front() + " " + job.back());
        std::map<std::string, Bytes> outputs;
        for (const char* threads : {"4", "1"}) {
            const ThreadsSetting setting(threads);
            const Outcome outcome = run_into_work(stream, job);
            ASSERT_EQ(outcome.status, 0) << outcome.out;
            for (const auto& entry : fs::directory_iterator(dir_ / "work")) {
                const Bytes bytes = read_file(entry.path());
                const std::string name = entry.path().filename().string();
                if (outputs.count(name) != 0) {
                    EXPECT_EQ(bytes, outputs[name]) << name << " on one thread";
                    continue;
                }
                outputs[name] = bytes;
                const HeaderFrameTag tag = find_header_frame_tag(bytes);
                ASSERT_NE(tag.lame, 0u) << name;
                const std::size_t frame = read_layer3_frame(bytes)->length;
                EXPECT_EQ(get_be(bytes, tag.lame + 32, 2),
                          crc16_bitwise(bytes, frame, bytes.size()))
                    << name << ": music CRC";
            }
        }
        if (job.back().rfind("-p", 0) == 0) continue;  // pieces are files
        std::vector<std::string> args = {stream.string(), "-"};
        args.insert(args.end(), job.begin(), job.end());
        const Outcome piped = run(args, stream);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), outputs["out.mp3"])
            << "through a pipe";
    }
}

}  // namespace
}  // namespace velmo
