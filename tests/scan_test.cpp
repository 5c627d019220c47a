/*
 * Builds small MPEG audio streams in memory, scans them, and checks the resulting ScanState
 * together with the text written to standard output. Frames are made from a Header by put_header
 * and silent_frame and strung together at known sizes, so the expected offsets and times follow by
 * arithmetic. scan() is the usual path: it opens the bytes as a FILE, attaches a reader, searches
 * for the first syncword, runs scan_frames with standard output captured, and hands back state,
 * options and text. The read error cases go through scan_input in a child process instead, over a
 * stream that fails partway, because the run is expected to end the process.
 */
#include "cli/scan_lines.h"
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/run.h"
#include "stream/id3v2_tag.h"
#include "tests/bit_writer.h"
#include "tests/e2e_support.h"

namespace velmo {
namespace {

// The test name of a table row is its name field.
constexpr auto name_of_case = [](const auto& row) { return std::string(row.param.name); };

using Bytes = std::vector<std::uint8_t>;
using velmo::test::format;

// The header fields a test stream varies; the rest are 0.
struct Header {
    int layer = 2;  // 1 to 4
    int bitrate_index = 1;
    int sampling_frequency = 1;  // 48000 Hz
    int padding_bit = 0;
    int mode = 3;  // single channel
    int mode_extension = 0;
    bool protect = false;
    int id = 1;
    int sync = 0xFFF;  // 0xFFE for MPEG-2.5
};

// The default Header comes out as the bytes 0xFF 0xFD 0x14 0xC0, which some tests below write by
// hand.
void put_header(test::BitWriter& w, const Header& h) {
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    w.put(u(h.sync), 12);
    w.put(u(h.id), 1);
    w.put(u(4 - h.layer), 2);
    // The bit is inverted: 0 announces a 16-bit check word behind the header. That word is put at
    // the end of this function as a fixed value, not computed from the frame.
    w.put(h.protect ? 0 : 1, 1);
    w.put(u(h.bitrate_index), 4);
    w.put(u(h.sampling_frequency), 2);
    w.put(u(h.padding_bit), 1);
    w.put(0, 1);
    w.put(u(h.mode), 2);
    w.put(u(h.mode_extension), 2);
    w.put(0, 4);
    if (h.protect) w.put(0xBEEF, 16);
}

void append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Only ever lengthens: bytes already longer than size are left as they are, not cut.
void pad_to(Bytes& bytes, std::size_t size) {
    if (bytes.size() < size) bytes.resize(size, 0);
}

// A frame whose body is all zero bits: every allocation is 0, so the walk is
// short and ends well before length, the frame's size in bytes.
Bytes silent_frame(const Header& h, std::size_t length) {
    test::BitWriter w;
    put_header(w, h);
    // The header is 32 bits, or 48 with the check word, so the zero padding starts on a byte
    // boundary.
    Bytes bytes = w.bytes();
    pad_to(bytes, length);
    return bytes;
}

// Layer II, 32 kbps, 48000 Hz, single channel: 96 bytes, 24 ms each.
constexpr std::size_t mono_frame_size = 96;
const Header mono_layer2{};

Bytes mono_stream(std::size_t frames) {
    Bytes bytes;
    for (std::size_t i = 0; i < frames; ++i)
        append(bytes, silent_frame(mono_layer2, mono_frame_size));
    return bytes;
}

struct ScanResult {
    bool found = false;
    ScanState state{};
    // Kept because start_settled and end_settled judge state.range together with the options.
    CutOptions options;
    std::string output;
};

// Runs the first sync search (behind a tag, as a run does) and the scan over
// bytes in memory. Without confirm_first the scan starts at the first
// syncword, whatever follows its frame: for the cases of what comes behind a
// frame of another kind.
ScanResult scan(Bytes bytes, CutOptions options = {}, bool confirm_first = true) {
    ScanResult result;
    // The FILE reads from this copy, so it has to live until the reader is closed; bytes itself is
    // still needed for the tag length.
    Bytes memory = bytes;
    memory.reserve(1);  // fmemopen wants a valid pointer, also for no bytes
    std::FILE* file = fmemopen(memory.data(), memory.size(), "rb");
    BitReader reader{};
    bit_reader_attach(reader, file, input_buffer_size);
    // scratch only points at the area, so both must outlive scan_frames.
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    scan_state_reset(result.state);

    ::testing::internal::CaptureStdout();
    if (confirm_first) {
        result.found = find_first_sync(reader, id3v2_tag_length(bytes), result.state);
    } else {
        result.found = find_sync(reader);
        // find_sync has consumed the two bytes that hold the syncword, so frame 0 begins two bytes
        // back. With the syncword at byte 1, three bytes are consumed and the offset is 3 - 2 = 1.
        result.state.current_position.next_offset = reader.bytes_consumed - 2;
    }
    if (result.found) scan_frames(reader, options, result.state, scratch);
    // Reached whether or not a syncword was found: standard output stays redirected until the
    // capture is fetched, and gtest allows only one capture at a time.
    result.output = ::testing::internal::GetCapturedStdout();
    bit_reader_close(reader);
    result.options = options;
    return result;
}

const std::string mono_specs = "  music specs: layerII, single-channel, 32kbps, 48000Hz\n";

// ---------------------------------------------------------------------------
// Range rules on 200 frames at 48000 Hz: frame n plays n x 0.024 to
// (n + 1) x 0.024 seconds and lies at byte n x 96.

constexpr std::int64_t none = -1;

// One row gives the options and the range they must produce. Frame numbers count from 0, so the
// last frame of the stream is 199.
struct RangeCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    StartRule start_rule;
    double start;  // frame number or seconds, by the rule
    EndRule end_rule;
    double end;  // frame number, seconds, frames or seconds, by the rule
    // False sets stop_early, which lets a scan with an end option stop at the frame that settles
    // the range. End frame 5 reads 6 frames that way, and all 200 with a full scan.
    bool full_scan;
    // expected
    std::uint32_t frame_count;
    // Signed and wider than a frame number, so that none (-1) cannot collide with a real frame.
    std::int64_t start_frame;  // none: the start frame was not found or not sought
    std::int64_t end_frame;    // none: end_position stayed zeroed
    // Also true without an end option, as there is nothing left to find. False when the input ends
    // before a frame beyond the range turns up, as with end frame 300, or when the end is
    // malformed.
    bool end_settled;
};

const std::vector<RangeCase> range_cases = {
    {"NoOptionsRunsToTheEnd", StartRule::settled, 0, EndRule::settled, 0, false, 200, none, none,
     true},
    {"EndFrameStopsBehindFirstFrameOut", StartRule::settled, 0, EndRule::end_frame, 5, false, 6,
     none, 4, true},
    {"EndFrameWithFullScanKeepsTheEnd", StartRule::settled, 0, EndRule::end_frame, 5, true, 200,
     none, 4, true},
    {"StartAndEndFrame", StartRule::at_frame, 5, EndRule::end_frame, 10, false, 11, 5, 9, true},
    {"LengthFromStartFrame", StartRule::at_frame, 5, EndRule::length_frames, 3, false, 9, 5, 7,
     true},
    {"StartTimeInsideAFrame", StartRule::at_time, 1, EndRule::settled, 0, false, 200, 41, none,
     true},
    {"StartTimeOnABoundaryTakesTheFrameBeginningThere", StartRule::at_time, 3, EndRule::settled, 0,
     false, 200, 125, none, true},
    {"EndTimeOnABoundaryTakesTheFrameEndingThere", StartRule::settled, 0, EndRule::end_time, 3, false,
     126, none, 124, true},
    {"StartTimeWithLengthInSeconds", StartRule::at_time, 1, EndRule::length_seconds, 1, false, 83,
     41, 81, true},
    {"NegativeStartTimeNeverFound", StartRule::at_time, -1, EndRule::settled, 0, false, 200, none,
     none, true},
    {"StartTimeAtTheStreamsEndNeverFound", StartRule::at_time, 4.8, EndRule::end_time, 10, false,
     200, none, 199, false},
    {"StartFrameBeyondTheLastNeverSettlesTheEnd", StartRule::at_frame, 300, EndRule::length_frames,
     3, false, 200, none, 2, false},
    {"StartPastTheEndOfADifferentKindSettlesAtOnce", StartRule::at_time, 2, EndRule::end_frame, 5,
     false, 84, 83, 4, true},
    {"EndFrameZeroMatchesNothing", StartRule::settled, 0, EndRule::end_frame, 0, false, 1, none,
     none, true},
    {"LengthZeroMatchesNothing", StartRule::settled, 0, EndRule::length_frames, 0, false, 1, none,
     none, true},
    {"StartTenLengthZero", StartRule::at_frame, 10, EndRule::length_frames, 0, false, 11, 10, none,
     true},
    {"MalformedEndNeverSettles", StartRule::settled, 0, EndRule::malformed, 0, false, 200, none,
     none, false},
    {"EndBeyondTheLastFrame", StartRule::settled, 0, EndRule::end_frame, 300, false, 200, none, 199,
     false},
};

// Does the work of the command line for one row: sets the rules and only the value field that
// belongs to each rule.
CutOptions options_for(const RangeCase& c) {
    CutOptions options;
    options.start_rule = c.start_rule;
    // Converted only for a frame rule: the table also has a start time of -1, and converting a
    // negative double to an unsigned type is undefined.
    if (c.start_rule == StartRule::at_frame)
        options.start_frame_number = static_cast<std::uint32_t>(c.start);
    if (c.start_rule == StartRule::at_time) options.start_seconds = c.start;
    options.end_rule = c.end_rule;
    // A malformed end still counts as given; only the settled rule means that no end option was
    // there.
    options.end_given = c.end_rule != EndRule::settled;
    switch (c.end_rule) {
        case EndRule::end_frame:
            options.end_frame_number = static_cast<std::uint32_t>(c.end);
            break;
        case EndRule::end_time:
            options.end_seconds = c.end;
            break;
        case EndRule::length_frames:
            options.length_in_frames = static_cast<std::uint32_t>(c.end);
            break;
        case EndRule::length_seconds:
            options.length_in_seconds = c.end;
            break;
        case EndRule::settled:
        case EndRule::malformed:
            break;
    }
    options.stop_early = !c.full_scan;
    return options;
}

// gtest finds this overload by the type's namespace and prints the row's name on failure; without
// it the message would show the raw bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class RangeRuleTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeRuleTest, PicksTheFramesOfTheRange) {
    const RangeCase& c = GetParam();
    const ScanResult r = scan(mono_stream(200), options_for(c));
    ASSERT_TRUE(r.found);
    const ScanState& s = r.state;
    EXPECT_EQ(s.frame_count, c.frame_count);
    // last_position is the last frame read, not the last in the range: with end frame 5 it is
    // frame 5, while end_position stays at frame 4.
    EXPECT_EQ(s.last_position.frame_number, c.frame_count - 1);
    EXPECT_EQ(s.last_position.next_offset, c.frame_count * mono_frame_size);

