// End-to-end: the silence options on the committed silence fixtures. -q and
// its rule (-qT, -qtL) list the silences and write nothing; -pqT splits in
// their middles and -aT moves the split points of -ps to them, each piece
// the input's bytes between its split points. The silences the listings
// show are the ones ffmpeg's silencedetect finds in the decoded audio (the
// .silences files beside the fixtures), on velmo's timeline.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "tests/e2e_support.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

const fs::path silence_data = test_data / "silence";

// The input's path is expected just as it was given on the command line. No line for an output
// follows it, unlike head() in the split tests, which takes the output pattern as well.
std::string listing_head(const fs::path& input, const char* specs) {
    return std::string(msg_banner) + format(msg_input_name, input.c_str()) + specs;
}

// At 48 kbps and 48000 Hz a Layer II frame holds 1152 samples, which is 24 ms and 144 bytes. The
// split tests' figures for this stream rest on that: frame 233 starts at 233 * 0.024 = 5.592 s and
// at byte 233 * 144 = 33552.
constexpr const char* speech_specs = "  music specs: layerII, single-channel, 48kbps, 48000Hz\n";
constexpr const char* tones_specs = "  music specs: layerIII, single-channel, 64kbps, 22050Hz\n";
constexpr const char* cbr_specs = "  music specs: layerIII, single-channel, 56kbps, 44100Hz\n";
constexpr const char* joint_specs = "  music specs: layerIII, joint-stereo, 128kbps, 44100Hz\n";

struct ListingCase {
    // Becomes the googletest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* file;
    std::vector<std::string> options;
    const char* specs;
    // The whole listing behind the specs line, compared as text, so the order, the padding and the
    // rounding of the figures count too.
    std::string silences;
};

