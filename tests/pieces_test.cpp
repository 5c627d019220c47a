// The pieces a scan records, against their definition worked out by brute
// force from every frame's play time: by frames, every N-th frame of the
// range from its first on; by seconds, the frame playing at t0 + k*T for
// every k, each frame once.

#include "cli/scan_lines.h"
#include "scan/pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/run.h"
#include "stream/frame_clock.h"
#include "stream/id3v2_tag.h"
#include "tests/bit_writer.h"
#include "tests/command_line_support.h"

namespace velmo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Silent Layer II frames at 32 kbps, single channel, by the header's
// sampling_frequency: 0 44100 Hz (104 bytes), 1 48000 Hz (96), 2 32000 Hz
// (144), 3 reserved (no play time; 96 bytes, found behind the walk).
constexpr std::uint32_t frame_size[] = {104, 96, 144, 96};

// Both lists are indexed by frame number: offsets[i] is the byte where frame i begins, counted
// from the front of head, and ends[i] is the play time once it is over.
struct Stream {
    Bytes bytes;
    std::vector<std::uint32_t> offsets;
    std::vector<FrameClock> ends;  // the play time after each frame
};

// Frames at the given sampling_frequency values, behind head.
Stream stream_of(const std::vector<int>& rates, const Bytes& head = {}) {
    Stream s;
    s.bytes = head;
    FrameClock clock{};
    for (const int rate : rates) {
        s.offsets.push_back(static_cast<std::uint32_t>(s.bytes.size()));
        test::BitWriter w;
        w.put(0xFFF, 12);
        w.put(1, 1);  // id
        w.put(2, 2);  // Layer II
        w.put(1, 1);  // no crc
        w.put(1, 4);  // 32 kbps
        w.put(static_cast<std::uint32_t>(rate), 2);
        w.put(0, 1);  // no padding
        w.put(0, 1);
        w.put(3, 2);  // single channel
        w.put(0, 6);
        Bytes frame = w.bytes();
        // The 32 header bits are followed by zeros up to the frame's length, which is 144 * bit
        // rate / sampling rate rounded down: 144 * 32000 / 44100 = 104.49 gives 104 bytes.
        frame.resize(frame_size[rate], 0);
        s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
        // A Layer II frame holds 1152 samples, 0.024 s at 48 kHz and 0.036 s at 32 kHz. A reserved
        // rate adds no time, so ends repeats the value before it.
        frame_clock_advance(clock, 1152, rate);
        s.ends.push_back(clock);
    }
    return s;
}

std::vector<int> repeated(int rate, int frames) {
    // Parentheses matter: braces would ask for a list of two elements instead of a count and a
    // value.
    return std::vector<int>(static_cast<std::size_t>(frames), rate);
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> rates;
    for (const auto& part : parts)
        rates.insert(rates.end(), part.begin(), part.end());
    return rates;
}

struct Split {
    ScanState state{};
    ByteRange range{};
    PieceLog log{};
    std::vector<Piece> pieces;
};