    // Without a start option the start is settled from the outset. Otherwise it is settled exactly
    // when the table names a start frame.
    EXPECT_EQ(start_settled(r.options, r.state.range),
              c.start_frame != none || c.start_rule == StartRule::settled);
    if (c.start_frame == none) {
        // A start that was not sought or not found leaves the position zeroed, that is, at byte 0
        // and time 0.
        EXPECT_EQ(s.start_position.offset, 0u);
        EXPECT_EQ(clock_seconds(s.start_position.end_clock), 0.0);
    } else {
        const auto n = static_cast<std::uint32_t>(c.start_frame);
        EXPECT_EQ(s.start_position.frame_number, n);
        EXPECT_EQ(s.start_position.offset, n * mono_frame_size);
        EXPECT_EQ(s.start_position.next_offset, (n + 1) * mono_frame_size);
        // Compared with a tolerance because 0.024 has no exact binary form.
        EXPECT_NEAR(clock_seconds(s.start_position.start_clock), n * 0.024, 1e-9);
    }

    EXPECT_EQ(end_settled(r.options, r.state.range), c.end_settled);
    if (c.end_frame == none) {
        // An end of 0 is already passed at frame 0, so no frame is recorded as the last one in and
        // the position stays zeroed.
        EXPECT_EQ(s.end_position.next_offset, 0u);
        EXPECT_EQ(s.end_position.frame_number, 0u);
    } else {
        const auto n = static_cast<std::uint32_t>(c.end_frame);
        EXPECT_EQ(s.end_position.frame_number, n);
        EXPECT_EQ(s.end_position.next_offset, (n + 1) * mono_frame_size);
        EXPECT_NEAR(clock_seconds(s.end_position.end_clock), (n + 1) * 0.024, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames48k, RangeRuleTest, ::testing::ValuesIn(range_cases), name_of_case);

// ---------------------------------------------------------------------------
// What the scan writes

TEST(ScanOutput, SpecsLineOnlyWithoutFullScan) {
    // The scan reads to the end of the input here as well, yet writes no totals: these depend on
    // the full scan option, not on having seen all frames.
    EXPECT_EQ(scan(mono_stream(3)).output, mono_specs);
}

TEST(ScanOutput, TotalsWithFullScanAndJointFramesOnlyWhenThereAreAny) {
    CutOptions full;
    full.stop_early = false;
    EXPECT_EQ(scan(mono_stream(3), full).output, mono_specs + format(msg_total_frames, 3UL));

    Header joint = mono_layer2;
    joint.mode = 1;  // two channels: 16 kbps each, the same table
    Bytes bytes = mono_stream(2);
    append(bytes, silent_frame(joint, mono_frame_size));
    append(bytes, silent_frame(joint, mono_frame_size));
    // A single-channel frame last, so that the joint count has to survive a later frame of another
    // mode. The total includes the joint frames: 2 + 2 + 1 = 5.
    append(bytes, silent_frame(mono_layer2, mono_frame_size));
    const ScanResult r = scan(bytes, full);
    EXPECT_EQ(r.output, mono_specs + format(msg_total_frames, 5UL) + format(msg_joint_frames, 2UL));
    EXPECT_EQ(r.state.joint_frame_count, 2u);
}

// ---------------------------------------------------------------------------
// The end of the input

TEST(ScanEnd, LastFrameCutInsideItsBody) {
    Bytes bytes = mono_stream(10);
    append(bytes, Bytes{0xFF, 0xFD, 0x14, 0xC0, 0x00});  // header and one body byte of frame 10
    CutOptions full;
    full.stop_early = false;
    const ScanResult r = scan(bytes, full);
    EXPECT_EQ(r.output,
              mono_specs + format(msg_eof_in_frame, 10L) + format(msg_total_frames, 10UL));
    // The cut frame is named in the warning as number 10 but not counted, and last_position stays
    // on frame 9, which ends at byte 960.
    EXPECT_EQ(r.state.frame_count, 10u);
    EXPECT_EQ(r.state.last_position.frame_number, 9u);
    EXPECT_EQ(r.state.last_position.next_offset, 10 * mono_frame_size);
}

TEST(ScanEnd, RangePassedBeforeTheCutFrameGivesNoWarning) {
    Bytes bytes = mono_stream(10);
    // The same cut frame as in the test above. The end is settled at frame 5, so the scan stops
    // after six frames and never gets to the cut.
    append(bytes, Bytes{0xFF, 0xFD, 0x14, 0xC0, 0x00});
    CutOptions options;
    options.end_rule = EndRule::end_frame;
    options.end_frame_number = 5;
    options.end_given = true;
    const ScanResult r = scan(bytes, options);
    EXPECT_EQ(r.output, mono_specs);
    EXPECT_EQ(r.state.frame_count, 6u);
}

TEST(ScanEnd, FrameWhoseDeclaredEndLiesBeyondTheInputStillCounts) {
    Bytes bytes = mono_stream(3);
    bytes.resize(bytes.size() - 40);  // the walk of frame 2 ends long before the cut
    const ScanResult r = scan(bytes);
    EXPECT_EQ(r.output, mono_specs);
    EXPECT_EQ(r.state.frame_count, 3u);
    EXPECT_EQ(r.state.last_position.offset, 2 * mono_frame_size);
    // The declared end of frame 2 would be byte 288, but the input has only 288 - 40 = 248 bytes,
    // and next_offset stops there.
    EXPECT_EQ(r.state.last_position.next_offset, bytes.size());
}

TEST(ScanEnd, InputEndingInsideFrameZero) {
    const Bytes bytes{0x00, 0xFF, 0xFD, 0x14, 0xC0, 0x00};
    // a first frame that the input ends inside is no stream
    EXPECT_FALSE(scan(bytes).found);
    const ScanResult r = scan(bytes, {}, false);
    ASSERT_TRUE(r.found);
    // The specs line comes from the header alone, so it is written even though the frame is not
    // completed and the count stays 0.
    EXPECT_EQ(r.output, mono_specs + format(msg_eof_in_frame, 0L));
    EXPECT_EQ(r.state.frame_count, 0u);
}

TEST(ScanEnd, TrailingBytesWithoutSyncwordBelongToTheLastFrame) {
    Bytes bytes = mono_stream(5);
    append(bytes, Bytes(1000, 0x55));
    const ScanResult r = scan(bytes);
    EXPECT_EQ(r.state.frame_count, 5u);
    // next_offset is where the search for the next frame ended, not the declared end: 5 x 96 +
    // 1000 = 1480 instead of 480.
    EXPECT_EQ(r.state.last_position.next_offset, bytes.size());
}

TEST(ScanStart, FirstFrameOffsetIsTheFirstSyncword) {
    Bytes bytes(7, 0x00);
    append(bytes, mono_stream(2));
    const ScanResult r = scan(bytes);
    ASSERT_TRUE(r.found);
    // Frame 1 is the last of the two, at 7 + 96 = 103.
    EXPECT_EQ(r.state.last_position.offset, 7 + mono_frame_size);
    EXPECT_EQ(r.state.start_position.offset, 0u);  // no start option: the range starts at byte 0
}

TEST(ScanStart, NoSyncwordAnywhere) {
    EXPECT_FALSE(scan(Bytes{}).found);
    // 0x0F 0xFF does hold twelve one bits in a row, but not from the start of a byte; a syncword
    // counts only when byte aligned.
    EXPECT_FALSE(scan(Bytes{0x0F, 0xFF, 0x00}).found);
    // A 0xFF as the very last byte is half a syncword and must not be taken for one.
    EXPECT_FALSE(scan(Bytes{0x12, 0x34, 0xFF}).found);
}

// ---------------------------------------------------------------------------
// Layers and clocks

TEST(ScanLayers, LayerIThenLayerIIIFramesCount384SamplesEach) {
    Header layer1 = mono_layer2;
    layer1.layer = 1;  // 32 kbps: 32 bytes
    Header layer3 = mono_layer2;
    layer3.layer = 3;  // 32 kbps: 96 bytes
    Bytes bytes = silent_frame(layer1, 32);
    for (int i = 0; i < 3; ++i)
        append(bytes, silent_frame(layer3, 96));
    const ScanResult r = scan(bytes, {}, false);
    EXPECT_EQ(r.output, "  music specs: layerI, single-channel, 32kbps, 48000Hz\n");
    EXPECT_EQ(r.state.frame_count, 4u);
    EXPECT_EQ(r.state.samples_per_frame, 384);
    EXPECT_EQ(r.state.current_position.end_clock.samples_48000, 4 * 384);
    EXPECT_EQ(r.state.last_position.offset, 32u + 2 * 96);
}

TEST(ScanLayers, LayerIIIAloneCounts1152SamplesAndProtectedHeadersWork) {
    Header layer3 = mono_layer2;
    layer3.layer = 3;
    layer3.protect = true;
    Bytes bytes;
    for (int i = 0; i < 42; ++i)
        append(bytes, silent_frame(layer3, 96));
    const ScanResult r = scan(bytes);
    EXPECT_EQ(r.state.frame_count, 42u);
    // 42 x 1152 = 48384 samples, one full second and 384 samples over; 384 / 48000 = 0.008.
    EXPECT_EQ(r.state.current_position.end_clock.whole_seconds, 1u);
    EXPECT_DOUBLE_EQ(clock_seconds(r.state.current_position.end_clock), 1.008);
}

// Each frame by its own header: 96 bytes (Layer I: 64) at 48, 24 and 12 kHz,
// a half-rate frame adding twice its samples to the 48 kHz accumulator and
// an MPEG-2.5 frame four times; an MPEG-1 Layer III frame takes the count of
// the Layer I frame before it, a half-rate one always 576.
TEST(ScanLayers, MixedVersionsAreTimedFrameByFrame) {
    struct Frame {
        const char* name;
        Header header;
        std::size_t size;
        // A running sum, so the order of the rows matters: 1152, + 2 x 1152 = 3456, + 2 x 576 =
        // 4608, + 4 x 576 = 6912, + 2 x 384 = 7680, + 384 = 8064, + 2 x 576 = 9216.
        std::int32_t samples_48000;  // the accumulator behind the frame
    };
    Header half_rate = mono_layer2;
    half_rate.id = 0;
    const auto with = [](Header h, int layer, int bitrate_index) {
        h.layer = layer;
        h.bitrate_index = bitrate_index;
        return h;
    };
    Header quarter_rate = with(half_rate, 3, 2);
    // The cleared last sync bit together with id 0 marks MPEG-2.5. Bitrate index 2 is 16 kbps
    // here, and 72 x 16000 / 12000 gives the 96 bytes.
    quarter_rate.sync = 0xFFE;
    const Frame frames[] = {
        {"Mpeg1LayerII", mono_layer2, 96, 1152},
        {"HalfRateLayerII", with(half_rate, 2, 2), 96, 3456},
        {"HalfRateLayerIII", with(half_rate, 3, 4), 96, 4608},
        {"Mpeg25LayerIII", quarter_rate, 96, 6912},
        {"HalfRateLayerI", with(half_rate, 1, 1), 64, 7680},
        {"Mpeg1LayerIIIAfterLayerI", with(mono_layer2, 3, 1), 96, 8064},
        {"HalfRateLayerIIIAfterLayerI", with(half_rate, 3, 4), 96, 9216},
    };
    Bytes bytes;
    std::vector<std::uint32_t> offsets;
    for (const Frame& f : frames) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        append(bytes, silent_frame(f.header, f.size));
    }
    // One scan for each frame, with that frame as the start: start_position then keeps the offset
    // and the clock of frame k, which the scan would otherwise have moved past.
    for (std::uint32_t k = 0; k < std::size(frames); ++k) {
        SCOPED_TRACE(frames[k].name);
        CutOptions options;
        options.start_rule = StartRule::at_frame;
        options.start_frame_number = k;
        const ScanResult r = scan(bytes, options, false);
        EXPECT_EQ(r.state.frame_count, std::size(frames));
        ASSERT_TRUE(start_settled(r.options, r.state.range));
        EXPECT_EQ(r.state.start_position.offset, offsets[k]);
        EXPECT_EQ(r.state.start_position.end_clock.samples_48000, frames[k].samples_48000);
        // All three rates belong to the 48 kHz family, so nothing may land in the other two
        // accumulators.
        EXPECT_EQ(r.state.start_position.end_clock.samples_32000, 0);
        EXPECT_EQ(r.state.start_position.end_clock.samples_44100, 0);
    }
}

TEST(ScanLayers, ReservedRateFramesAddNoTime) {
    Header reserved = mono_layer2;
    reserved.sampling_frequency = 3;
    Bytes bytes = mono_stream(1);
    // The reserved rate declares no length, so 40 is an arbitrary size: the next syncword is
    // searched right behind the walk.
    append(bytes, silent_frame(reserved, 40));
    append(bytes, mono_stream(1));
    CutOptions options;
    options.start_rule = StartRule::at_frame;
    options.start_frame_number = 1;
    const ScanResult r = scan(bytes, options, false);
    EXPECT_EQ(r.state.frame_count, 3u);
    // Exact comparison is right here: adding no samples must leave the clock untouched, not merely
    // close.
    EXPECT_EQ(clock_seconds(r.state.start_position.start_clock), clock_seconds(r.state.start_position.end_clock));
}

// ---------------------------------------------------------------------------
// A syncword inside a frame is not a frame

// Where frame 0's search for frame 1 ends, in a stream where frame 0 holds a
// syncword pattern at byte 24, behind its walk, and the real frame 1 stands
// at byte next.
struct DeclaredLengthCase {
    const char* name;
    Header header;
    std::size_t next;     // where the real frame 1 stands
    // Either next, when the header declares a length, or 24, when the search starts behind the
    // walk and meets the pattern first.
    std::uint32_t found;  // frame 1's offset as the scan finds it
};

Header with(Header h, int layer, int bitrate_index, int sampling_frequency, int id = 1,
            int padding_bit = 0) {
    h.layer = layer;
    h.bitrate_index = bitrate_index;
    h.sampling_frequency = sampling_frequency;
    h.id = id;
    h.padding_bit = padding_bit;
    return h;
}

const std::vector<DeclaredLengthCase> declared_length_cases = {
    {"LayerIISearchesAtTheDeclaredEnd", with(mono_layer2, 2, 1, 1), 96, 96},
    {"PaddingBitAddsAByte", with(mono_layer2, 2, 1, 1, 1, 1), 97, 97},
    {"LayerISlotsAreFourBytes", with(mono_layer2, 1, 1, 1, 1, 1), 36, 36},
    {"LayerIIIDeclaresItsLengthToo", with(mono_layer2, 3, 1, 1), 96, 96},
    {"LayerIIAt44100", with(mono_layer2, 2, 1, 0, 1, 1), 105, 105},
    {"FreeFormatDeclaresNothing", with(mono_layer2, 2, 0, 1), 96, 24},
    {"ForbiddenBitrateIndexDeclaresNothing", with(mono_layer2, 2, 15, 1), 96, 24},
    {"ReservedRateDeclaresNothing", with(mono_layer2, 2, 1, 3), 96, 24},
    {"HalfRateDeclaresItsLength", with(mono_layer2, 2, 2, 1, 0), 96, 96},
    {"HalfRateLayerIIIHasHalfTheSlots", with(mono_layer2, 3, 4, 1, 0), 96, 96},
    {"ReservedLayerDeclaresNothing", with(mono_layer2, 4, 1, 1), 96, 24},
    {"FreeFormatLayerIIISearchesBehindTheHeader", with(mono_layer2, 3, 0, 1), 96, 24},
};

void PrintTo(const DeclaredLengthCase& c, std::ostream* os) {
    *os << c.name;
}

class DeclaredLengthTest : public ::testing::TestWithParam<DeclaredLengthCase> {};

TEST_P(DeclaredLengthTest, SearchStartsAtTheDeclaredEndWhenThereIsOne) {
    const DeclaredLengthCase& c = GetParam();
    Bytes bytes = silent_frame(c.header, 24);
    // These are the same four bytes mono_layer2 produces, so a search that gets here takes them
    // for a real frame 1.
    append(bytes, Bytes{0xFF, 0xFD, 0x14, 0xC0});  // a Layer II header, in frame 0's ancillary data
    pad_to(bytes, c.next);
    append(bytes, mono_stream(1));
    CutOptions options;
    options.start_rule = StartRule::at_frame;
    options.start_frame_number = 1;
    const ScanResult r = scan(bytes, options, false);
    // Checked first because an unsettled start leaves offset 0, which would say nothing about the
    // search.
    ASSERT_TRUE(start_settled(r.options, r.state.range));
    EXPECT_EQ(r.state.start_position.offset, c.found);
}

INSTANTIATE_TEST_SUITE_P(Headers, DeclaredLengthTest, ::testing::ValuesIn(declared_length_cases),
                         name_of_case);

TEST(DeclaredLength, PatternsInAncillaryDataOfEveryFrameAreNotFrames) {
    Bytes bytes = mono_stream(50);
    for (std::size_t i = 0; i < 50; ++i) {
        // 0xFF ending the ancillary data, right before the real syncword
        bytes[i * mono_frame_size + 40] = 0xFF;
        bytes[i * mono_frame_size + 41] = 0xFD;
        // With the 0xFF that opens the next header this makes a syncword one byte early, so a
        // search starting even one byte before the declared end would go wrong. In the last frame
        // the 0xFF stands alone at the end of the input and adds no frame.
        bytes[i * mono_frame_size + mono_frame_size - 1] = 0xFF;
    }
    CutOptions full;
    full.stop_early = false;
    const ScanResult r = scan(bytes, full);
    EXPECT_EQ(r.state.frame_count, 50u);
    EXPECT_EQ(r.state.last_position.offset, 49 * mono_frame_size);
}

TEST(DeclaredLength, WalkPastTheDeclaredEndSearchesBehindTheWalk) {
    // Layer I, 32 kbps at 48000 Hz, single channel: 32 bytes declared. With
    // allocation 14 in subband 0 the walk takes 32 + 128 + 6 + 12 x 15 = 346
    // bits and ends in byte 43. Its samples are all ones, so byte 32 (the
    // declared end) holds a syncword pattern; the real frame 1 stands at 44.
    Header layer1 = mono_layer2;
    layer1.layer = 1;
    test::BitWriter w;
    put_header(w, layer1);
    // Allocation 14 means 15-bit samples. The 31 zero allocations after it leave one scale factor
    // and twelve samples to read.
    w.put(14, 4);
    for (int sb = 1; sb < 32; ++sb)
        w.put(0, 4);
    w.put(0x3F, 6);
    for (int i = 0; i < 12; ++i)
        w.put(0x7FFF, 15);
    // 346 bits are 43 bytes and 2 bits; filling up the last byte gives the 44 that the next frame
    // must start at.
    w.align();
    Bytes bytes = w.bytes();
    ASSERT_EQ(bytes.size(), 44u);
    // Guards the setup: the samples run from bit 166 to bit 345, so byte 32, which begins at bit
    // 256, has to be all ones for the false pattern to exist.
    ASSERT_EQ(bytes[32], 0xFF);
    append(bytes, mono_stream(2));
    CutOptions options;
    options.start_rule = StartRule::at_frame;
    options.start_frame_number = 1;
    const ScanResult r = scan(bytes, options, false);
    EXPECT_EQ(r.state.frame_count, 3u);
    EXPECT_EQ(r.state.start_position.offset, 44u);
}

// ---------------------------------------------------------------------------
// A tag at the start

Bytes id3_tag(std::uint32_t body_size, std::uint8_t flags = 0) {
    // The size is spread over four bytes of seven bits each and leaves out the ten header bytes: a
    // body of 137 is written as 0, 0, 1, 9.
    Bytes tag{'I',
              'D',
              '3',
              4,
              0,
              flags,
              static_cast<std::uint8_t>((body_size >> 21) & 0x7F),
              static_cast<std::uint8_t>((body_size >> 14) & 0x7F),
              static_cast<std::uint8_t>((body_size >> 7) & 0x7F),
              static_cast<std::uint8_t>(body_size & 0x7F)};
    for (std::uint32_t i = 0; i < body_size; ++i) {
        tag.push_back(i % 2 == 0 ? 0xFF : 0xFE);  // UTF-16 byte order marks, syncword patterns
    }
    // Flag 0x10 announces a footer of ten more bytes that the size field does not count, so a body
    // of 137 makes a tag of 157 bytes instead of 147.
    if ((flags & 0x10) != 0) append(tag, Bytes{'3', 'D', 'I', 4, 0, flags, 0, 0, 1, 7});
    return tag;
}

struct TagCase {
    const char* name;
    Bytes head;
    // The whole tag with header and footer, which is also the offset where the audio begins; 0
    // when head is no tag.
    std::uint32_t length;
};

// The rows hold only the header, because the length is worked out from it and not from the bytes
// present. 0xEF sets all flags except the footer's, and the largest size plus 20 still fits in 32
// bits.
const std::vector<TagCase> tag_cases = {
    {"PlainTag", {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 7}, 10 + 128 + 7},
    {"FooterAddsTen", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5}, 10 + 5 + 10},
    {"OtherFlagsAddNothing", {'I', 'D', '3', 4, 0, 0xEF, 0, 0, 0, 5}, 10 + 5},
    {"EverySizeByteCounts",
     {'I', 'D', '3', 4, 0, 0, 1, 2, 3, 4},
     10 + (1u << 21) + (2u << 14) + (3u << 7) + 4},
    {"LargestSize", {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF + 10},
    {"EmptyBody", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, 10},
    {"SizeByteWithTopBitIsNoTag", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, 0},
    {"LowerCaseIsNoTag", {'i', 'd', '3', 4, 0, 0, 0, 0, 0, 5}, 0},
    {"NineBytesAreNoTag", {'I', 'D', '3', 4, 0, 0, 0, 0, 0}, 0},
    {"FooterIdentifierAtTheStartIsNoTag", {'3', 'D', 'I', 4, 0, 0, 0, 0, 0, 5}, 0},
    {"Nothing", {}, 0},
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.name;
}

class TagLengthTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagLengthTest, ReadsTheHeader) {
    EXPECT_EQ(id3v2_tag_length(GetParam().head), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Heads, TagLengthTest, ::testing::ValuesIn(tag_cases), name_of_case);

TEST(Tag, FirstSearchStartsBehindTheTag) {
    for (const std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{0x10}}) {
        SCOPED_TRACE(flags);
        Bytes bytes = id3_tag(137, flags);
        const auto tag_size = static_cast<std::uint32_t>(bytes.size());
        append(bytes, mono_stream(3));
        const ScanResult r = scan(bytes);
        ASSERT_TRUE(r.found);
        // The tag's body is full of syncword patterns; a search that started inside it could take
        // one of them for a frame and change the specs line or the count.
        EXPECT_EQ(r.output, mono_specs);
        EXPECT_EQ(r.state.frame_count, 3u);
        EXPECT_EQ(r.state.last_position.offset, tag_size + 2 * mono_frame_size);
        EXPECT_EQ(r.state.start_position.offset, 0u);  // a range from byte 0 keeps the tag
    }
}

