#include "tests/layer1_generator.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmo::test {
namespace {

// The bit counts and lengths a reader of Layer I must find, worked out by
// hand from the frame syntax.
struct SizeCase {
    const char* name;
    int mode;
    int mode_extension;
    int coded_sb;  // the subband given allocation a, or -1 for none
    int a;
    std::uint32_t audio_bits;
};

constexpr SizeCase size_cases[] = {
    {"MonoSilent", 3, 0, -1, 0, 128},
    {"StereoSilent", 0, 0, -1, 0, 256},
    {"DualSilent", 2, 0, -1, 0, 256},
    {"JointBound4Silent", 1, 0, -1, 0, 144},
    {"JointBound8Silent", 1, 1, -1, 0, 160},
    {"JointBound12Silent", 1, 2, -1, 0, 176},
    {"JointBound16Silent", 1, 3, -1, 0, 192},
    // one shared field, two scalefactors, twelve 4-bit samples: 64 bits
    {"JointSharedSubband", 1, 0, 20, 3, 144 - 4 + 64},
    // two fields, two scalefactors, twenty-four 4-bit samples: 116 bits
    {"JointSeparateSubband", 1, 3, 2, 3, 192 - 8 + 116},
    // 4 + 6 + 12 x 16 = 202 bits
    {"MonoAllocation15", 3, 0, 7, 15, 128 - 4 + 202},
};

TEST(Layer1Generator, AudioBitsFollowTheFrameSyntax) {
    for (const SizeCase& c : size_cases) {
        SCOPED_TRACE(c.name);
        Layer1FrameSpec spec;
        spec.mode = c.mode;
        spec.mode_extension = c.mode_extension;
        if (c.coded_sb >= 0) {
            spec.allocation[0][static_cast<std::size_t>(c.coded_sb)] =
                static_cast<std::uint8_t>(c.a);
            spec.allocation[1][static_cast<std::size_t>(c.coded_sb)] =
                static_cast<std::uint8_t>(c.a);
        }
        EXPECT_EQ(layer1_audio_bits(spec), c.audio_bits);
        const Layer1Frame frame = make_layer1_frame(spec);
        EXPECT_EQ(frame.audio_bits, c.audio_bits);
    }
}

TEST(Layer1Generator, FramesHaveTheirDeclaredLength) {
    struct Case {
        int id;
        int bitrate_index;
        int sampling_frequency;
        int padding_bit;
        std::uint32_t bytes;
    };
    constexpr Case cases[] = {
        {1, 1, 1, 0, 32},    // 32 kbps, 48 kHz: 8 slots
        {1, 14, 0, 0, 484},  // 448 kbps, 44.1 kHz: 121 slots
        {1, 14, 0, 1, 488},  // and one padding slot
        {1, 12, 2, 0, 576},  // 384 kbps, 32 kHz: 144 slots
        {1, 4, 0, 1, 140},   // 128 kbps, 44.1 kHz: 34 slots and padding
        {0, 1, 2, 0, 96},    // half-rate 32 kbps, 16 kHz: 24 slots
        {0, 14, 0, 0, 556},  // half-rate 256 kbps, 22.05 kHz: 139 slots
        {0, 14, 0, 1, 560},  // and one padding slot
        {0, 9, 2, 0, 432},   // half-rate 144 kbps (MPEG-1: 288), 16 kHz: 108 slots
        {0, 8, 1, 0, 256},   // half-rate 128 kbps, 24 kHz: 64 slots
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Layer1FrameSpec spec;
        spec.mode = 3;  // a stereo frame at 32 kbps has no room for its 256 allocation bits
        spec.id = c.id;
        spec.bitrate_index = c.bitrate_index;
        spec.sampling_frequency = c.sampling_frequency;
        spec.padding_bit = c.padding_bit;
        spec.ancillary_byte = 0xA5;
        EXPECT_EQ(layer1_frame_length(spec), c.bytes);
        const Layer1Frame frame = make_layer1_frame(spec);
        ASSERT_EQ(frame.bytes.size(), c.bytes);
        EXPECT_EQ(frame.bytes[0], 0xFF);
        // id, layer field 3, no crc_check word
        EXPECT_EQ(frame.bytes[1], c.id == 1 ? 0xFF : 0xF7);
        EXPECT_EQ(frame.bytes.back(), 0xA5);
    }
}

TEST(Layer1Generator, StreamRecordsWhereEachFrameAndItsAudioDataEnd) {
    Layer1FrameSpec spec;
    spec.bitrate_index = 4;
    spec.crc = true;
    fill_layer1_allocation(spec, 7);
    spec.ancillary_byte = 0x5A;
    const Layer1Stream stream = make_layer1_stream(spec, 6, Layer1Padding::as_encoder);
    ASSERT_EQ(stream.frames.size(), 6u);
    std::uint32_t offset = 0;
    int padded = 0;
    for (const Layer1FrameInfo& f : stream.frames) {
        EXPECT_EQ(f.offset, offset);
        EXPECT_EQ(stream.bytes[f.offset], 0xFF);
        EXPECT_EQ(f.audio_end_bit, std::uint64_t{f.offset} * 8 + 48 + f.audio_bits);
        // Everything from the first whole byte behind the audio data is ancillary.
        for (std::uint64_t i = (f.audio_end_bit + 7) / 8; i < f.offset + f.length; ++i) {
            ASSERT_EQ(stream.bytes[i], 0x5A) << "at " << i;
        }
        padded += f.length == 140 ? 1 : 0;
        offset += f.length;
    }
    EXPECT_EQ(offset, stream.bytes.size());
    // 128 kbps at 44.1 kHz is 34.83 slots a frame: six frames fall 4.98 slots
    // behind, so four are padded.
    EXPECT_EQ(padded, 4);
}

TEST(Layer1Generator, RefusesAudioDataThatOverflowsTheFrame) {
    Layer1FrameSpec spec;
    spec.bitrate_index = 1;  // 32 bytes
    spec.mode = 3;
    spec.allocation[0][0] = 14;
    EXPECT_THROW(make_layer1_frame(spec), std::invalid_argument);
}

// --- Decoding generated streams with ffmpeg ---

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScratchDir {
   public:
    ScratchDir()
        : path_(std::filesystem::temp_directory_path() /
                ("velmo-layer1-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
};

// Runs a shell command line; its standard output and error are kept apart.
Run run(const std::string& command, const ScratchDir& dir) {
    const std::filesystem::path out = dir.path() / "stdout";
    const std::filesystem::path err = dir.path() / "stderr";
    const int raw =
        std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
    Run result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::filesystem::path write_stream(const ScratchDir& dir, const std::string& name,
                                   const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = dir.path() / (name + ".mp1");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// ffmpeg decodes the stream into 16-bit samples, checking every crc_check
// word when asked to; ffprobe counts the frames it decodes; mpg123 decodes it
// too and reports any frame whose fields need more bits than the frame holds
// (ffmpeg reads zeros there).
struct Decoded {
    Run decode;
    Run probe;
    Run mpg123;
};

Decoded decode_with_ffmpeg(const std::filesystem::path& path, bool check_crc,
                           const ScratchDir& dir) {
    const std::string quoted = "'" + path.string() + "'";
    Decoded d;
    d.decode = run(std::string("ffmpeg -nostdin -v error ") +
                       (check_crc ? "-err_detect crccheck " : "") + "-i " + quoted + " -f s16le -",
                   dir);
    d.probe =
        run("ffprobe -v error -count_frames -select_streams a:0 -show_entries "
            "stream=codec_name,sample_rate,channels,nb_read_frames -of default=nw=1 " +
                quoted,
            dir);
    d.mpg123 = run("mpg123 -s " + quoted, dir);
    return d;
}

bool reports_error(const Run& r) {
    return r.err.find("error") != std::string::npos;
}

struct DecodeCase {
    const char* name;
    int id;
    int mode;
    int mode_extension;
    int bitrate_index;
    int sampling_frequency;
    bool crc;
    int frames;
};

constexpr DecodeCase decode_cases[] = {
    {"MonoAt32k64", 1, 3, 0, 2, 2, false, 20},
    {"MonoAt44k32Crc", 1, 3, 0, 1, 0, true, 25},
    {"StereoAt44k384Crc", 1, 0, 0, 12, 0, true, 30},
    {"StereoAt48k192", 1, 0, 0, 6, 1, false, 30},
    {"JointBound4At44k448", 1, 1, 0, 14, 0, false, 30},
    {"JointBound8At48k320Crc", 1, 1, 1, 10, 1, true, 30},
    {"JointBound12At32k256", 1, 1, 2, 8, 2, false, 30},
    {"JointBound16At44k128Crc", 1, 1, 3, 4, 0, true, 30},
    {"DualAt32k448Crc", 1, 2, 0, 14, 2, true, 30},
    {"DualAt44k160", 1, 2, 0, 5, 0, false, 30},
    {"HalfRateMonoAt16k32", 0, 3, 0, 1, 2, false, 20},
    {"HalfRateMonoAt22k48Crc", 0, 3, 0, 2, 0, true, 25},
    {"HalfRateStereoAt22k256Crc", 0, 0, 0, 14, 0, true, 30},
    {"HalfRateStereoAt24k128", 0, 0, 0, 8, 1, false, 30},
    {"HalfRateJointBound4At16k224", 0, 1, 0, 13, 2, false, 30},
    {"HalfRateJointBound8At24k192Crc", 0, 1, 1, 12, 1, true, 30},
    {"HalfRateJointBound12At22k176", 0, 1, 2, 11, 0, false, 30},
    {"HalfRateJointBound16At16k144Crc", 0, 1, 3, 9, 2, true, 30},
    {"HalfRateDualAt24k160Crc", 0, 2, 0, 10, 1, true, 30},
    {"HalfRateDualAt22k64", 0, 2, 0, 4, 0, false, 30},
};

// [id][sampling_frequency]
constexpr const char* rate_names[2][3] = {{"22050", "24000", "16000"}, {"44100", "48000", "32000"}};

TEST(Layer1Generator, FfmpegDecodesEveryFrameWithoutError) {
    ASSERT_TRUE(have_tool("ffmpeg") && have_tool("ffprobe") && have_tool("mpg123"))
        << "ffmpeg, ffprobe and mpg123 are required to check the generated Layer I streams "
           "(apt-get install ffmpeg mpg123)";
    const ScratchDir dir;
    std::uint32_t seed = 1;
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(c.name);
        Layer1FrameSpec spec;
        spec.id = c.id;
        spec.mode = c.mode;
        spec.mode_extension = c.mode_extension;
        spec.bitrate_index = c.bitrate_index;
        spec.sampling_frequency = c.sampling_frequency;
        spec.crc = c.crc;
        Layer1FrameSpec silent = spec;
        fill_layer1_allocation(spec, seed++);
        ASSERT_GT(layer1_audio_bits(spec), layer1_audio_bits(silent));
        const Layer1Stream stream = make_layer1_stream(spec, c.frames, Layer1Padding::as_encoder);
        // ffmpeg's Layer I CRC check takes the 256 bits behind the crc_check
        // word of any two-channel frame, also in joint stereo, where the
        // allocation fields the CRC covers are fewer (madplay takes them as
        // sent and accepts these frames): no CRC check for joint stereo.
        const bool check_crc = c.mode != 1;
        const Decoded d =
            decode_with_ffmpeg(write_stream(dir, c.name, stream.bytes), check_crc, dir);
        const std::size_t channels = c.mode == 3 ? 1 : 2;
        const std::size_t pcm_bytes = std::size_t{384} * 2 * channels * std::size_t(c.frames);
        EXPECT_EQ(d.decode.status, 0);
        EXPECT_EQ(d.decode.err, "");
        EXPECT_EQ(d.decode.out.size(), pcm_bytes);
        EXPECT_EQ(d.probe.status, 0);
        EXPECT_EQ(d.probe.err, "");
        EXPECT_EQ(d.probe.out, std::string("codec_name=mp1\nsample_rate=") +
                                   rate_names[c.id][c.sampling_frequency] +
                                   "\nchannels=" + (c.mode == 3 ? "1" : "2") +
                                   "\nnb_read_frames=" + std::to_string(c.frames) + "\n");
        EXPECT_FALSE(reports_error(d.mpg123)) << d.mpg123.err;
        EXPECT_EQ(d.mpg123.out.size(), pcm_bytes);
    }
}

// Shows that the checks above are live: a wrong crc_check word makes ffmpeg
// report a CRC mismatch, and an allocation raised behind the CRC's back in a
// frame with no room for its samples makes mpg123 report missing bits.
TEST(Layer1Generator, DecodersReportBrokenFrames) {
    ASSERT_TRUE(have_tool("ffmpeg") && have_tool("ffprobe") && have_tool("mpg123"))
        << "ffmpeg, ffprobe and mpg123 are required (apt-get install ffmpeg mpg123)";
    const ScratchDir dir;
    Layer1FrameSpec spec;
    spec.mode = 3;
    spec.bitrate_index = 2;  // 64 kbps at 44.1 kHz: 68 bytes
    spec.crc = true;
    fill_layer1_allocation(spec, 5);  // leaves a few bits unused
    ASSERT_EQ(spec.allocation[0][31], 0);

    Layer1Stream wrong_crc = make_layer1_stream(spec, 8);
    wrong_crc.bytes[wrong_crc.frames[5].offset + 5] ^= 0x01;
    const Decoded crc =
        decode_with_ffmpeg(write_stream(dir, "wrong-crc", wrong_crc.bytes), true, dir);
    EXPECT_NE(crc.decode.err.find("CRC mismatch"), std::string::npos) << crc.decode.err;

    spec.crc = false;  // 16 bits more room; the raised allocation needs 78
    ASSERT_GT(layer1_audio_bits(spec) + 78, layer1_frame_length(spec) * 8 - 32);
    Layer1Stream overrun = make_layer1_stream(spec, 8);
    // The low nibble of header byte 4 + 15 is the allocation of subband 31.
    overrun.bytes[overrun.frames[5].offset + 4 + 15] |= 0x05;
    const Decoded missing =
        decode_with_ffmpeg(write_stream(dir, "overrun", overrun.bytes), false, dir);
    EXPECT_TRUE(reports_error(missing.mpg123)) << missing.mpg123.err;
}

}  // namespace
}  // namespace velmo::test