CutOptions options_of(const std::vector<std::string>& args) {
    // The first three entries stand for the program, its input and its output. The rest point into
    // args, which must outlive the parsing.
    std::vector<const char*> argv{"velmo", "in", "out"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    CutOptions options;
    // ASSERT_TRUE can't be used here, because it returns without a value and this function has to
    // return options.
    EXPECT_TRUE(test::parse_command_line(static_cast<int>(argv.size()), argv.data(), options));
    return options;
}

// Scans the stream as a run does and lists its pieces.
Split split(const Stream& stream, CutOptions options) {
    Split result;
    // fmemopen wants a writable buffer and reads from it directly, so the copy has to live until
    // the reader is closed.
    Bytes memory = stream.bytes;
    std::FILE* file = fmemopen(memory.data(), memory.size(), "rb");
    BitReader reader{};
    bit_reader_attach(reader, file, input_buffer_size);
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    scan_state_reset(result.state);
    // The log takes the piece length from the options and must exist before the scan, which
    // records the later starts in it.
    result.log = piece_log_begin(options);
    ::testing::internal::CaptureStdout();
    // The search begins behind the tag, whose body may hold bytes that look like a frame sync. If
    // no frame is found, the scan is skipped and state and log stay as they were set up.
    if (find_first_sync(reader, id3v2_tag_length(memory), result.state)) {
        scan_frames(reader, options, result.state, scratch, nullptr, &result.log);
    }
    ::testing::internal::GetCapturedStdout();
    bit_reader_close(reader);
    // Settled after the scan, since it needs the positions found there, and before piece_at, which
    // cuts this range into pieces.
    result.range =
        settle_range(options, result.state, static_cast<std::uint32_t>(stream.bytes.size()));
    const std::uint32_t count = piece_count(result.log, result.state);
    for (std::uint32_t i = 0; i < count; ++i)
        result.pieces.push_back(piece_at(result.log, result.state, result.range, i));
    return result;
}

double start_of(const Stream& s, std::uint32_t frame) {
    // A frame starts when the one in front of it ends. Frame 0 has none and starts at zero.
    return frame == 0 ? 0.0 : clock_seconds(s.ends[frame - 1]);
}

// The first frames of the pieces, by the definition.
std::vector<std::uint32_t> expected_firsts(const Stream& s, const CutOptions& options,
                                           std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> firsts{first};
    if (options.piece_frames != 0) {
        // With -p7 over frames 0 to 39 the firsts are 0, 7, 14, 21, 28 and 35, and the last piece
        // has the 5 frames left over. A length beyond the range adds nothing to the first entry.
        for (std::uint32_t f = first + options.piece_frames; f <= last; f += options.piece_frames)
            firsts.push_back(f);
        return firsts;
    }
    // in ticks, the boundaries to the nearest: a time written in decimals
    // (0.072) names that instant, not the double read from it
    const auto ticks_at = [&](std::uint32_t f) {
        return f == 0 ? 0 : clock_ticks(s.ends[f - 1]);
    };
    const std::int64_t t0 = ticks_at(first);
    for (long double k = 1;; ++k) {
        // Each boundary is computed from k, not by adding to the one before, so rounding doesn't
        // pile up.
        const std::int64_t instant =
            t0 + std::llround(k * static_cast<long double>(options.piece_seconds) *
                              static_cast<long double>(clock_ticks_per_second));
        // A boundary at the very end of the range starts no piece. With -ps0.072 over 0.96 s, k =
        // 13 falls at 0.936 s, the start of frame 39, and k = 14 at 1.008 s ends the loop.
        if (!(instant < clock_ticks(s.ends[last]))) break;
        for (std::uint32_t f = first; f <= last; ++f) {
            // The interval is half open: a boundary on a frame edge belongs to the frame that
            // begins there. A frame without play time has an empty interval and can't match.
            if (ticks_at(f) <= instant && instant < clock_ticks(s.ends[f])) {
                // Steps shorter than a frame put several boundaries in one frame: with -ps0.01
                // both 0.01 and 0.02 s lie in frame 0. Instants only rise, so comparing with the
                // last entry is enough.
                if (f != firsts.back()) firsts.push_back(f);
                break;
            }
        }
    }
    return firsts;
}

struct PieceCase {
    const char* name;
    std::vector<int> rates;
    std::vector<std::string> options;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<int> at48 = repeated(1, 40);
const std::vector<int> mixed =
    joined({repeated(0, 10), repeated(1, 10), repeated(2, 10), repeated(1, 5), repeated(0, 5)});
// Frames 10 to 12 and frame 23 have no play time, which leaves 22 of the 26 that do.
const std::vector<int> with_timeless =
    joined({repeated(1, 10), repeated(3, 3), repeated(1, 10), repeated(3, 1), repeated(1, 2)});

// clang-format off
const std::vector<PieceCase> piece_cases = {
    {"OneFrameEach", at48, {"-p1"}},
    {"ThreeFrames", at48, {"-p3"}},
    {"SevenFramesLastShorter", at48, {"-p7"}},
    {"AsManyFramesAsTheRange", at48, {"-p40"}},
    {"MoreFramesThanTheRange", at48, {"-p100"}},
    {"TenthOfASecond", at48, {"-ps0.1"}},
    {"BoundariesOnFrameEdges", at48, {"-ps0.072"}},
    {"ExactlyOneFrame", at48, {"-ps0.024"}},
    {"ShorterThanAFrame", at48, {"-ps0.01"}},
    {"MuchShorterThanAFrame", at48, {"-ps0.001"}},
    {"LongerThanTheRange", at48, {"-ps100"}},
    {"MixedRatesBySeconds", mixed, {"-ps0.05"}},
    {"MixedRatesByLongerSeconds", mixed, {"-ps0.11"}},
    {"MixedRatesByFrames", mixed, {"-p4"}},
    {"MixedRatesShorterThanAFrame", mixed, {"-ps0.007"}},
    {"TimelessFramesStartNoPieceBySeconds", with_timeless, {"-ps0.024"}},
    {"TimelessFramesCountByFrames", with_timeless, {"-p5"}},
    {"StartAndEndTimes", at48, {"-ss0.05", "-es0.5", "-ps0.1"}},
    {"StartAndEndFrames", at48, {"-s3", "-e33", "-p4"}},
    {"StartFrameAndLength", mixed, {"-s3", "-l10", "-ps0.013"}},
    {"LengthInSeconds", mixed, {"-ss0.3", "-ls0.4", "-ps0.1"}},
    {"FullScanPastTheEnd", at48, {"-s3", "-e20", "-p2", "-f"}},
    {"EndBeyondTheLastFrame", at48, {"-s5", "-e99", "-ps0.05"}},
    {"MalformedEndRunsToTheEnd", mixed, {"-e", "-p6"}},
    {"LaterOptionReplacesFrames", at48, {"-p3", "-ps0.1"}},
    {"LaterOptionReplacesSeconds", at48, {"-ps0.1", "-p3"}},
};
// clang-format on

class Pieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(Pieces, FollowTheirDefinitionAndJoinToTheRange) {
    const PieceCase& c = GetParam();
    const Stream stream = stream_of(c.rates);
    const CutOptions options = options_of(c.options);
    const Split s = split(stream, options);
    // The range is taken from the scan itself, so the brute force checks how it is divided, not
    // where it begins and ends.
    const std::uint32_t first = s.state.start_position.frame_number;
    const std::uint32_t last = s.state.end_position.frame_number;
    const std::vector<std::uint32_t> firsts = expected_firsts(stream, options, first, last);

    // The loop below indexes the pieces by the expected list, so differing sizes must stop the
    // test.
    ASSERT_EQ(s.pieces.size(), firsts.size());
    // nothing is kept for frames behind the range
    EXPECT_EQ(s.log.later_starts.size(), firsts.size() - 1);
    // Carries the end of one piece to the start of the next. Starting and finishing on the range's
    // own bytes, it proves that the pieces leave no gap and don't overlap.
    std::uint32_t next_byte = s.range.start_byte;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        SCOPED_TRACE(i);
        const Piece& p = s.pieces[i];
        // One past the piece's last frame: for the last piece of -p7 it is 40, and 40 - 35 = 5
        // frames.
        const std::uint32_t end_frame = i + 1 < firsts.size() ? firsts[i + 1] : last + 1;
        EXPECT_EQ(p.start.frame_number, firsts[i]);
        EXPECT_EQ(p.frames, end_frame - firsts[i]);
        EXPECT_GE(p.frames, 1u);
        EXPECT_EQ(p.bytes.start_byte, next_byte);
        // The last piece ends with the range. Its end_frame may lie behind the last entry of
        // offsets, so that must not be read.
        EXPECT_EQ(p.bytes.end_byte,
                  i + 1 < firsts.size() ? stream.offsets[end_frame] : s.range.end_byte);
        // Compared without tolerance: the start must be the very double that the frame's clock
        // gives.
        EXPECT_EQ(p.start.seconds, start_of(stream, firsts[i]));
        EXPECT_EQ(p.seconds, clock_seconds(stream.ends[end_frame - 1]) - start_of(stream, firsts[i]));
        next_byte = p.bytes.end_byte;
    }
    EXPECT_EQ(next_byte, s.range.end_byte);
}

INSTANTIATE_TEST_SUITE_P(Streams, Pieces, ::testing::ValuesIn(piece_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Pieces, FirstPieceStartsAtByteZeroInFrontOfATag) {
    // Ten header bytes, whose size field says 20, and a body of 20 bytes. The body holds FF FE and
    // FF FB, which read as a frame sync to a search that doesn't skip the tag.
    const Bytes tag = {'I',  'D', '3', 3, 0, 0, 0, 0, 0, 20, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF,
                       0xFB, 0,   0,   0, 0, 0, 0, 0, 0, 0,  0,    0,    0,    0,    0};
    const Stream stream = stream_of(at48, tag);
    const Split s = split(stream, options_of({"-p10"}));
    ASSERT_EQ(s.pieces.size(), 4u);
    EXPECT_EQ(s.pieces[0].bytes.start_byte, 0u);
    // The tag travels with the first piece: 30 bytes and ten frames of 96 make it end at byte 990.
    EXPECT_EQ(s.pieces[0].bytes.end_byte, stream.offsets[10]);
    EXPECT_EQ(s.pieces[3].bytes.end_byte, stream.bytes.size());
}

TEST(Pieces, TimesFarShorterThanAnyFrameMakeAPieceOfEveryFrame) {
    const Stream stream = stream_of(with_timeless);
    // The last value is the smallest positive double. The counts are written out because
    // expected_firsts steps through every k and would need over 500 million steps even for 1e-9.
    for (const char* time : {"-ps1e-9", "-ps1e-300", "-ps4.9e-324"}) {
        SCOPED_TRACE(time);
        const Split s = split(stream, options_of({time}));
        // every frame that plays; the timeless ones join the piece in front of them
        ASSERT_EQ(s.pieces.size(), 10u + 10u + 2u);
        // Pieces 0 to 9 start at the first ten frames. Frames 10 to 12 join piece 9, making it 4
        // frames long, so piece 10 starts at frame 13.
        EXPECT_EQ(s.pieces[10].start.frame_number, 13u);
        EXPECT_EQ(s.pieces[10].frames, 1u);
        EXPECT_EQ(s.pieces[9].frames, 4u);
    }
}

TEST(Pieces, EndBeforeTheStartLeavesOnePiece) {
    // the scan finds the end before the start; the report refuses the range
    const Split s = split(stream_of(at48), options_of({"-ss0.3", "-e5", "-p1"}));
    // The first piece isn't kept in later_starts, so an empty log still counts as one piece.
    EXPECT_EQ(s.pieces.size(), 1u);
    EXPECT_TRUE(s.log.later_starts.empty());
}

// A clock of samples at 48 kHz.
FrameClock clock_48k(std::int32_t samples) {
    FrameClock clock{};
    // Whole seconds and the rest are split by hand: 72000 samples become 1 s and 24000 samples.
    clock.whole_seconds = static_cast<std::uint32_t>(samples / 48000);
    clock.samples_48000 = samples % 48000;
    frame_clock_normalise(clock);
    return clock;
}

TEST(FirstBoundary, IsTheFirstAtOrAfterTheInstant) {
    struct Case {
        std::int32_t t0, instant;  // samples at 48 kHz
        double step, from, expected;
    };
    // A step of 0.1 s is 4800 samples: instant 4800 is met by boundary 1, 4801 needs boundary 2,
    // and 16800, at 3.5 steps, needs 4. Starting from 7 gives 7, as the search doesn't go back
    // below from. An instant before t0 also gives from.
    const Case cases[] = {
        {0, 2400, 0.1, 1, 1},    {0, 4800, 0.1, 1, 1},     {0, 4801, 0.1, 1, 2},
        {0, 16800, 0.1, 1, 4},   {0, 16800, 0.1, 7, 7},    {24000, 48000, 0.25, 1, 2},
        {0, 3456, 0.024, 1, 3},  {0, 240000, 1e300, 1, 1}, {96000, 48000, 1.0, 1, 1},
        // 0.3 and 0.7 are no doubles: the boundary is the instant they name
        {0, 14400, 0.1, 1, 3},   {0, 33600, 0.7, 1, 1},    {0, 33601, 0.7, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.t0 << " " << c.step << " " << c.instant);
        const FrameClock t0 = clock_48k(c.t0);
        const FrameClock instant = clock_48k(c.instant);
        const double k = first_boundary_at_or_after(t0, c.step, instant, c.from);
        EXPECT_EQ(k, c.expected);
        EXPECT_TRUE(span_at_most(t0, instant, c.step, static_cast<std::uint64_t>(k)));
        // The boundary before k must fall short of the instant, or k wouldn't be the first. When k
        // equals from this says nothing: from 7, boundary 6 reaches 16800 as well.
        if (k > c.from) {
            EXPECT_FALSE(span_at_most(t0, instant, c.step, static_cast<std::uint64_t>(k - 1)));
        }
    }
}

}  // namespace
}  // namespace velmo