TEST(Tag, InputEndingInsideTheTagHasNoSyncword) {
    Bytes bytes = id3_tag(137);
    append(bytes, mono_stream(1));
    // The tag alone is 147 bytes, so the cut leaves nothing behind it. The patterns in the
    // remaining body must not be found as a fallback.
    bytes.resize(100);
    EXPECT_FALSE(scan(bytes).found);
}

TEST(Tag, ProbePutsTheFileBackAtByteZero) {
    // A complete tag, an input shorter than a tag header, and one that is long enough but has no
    // tag.
    for (const Bytes& bytes : {id3_tag(5), Bytes{'I', 'D'}, mono_stream(1)}) {
        Bytes memory = bytes;
        std::FILE* file = fmemopen(memory.data(), memory.size(), "rb");
        ASSERT_NE(file, nullptr);
        // None of the three inputs has this length (they give 15, 0 and 0), so the probe must have
        // written it, also when there is no tag.
        std::uint32_t length = 99;
        EXPECT_TRUE(probe_id3v2_tag(file, length));
        EXPECT_EQ(length, id3v2_tag_length(bytes));
        EXPECT_EQ(std::ftell(file), 0);
        // Reading a byte shows that the stream is usable again, even after the probe ran into the
        // end of the two-byte input.
        EXPECT_EQ(std::fgetc(file), bytes[0]);
        std::fclose(file);
    }
}