// The cases on one stream differ in the rule alone. Under -qt-60 the silence at 5.008 s, whose
// loudest level is -56 dB, drops out, and the last one starts at 16.488 s instead of 16.456 s, as
// its louder edge no longer counts. The Layer II times move in steps of 8 ms, a third of a frame;
// the Layer III ones in granules of 576 samples, about 13 ms at 44.1 kHz. A listed length may fall
// a little short of the one asked for: 0.296 s appears under -q0.3.
const ListingCase listing_cases[] = {
    {"DefaultRule", "speech_48k_mono_48.mp2", {"-q"}, speech_specs,
     "      silence:     5.008sec to     6.200sec,  1.192sec,  -56 dB\n"
     "      silence:    10.008sec to    15.000sec,  4.992sec,  -96 dB\n"
     "      silence:    16.456sec to    18.104sec,  1.648sec,  -50 dB\n"},
    {"ShortestAndThreshold", "speech_48k_mono_48.mp2", {"-q0.3", "-qt-60"}, speech_specs,
     "      silence:     1.608sec to     1.904sec,  0.296sec,  -68 dB\n"
     "      silence:     3.104sec to     3.600sec,  0.496sec,  -66 dB\n"
     "      silence:    10.008sec to    15.000sec,  4.992sec,  -96 dB\n"
     "      silence:    16.488sec to    18.104sec,  1.616sec,  -68 dB\n"},
    {"LongerShortest", "speech_48k_mono_48.mp2", {"-q", "-q2"}, speech_specs,
     "      silence:    10.008sec to    15.000sec,  4.992sec,  -96 dB\n"},
    {"OnlyTheRange", "speech_48k_mono_48.mp2", {"-q", "-ss11", "-es17"}, speech_specs,
     // the range ends 0.5 s into the silence of 16.456 to 18.104
     "      silence:    10.992sec to    15.000sec,  4.008sec,  -96 dB\n"},
    // Layer III from the main data, through the bit reservoir: ffmpeg's
    // silences (tests/data/silence/*.silences) on velmo's timeline, which
    // leaves the header frame out, as the cuts' times do, and counts the
    // encoder delay and the decoder's delay
    // (0.050 s at 22.05 kHz, 0.012 s at 44.1 kHz)
    {"HalfRateLayer3", "tones_22k_mono_v7.mp3", {"-q"}, tones_specs,
     "      silence:     2.978sec to     3.918sec,  0.940sec,  -79 dB\n"
     "      silence:     5.172sec to     7.105sec,  1.933sec,  -54 dB\n"
     "      silence:    10.136sec to    11.311sec,  1.176sec,  -55 dB\n"
     "      silence:    12.356sec to    15.308sec,  2.952sec,  -54 dB\n"},
    {"HalfRateLayer3Below60", "tones_22k_mono_v7.mp3", {"-q0.3", "-qt-60"}, tones_specs,
     "      silence:     1.567sec to     1.907sec,  0.340sec,  -96 dB\n"
     "      silence:     2.978sec to     3.918sec,  0.940sec,  -79 dB\n"
     "      silence:    10.162sec to    11.311sec,  1.149sec,  -92 dB\n"
     "      silence:    12.382sec to    15.308sec,  2.926sec,  -83 dB\n"},
    {"Layer3Cbr", "speech_44k_mono_cbr56.mp3", {"-q"}, cbr_specs,
     "      silence:     5.029sec to     6.204sec,  1.176sec,  -51 dB\n"
     "      silence:    10.031sec to    15.007sec,  4.976sec,  -66 dB\n"
     "      silence:    16.483sec to    18.103sec,  1.620sec,  -54 dB\n"},
    {"Layer3CbrBelow60", "speech_44k_mono_cbr56.mp3", {"-q0.3", "-qt-60"}, cbr_specs,
     "      silence:     1.633sec to     1.907sec,  0.274sec,  -91 dB\n"
     "      silence:     3.135sec to     3.605sec,  0.470sec,  -82 dB\n"
     "      silence:    10.031sec to    15.007sec,  4.976sec,  -66 dB\n"
     "      silence:    16.496sec to    18.103sec,  1.607sec,  -63 dB\n"},
    {"Layer3MiddleSide", "joint_44k_v6.mp3", {"-q"}, joint_specs,
     "      silence:     3.331sec to     4.702sec,  1.371sec,  -96 dB\n"
     "      silence:     5.734sec to     8.202sec,  2.469sec,  -51 dB\n"
     "      silence:     9.234sec to    10.305sec,  1.071sec,  -96 dB\n"},
    {"Layer3MiddleSideBelow40", "joint_44k_v6.mp3", {"-qt-40"}, joint_specs,
     "      silence:     3.304sec to     4.702sec,  1.398sec,  -41 dB\n"
     "      silence:     5.734sec to     8.202sec,  2.469sec,  -51 dB\n"
     "      silence:     9.234sec to    10.305sec,  1.071sec,  -96 dB\n"},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class SilenceListingTest : public EndToEndTest,
                           public ::testing::WithParamInterface<ListingCase> {};

TEST_P(SilenceListingTest, ListsTheSilencesAndWritesNothing) {
    const ListingCase& c = GetParam();
    const fs::path input = silence_data / c.file;
    std::vector<std::string> args{input.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args, input);
    EXPECT_EQ(outcome.out, listing_head(input, c.specs) + c.silences);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    // The input is read from the fixture folder and never copied here, so any entry in the
    // directory would have come from the run.
    EXPECT_TRUE(fs::is_empty(dir_));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SilenceListingTest, ::testing::ValuesIn(listing_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

class SilenceTest : public EndToEndTest {};

TEST_F(SilenceTest, AnOutputPathBesideTheListingIsNotWritten) {
    const fs::path input = silence_data / "speech_48k_mono_48.mp2";
    // The later -q2 sets the shortest length, which leaves out the silences of 1.192 and 1.648
    // seconds. The output path changes nothing in the expected text: its name is not even printed.
    const Outcome outcome = run({input.string(), "out.mp2", "-q", "-q2"}, input);
    EXPECT_EQ(outcome.out,
              listing_head(input, speech_specs) +
                  "      silence:    10.008sec to    15.000sec,  4.992sec,  -96 dB\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
}

// The piece of a split: its name, its lines and the stretch of the input.
struct PieceSeen {
    const char* name;
    // Counted from 0 in the input, not in the piece. Where pieces follow on from each other, frame
    // plus frames is the next one's frame, as in 233 + 288 = 521, and byte plus bytes is its byte.
    std::uint32_t frame;
    double seconds;
    std::uint32_t byte;
    std::uint32_t frames;
    double length;
    std::uint32_t bytes;
};

// Pieces must be given in the order in which the run reports them, since the result is one text.
std::string piece_lines(const std::vector<PieceSeen>& pieces) {
    std::string text;
    for (const PieceSeen& p : pieces) {
        text += format(msg_piece_line, p.name) + start_line(p.frame, p.seconds, p.byte) +
                length_line(p.frames, p.length, p.bytes);
    }
    return text;
}

// Looks only at the pieces named; one too many shows up in the comparison of the printed lines
// instead.
void expect_pieces(const fs::path& dir, const Bytes& input, const std::vector<PieceSeen>& pieces) {
    for (const PieceSeen& p : pieces) {
        SCOPED_TRACE(p.name);
        // Nothing checks the bounds here, so byte + bytes of each row must stay within the input.
        const Bytes expected(input.begin() + p.byte, input.begin() + p.byte + p.bytes);
        EXPECT_EQ(read_file(dir / p.name), expected);
    }
}

TEST_F(SilenceTest, SplitsInTheMiddleOfEverySilence) {
    const fs::path input = silence_data / "speech_48k_mono_48.mp2";
    // The first middle is (5.008 + 6.200) / 2 = 5.604 s, inside frame 233 (5.592 to 5.616 s), and
    // the cut falls at that frame's start. The second, 12.504 s, is exactly where frame 521
    // starts.
    const Outcome outcome = run({input.string(), "p%d.mp2", "-pq1"}, input);
    // the silences of 5.008 to 6.200 and 10.008 to 15.000; the one of 16.456
    // to 18.104 leaves less than 5 s behind it
    const std::vector<PieceSeen> pieces{
        {"p1.mp2", 0, 0.0, 0, 233, 5.592, 33552},
        {"p2.mp2", 233, 5.592, 33552, 288, 6.912, 41472},
        {"p3.mp2", 521, 12.504, 75024, 284, 6.816, 40896},
    };
    EXPECT_EQ(outcome.out, head(input.string(), "p%d.mp2") + speech_specs + piece_lines(pieces));
    EXPECT_EQ(outcome.status, 0);
    expect_pieces(dir_, read_file(input), pieces);
}

TEST_F(SilenceTest, MovesSplitPointsToTheNearestSilence) {
    const fs::path input = silence_data / "speech_48k_mono_48.mp2";
    // The split points wanted are 4, 8, 12 and 16 s. The one at 4 s lies in frame 166, which
    // starts at 3.984 s, so the move to 5.592 s reads +1.608. That is more than the window of 1.5
    // s, yet it is made: the silence itself begins at 5.008 s, within reach. From 8 s the nearest
    // edges, 6.200 and 10.008 s, are both too far.
    const Outcome outcome = run({input.string(), "a%d.mp2", "-ps4", "-a1.5"}, input);
    const std::vector<PieceSeen> pieces{
        {"a1.mp2", 0, 0.0, 0, 233, 5.592, 33552},
        {"a2.mp2", 233, 5.592, 33552, 100, 2.4, 14400},
        {"a3.mp2", 333, 7.992, 47952, 188, 4.512, 27072},
        {"a4.mp2", 521, 12.504, 75024, 199, 4.776, 28656},
        {"a5.mp2", 720, 17.28, 103680, 85, 2.04, 12240},
    };
    // A line for each split point, moved or not, comes before the first piece's lines.
    EXPECT_EQ(outcome.out,
              head(input.string(), "a%d.mp2") + speech_specs +
                  "        moved:    +1.608sec, split point 1 to     5.592sec\n"
                  "     no silence within 1.5sec of split point 2 at     7.992sec: it stays\n"
                  "        moved:    +0.504sec, split point 3 to    12.504sec\n"
                  "        moved:    +1.296sec, split point 4 to    17.280sec\n" +
                  piece_lines(pieces));
    EXPECT_EQ(outcome.status, 0);
    expect_pieces(dir_, read_file(input), pieces);
}

TEST_F(SilenceTest, RefusesWhatTheSilenceOptionsCannotTake) {
    const fs::path input = silence_data / "speech_48k_mono_48.mp2";
    struct Refusal {
        std::vector<std::string> options;
        std::string line;
    };
    // Each row puts the refused argument last. -a0 needs -p10 in front of it, or it would be
    // refused for the lack of a split rather than for its window. -pq needs a number, although -q
    // alone is a valid rule.
    const std::vector<Refusal> refusals{
        {{"-a2"}, format(msg_refused, "-a2", why_snap_without_split)},
        {{"-p10", "-a0"}, format(msg_refused, "-a0", why_snap_window)},
        {{"-q0"}, format(msg_refused, "-q0", why_silence_seconds)},
        {{"-qtx"}, format(msg_refused, "-qtx", why_silence_level)},
        {{"-pq"}, format(msg_refused, "-pq", why_silence_seconds)},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> args{input.string(), "out.mp2"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        // Names the refused argument in a failure, which relies on its being the last in the row.
        SCOPED_TRACE(args.back());
        const Outcome outcome = run(args, input);
        // The reason goes to standard error, while the banner and the usage go to standard output.
        EXPECT_EQ(outcome.err, r.line);
        EXPECT_EQ(outcome.out, std::string(msg_banner) + usage);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

}  // namespace
}  // namespace velmo