// ---------------------------------------------------------------------------
// A read error while scanning is not the end of the input

// A stream that delivers the first size bytes of data and then fails.
struct FailingSource {
    // Borrowed: the bytes must outlive the stream. pos is shared by the read and seek callbacks.
    const Bytes* data;
    std::size_t size;
    std::size_t pos;
};

ssize_t failing_read(void* cookie, char* buffer, size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    // In a cookie stream 0 would mean the end of the file; -1 sets the error indicator, which is
    // the difference under test.
    if (source->pos >= source->size) return -1;
    const std::size_t n = std::min(size, source->size - source->pos);
    std::memcpy(buffer, source->data->data() + source->pos, n);
    source->pos += n;
    return static_cast<ssize_t>(n);
}

// Lets a caller return to the start after looking at the head, as probe_id3v2_tag does. Only
// absolute seeks are accepted, so *offset already holds the resulting position that the callback
// has to report.
int failing_seek(void* cookie, off64_t* offset, int whence) {
    auto* source = static_cast<FailingSource*>(cookie);
    if (whence != SEEK_SET) return -1;
    source->pos = static_cast<std::size_t>(*offset);
    return 0;
}

// Scans the first size bytes of bytes, then a read error, with standard
// output going to log; ends the process.
[[noreturn]] void scan_until_read_error(const Bytes& bytes, std::size_t size,
                                        const std::string& log) {
    // The stream keeps a pointer to this local. That holds to the end because std::exit does not
    // unwind the function.
    FailingSource source{&bytes, size, 0};
    std::FILE* file = fopencookie(&source, "rb", {failing_read, nullptr, failing_seek, nullptr});
    // EXPECT_EXIT matches only standard error, so standard output goes to a file for the parent to
    // read. Exit code 2 tells a failed redirection from the expected 1.
    if (std::freopen(log.c_str(), "w", stdout) == nullptr) std::exit(2);
    BitReader reader{};
    // A buffer much smaller than the input, so the reader has refilled it several times before the
    // error comes.
    bit_reader_attach(reader, file, 300);
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    ScanState state{};
    scan_state_reset(state);
    CutOptions options;
    options.input_path = "in.mp2";
    const InputFile input = describe_input(reader.file);
    scan_input(reader, input, options, find_input_tags(input, options), state, scratch);
    // Reached only if scan_input returns despite the error; the tests expect exit code 1 and fail
    // on this 0.
    std::exit(0);
}

// A missing file gives an empty string, so the comparison in the test fails instead of the
// process.
std::string file_text(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        // c is an int so that a 0xFF byte stays distinct from EOF.
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            text.push_back(static_cast<char>(c));
        std::fclose(file);
    }
    return text;
}

TEST(ScanInputDeathTest, ReadErrorWhileScanningEndsTheRun) {
    const Bytes bytes = mono_stream(20);
    const std::string log = ::testing::TempDir() + "scan_read_error.txt";
    // Text still buffered here would be copied into the forked child and could be written a second
    // time.
    std::fflush(stdout);
    // The error comes at byte 1010, inside frame 10, after the specs line has been written. The
    // log must hold neither a cut-frame warning nor totals.
    EXPECT_EXIT(scan_until_read_error(bytes, 10 * mono_frame_size + 50, log),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file_text(log), mono_specs + format(msg_could_not_read, "in.mp2"));
}

TEST(ScanInputDeathTest, ReadErrorBeforeAnySyncwordIsNotNoSyncword) {
    const Bytes bytes(5000, 0);
    const std::string log = ::testing::TempDir() + "scan_read_error_first.txt";
    std::fflush(stdout);
    // All 4000 delivered bytes are zero, so the first search runs into the error. The message must
    // be about reading, with no specs line before it.
    EXPECT_EXIT(scan_until_read_error(bytes, 4000, log), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file_text(log), "!! Could not read 'in.mp2' !!\n");
}

}  // namespace
}  // namespace velmo
