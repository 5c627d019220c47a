// End-to-end on inputs that no encoder writes: nothing, one byte, random
// bytes, every truncation of a stream, reserved and forbidden header values,
// streams that change layer and rate from frame to frame, and syncword
// patterns where no frame begins. Every run must end in one of the program's
// own endings, and no run may change its input (EndToEndTest::run checks).
// The file-system cases (directories, pipes, links, /dev/full, 4 GiB) are in
// cli_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/scan_lines.h"
#include "scan/scan.h"
#include "stream/frame_header.h"
#include "stream/id3v2_tag.h"
#include "tests/bit_writer.h"
#include "tests/e2e_support.h"
#include "tests/frame_builder.h"
#include "tests/layer1_generator.h"
#include "tests/memory_reader.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

class HostileInputTest : public EndToEndTest {};

std::string eof_warning(std::uint32_t frame) {
    return format(msg_eof_in_frame, static_cast<long>(frame));
}

std::string totals(std::uint32_t frames, std::uint32_t joint_frames) {
    std::string text = format(msg_total_frames, static_cast<unsigned long>(frames));
    if (joint_frames != 0) {
        text += format(msg_joint_frames, static_cast<unsigned long>(joint_frames));
    }
    return text;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// ---------------------------------------------------------------------------
// An orderly ending, whatever the input

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What follows the names must be one of the program's endings: no sync-code;
// or the specs line, perhaps the EOF warning, the totals with -f, and then
// no frame, no start frame, or the report lines followed by a refusal, the
// entire-copy lines or nothing. When the run copied, the output is the slice
// of the input that the report names.
void expect_orderly_ending(const Outcome& outcome, const std::string& in, const Bytes& input,
                           const fs::path& output) {
    const std::string names = head(in, "out.mp2");
    ASSERT_EQ(outcome.out.substr(0, names.size()), names);
    ASSERT_TRUE(outcome.out.ends_with('\n')) << outcome.out;
    const std::vector<std::string> lines = lines_of(outcome.out.substr(names.size()));
    std::size_t at = 0;
    const auto next_is = [&](const std::regex& pattern) {
        return at < lines.size() && std::regex_match(lines[at], pattern);
    };
    const auto ends_with_status = [&](int status, bool copied) {
        EXPECT_EQ(at + 1, lines.size()) << outcome.out;
        EXPECT_EQ(outcome.status, status) << outcome.out;
        EXPECT_EQ(fs::exists(output), copied) << outcome.out;
    };
    static const std::regex no_sync("!! No sync-code found !!");
    static const std::regex specs(
        "  music specs: layer(I|II|III|\\?), "
        "(stereo|joint-stereo|dual-channel|single-channel), [0-9]+kbps, [ 0-9]{4}[0-9]Hz");
    static const std::regex eof("  !! Warning: EOF in frame [0-9]+ !!");
    static const std::regex total(" total frames: [0-9]+");
    static const std::regex joint(" joint frames: [0-9]+");
    static const std::regex not_found("!! No frame found !!|!! Start frame not found !!");
    static const std::regex refused("!! Invalid file size !!|!! Invalid frame size !!");

    if (next_is(no_sync)) return ends_with_status(1, false);
    ASSERT_TRUE(next_is(specs)) << outcome.out;
    ++at;
    if (next_is(eof)) ++at;
    if (next_is(total)) ++at;
    if (next_is(joint)) ++at;
    if (next_is(not_found)) return ends_with_status(1, false);

    unsigned long frame = 0;
    unsigned long start = 0;
    unsigned long frames = 0;
    unsigned long bytes = 0;
    double seconds = 0;
    double duration = 0;
    ASSERT_LT(at + 1, lines.size()) << outcome.out;
    ASSERT_EQ(std::sscanf(lines[at].c_str(), "        start:%8luframe ,%lfsec,%lubyte", &frame,
                          &seconds, &start),
              3)
        << outcome.out;
    ASSERT_EQ(std::sscanf(lines[at + 1].c_str(), "       length:%8luframes,%lfsec,%lubytes",
                          &frames, &duration, &bytes),
              3)
        << outcome.out;
    at += 2;
    if (next_is(refused)) return ends_with_status(1, false);
    if (at < lines.size() && lines[at] + "\n" == msg_stop_entire_copy) {
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(bytes, input.size());
        return ends_with_status(0, false);
    }
    if (at < lines.size() && lines[at] + "\n" == msg_warning_entire_copy) {
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(bytes, input.size());
        ++at;
    }
    EXPECT_EQ(at, lines.size()) << outcome.out;
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    ASSERT_LE(start + bytes, input.size()) << outcome.out;
    EXPECT_TRUE(read_file(output) == slice(input, start, start + bytes)) << outcome.out;
}

// ---------------------------------------------------------------------------
// Tiny inputs

struct TinyCase {
    const char* name;
    Bytes input;
    std::string expected;  // after the names
};

void PrintTo(const TinyCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<TinyCase> tiny_cases = {
    {"OneByteOfOnes", {0xFF}, msg_no_sync},
    {"OneZeroByte", {0x00}, msg_no_sync},
    // a first frame that the input ends inside is no stream
    {"SyncwordAlone", {0xFF, 0xF0}, msg_no_sync},
    {"SyncwordAndHalfAHeader", {0xFF, 0xFD, 0x14}, msg_no_sync},
};

class TinyInputTest : public HostileInputTest, public ::testing::WithParamInterface<TinyCase> {};

TEST_P(TinyInputTest, EndsWithItsMessage) {
    const TinyCase& c = GetParam();
    write_file(dir_ / "in.mp2", c.input);
    const Outcome outcome = run({"in.mp2", "out.mp2", "-f"}, "in.mp2");
    EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") + c.expected);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, TinyInputTest, ::testing::ValuesIn(tiny_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Random bytes, 70000 of them: the reader's buffer is refilled twice

constexpr std::size_t random_size = 70000;

// Without any 0xFF byte there is no syncword.
Bytes random_bytes_without_syncword(std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(random_size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random() % 255);
    return bytes;
}

// Random bytes with a syncword (0xFF, then 0xF0 to 0xFF) every 40 bytes or so.
Bytes random_bytes_with_syncwords(std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(random_size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    for (std::size_t at = random() % 40; at + 1 < bytes.size(); at += 1 + random() % 80) {
        bytes[at] = 0xFF;
        bytes[at + 1] = static_cast<std::uint8_t>(0xF0 | (random() & 0x0F));
    }
    return bytes;
}

TEST_F(HostileInputTest, RandomBytesWithoutSyncwordHaveNoSyncCode) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        write_file(dir_ / "in.mp2", random_bytes_without_syncword(seed));
        const Outcome outcome = run({"in.mp2", "out.mp2", "-f"}, "in.mp2");
        EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") + msg_no_sync);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
    }
}

TEST_F(HostileInputTest, RandomBytesWithSyncwordsEndInOrder) {
    const std::vector<std::vector<std::string>> options = {
        {}, {"-f"}, {"-s3", "-e40"}, {"-ss0.05", "-ls0.2", "-f"}, {"-l7", "-n"}, {"-s1000"},
    };
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const std::vector<std::string>& extra = options[seed % options.size()];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", options " +
                     ::testing::PrintToString(extra));
        const Bytes input = random_bytes_with_syncwords(seed);
        write_file(dir_ / "in.mp2", input);
        std::vector<std::string> args = {"in.mp2", "out.mp2"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome outcome = run(args, "in.mp2");
        expect_orderly_ending(outcome, "in.mp2", input, dir_ / "out.mp2");
        fs::remove(dir_ / "out.mp2");
    }
}

// ---------------------------------------------------------------------------
// Every truncation of a short stream
//
// A prefix of p bytes holds the syncword of frame j when the frame's offset
// plus 2 is at most p. The last such frame is complete once the prefix holds
// every bit its header, crc_check word and body walk read; the scan then
// counts it, and it ends at the end of the prefix. Before that the scan ends
// with the EOF warning for frame j.

struct Truncated {
    const char* name;
    Bytes bytes;
    std::vector<std::uint32_t> offsets;
    // per frame: the prefix length from which it is complete; 0 where only the
    // scan can tell (a Layer II walk), which must then lie behind the
    // frame's header and not behind the next frame's offset
    std::vector<std::uint32_t> complete_at;
    std::string specs;
    double frame_seconds;
    bool joint;  // every frame joint stereo
};

void PrintTo(const Truncated& t, std::ostream* os) {
    *os << t.name;
}

// Layer I joint stereo with crc_check words and coded subbands on both sides
// of the bound, from the generator: 128 bytes and 8 ms a frame.
Truncated layer1_stream() {
    test::Layer1FrameSpec spec;
    spec.bitrate_index = 4;
    spec.sampling_frequency = 1;
    spec.mode = 1;
    spec.mode_extension = 1;
    spec.crc = true;
    test::fill_layer1_allocation(spec, 3);
    const test::Layer1Stream stream = test::make_layer1_stream(spec, 5);
    Truncated t{"LayerIJointWithCrc",
                stream.bytes,
                {},
                {},
                "  music specs: layerI, joint-stereo, 128kbps, 48000Hz\n",
                0.008,
                true};
    for (const test::Layer1FrameInfo& frame : stream.frames) {
        t.offsets.push_back(frame.offset);
        t.complete_at.push_back(static_cast<std::uint32_t>((frame.audio_end_bit + 7) / 8));
    }
    return t;
}

// The first frames of a committed stream. A Layer III frame is complete with
// its header and crc_check word.
Truncated fixture_start(const char* name, const Fixture& f, std::size_t frames) {
    const Bytes all = f.bytes();
    const std::vector<std::uint32_t> offsets = f.offsets();
    Truncated t{name, slice(all, 0, offsets[frames]), {}, {}, f.specs, f.frame_seconds, false};
    for (std::size_t j = 0; j < frames; ++j) {
        const std::uint32_t o = offsets[j];
        t.offsets.push_back(o);
        const int layer_field = (all[o + 1] >> 1) & 3;
        const bool crc = (all[o + 1] & 1) == 0;
        t.complete_at.push_back(layer_field == 1 ? o + 4 + (crc ? 2 : 0) : 0);
    }
    return t;
}

const Fixture mono48_crc{"l2_mono_48k_96_crc.mp2",
                         "  music specs: layerII, single-channel, 96kbps, 48000Hz\n", 0.024};

std::vector<Truncated> truncated_streams() {
    return {
        layer1_stream(),
        fixture_start("LayerIISingleChannel", mono32, 5),
        fixture_start("LayerIIWithCrc", mono48_crc, 4),
        fixture_start("LayerIII", lame_mono48, 5),
    };
}

// The scan over a prefix, in-process: what it printed, and its state.
struct PrefixScan {
    bool found = false;
    ScanState state{};
    std::string out;
};

PrefixScan scan_prefix(const Bytes& bytes, std::size_t length) {
    PrefixScan result;
    Bytes memory = slice(bytes, 0, length);
    memory.reserve(1);  // fmemopen wants a valid pointer, also for no bytes
    BitReader reader{};
    bit_reader_attach(reader, fmemopen(memory.data(), memory.size(), "rb"), input_buffer_size);
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    CutOptions options;
    scan_state_reset(result.state);
    ::testing::internal::CaptureStdout();
    result.found = find_first_sync(reader, id3v2_tag_length(memory), result.state);
    if (result.found) scan_frames(reader, options, result.state, scratch);
    result.out = ::testing::internal::GetCapturedStdout();
    bit_reader_close(reader);
    return result;
}

// The specs line of the first frame in a prefix of length bytes: when the
// prefix cuts the header, that of the same header with zero bytes in place of
// the missing ones, as reads past the end give 0.
std::string specs_in_prefix(const Truncated& t, std::size_t length) {
    if (length >= t.offsets.front() + 4u) return t.specs;
    Bytes header = slice(t.bytes, 0, length);
    header.resize(4, 0);
    MemoryReader memory(header);
    EXPECT_TRUE(find_sync(memory.reader));
    FrameHeader fields{};
    FrameParams params{};
    params.header = &fields;
    decode_frame_header(memory.reader, params);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* line = open_memstream(&text, &size);
    print_music_specs(params, line);
    std::fclose(line);
    std::string specs(text, size);
    std::free(text);
    return specs;
}

// The frame whose syncword is the last one in a prefix of length bytes.
std::size_t last_frame_in(const Truncated& t, std::size_t length) {
    std::size_t j = 0;
    while (j + 1 < t.offsets.size() && t.offsets[j + 1] + 2u <= length)
        ++j;
    return j;
}

// Whether a prefix of length bytes holds a stream: its first frame is taken
// only where the next frame's first three header bytes follow, or the prefix
// ends right at its end.
bool first_frame_confirmed_in(const Truncated& t, std::size_t length) {
    if (t.offsets.size() < 2) return length == t.bytes.size();
    return length == t.offsets[1] || length >= t.offsets[1] + 3u;
}

class TruncationTest : public HostileInputTest, public ::testing::WithParamInterface<Truncated> {
   protected:
    // Scans every prefix in-process; fills in the complete_at entries that
    // only the scan can tell, checking that they lie where they must.
    void scan_every_prefix(Truncated& t) {
        for (std::size_t j = 0; j < t.offsets.size(); ++j) {
            const std::uint32_t next = j + 1 < t.offsets.size()
                                           ? t.offsets[j + 1]
                                           : static_cast<std::uint32_t>(t.bytes.size());
            const bool known = t.complete_at[j] != 0;
            bool complete = false;
            for (std::size_t length = t.offsets[j] + 2u; length <= next + 1u; ++length) {
                if (length > t.bytes.size() || last_frame_in(t, length) != j) break;
                SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
                PrefixScan scan = scan_prefix(t.bytes, length);
                if (!first_frame_confirmed_in(t, length)) {
                    EXPECT_FALSE(scan.found);
                    continue;
                }
                ASSERT_TRUE(scan.found);
                const std::uint32_t counted = scan.state.frame_count;
                ASSERT_TRUE(counted == j || counted == j + 1) << scan.out;
                const bool now_complete = counted == j + 1;
                ASSERT_FALSE(complete && !now_complete) << "frame " << j << " complete, then not";
                if (now_complete && !complete && t.complete_at[j] == 0) {
                    t.complete_at[j] = static_cast<std::uint32_t>(length);
                }
                complete = now_complete;
                if (known) {
                    EXPECT_EQ(complete, length >= t.complete_at[j]) << scan.out;
                }
                EXPECT_EQ(scan.out,
                          specs_in_prefix(t, length) +
                              (complete ? "" : eof_warning(static_cast<std::uint32_t>(j))));
                if (counted != 0) {
                    // the last complete frame runs to the end of the prefix or to frame j
                    const std::uint32_t end =
                        complete ? static_cast<std::uint32_t>(length) : t.offsets[j];
                    EXPECT_EQ(scan.state.last_position.next_offset, end);
                    CutOptions options;
                    const ByteRange range =
                        settle_range(options, scan.state, static_cast<std::uint32_t>(length));
                    EXPECT_EQ(range.start_byte, 0u);
                    EXPECT_EQ(range.end_byte, length);
                }
            }
            ASSERT_TRUE(complete) << "frame " << j << " never complete";
            EXPECT_GE(t.complete_at[j], t.offsets[j] + 4u);
            EXPECT_LE(t.complete_at[j], next);
        }
        for (std::size_t length = 0; length < 2; ++length) {
            EXPECT_FALSE(scan_prefix(t.bytes, length).found);
        }
    }

    // What the binary prints for a prefix, with -f, from the rules above.
    std::string expected_run(const Truncated& t, std::size_t length) {
        const std::string names = head("in.mp2", "out.mp2");
        if (!first_frame_confirmed_in(t, length)) return names + msg_no_sync;
        const auto j = static_cast<std::uint32_t>(last_frame_in(t, length));
        const bool complete = length >= t.complete_at[j];
        const std::uint32_t frames = complete ? j + 1 : j;
        std::string text = names + specs_in_prefix(t, length) + (complete ? "" : eof_warning(j)) +
                           totals(frames, t.joint ? frames : 0);
        if (frames == 0) return text + msg_no_frame;
        return text + start_line(0, 0, 0) +
               length_line(frames, frames * t.frame_seconds, static_cast<std::uint32_t>(length)) +
               msg_warning_entire_copy;
    }
};

TEST_P(TruncationTest, EveryPrefixEndsWithTheWarningOrAReport) {
    Truncated t = GetParam();
    ASSERT_EQ(t.offsets.front(), 0u);
    ASSERT_NO_FATAL_FAILURE(scan_every_prefix(t));

    // the binary on the prefixes around every frame's start and completion
    std::set<std::size_t> lengths = {0, 1, 2, 3, t.bytes.size() - 1, t.bytes.size()};
    for (std::size_t j = 0; j < t.offsets.size(); ++j) {
        for (const std::size_t at :
             {t.offsets[j] + 2u, t.offsets[j] + 3u, t.offsets[j] + 4u, t.offsets[j] + 5u,
              t.complete_at[j] - 1u, t.complete_at[j], t.complete_at[j] + 1u}) {
            if (at <= t.bytes.size()) lengths.insert(at);
        }
    }
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        const Bytes prefix = slice(t.bytes, 0, length);
        write_file(dir_ / "in.mp2", prefix);
        const Outcome outcome = run({"in.mp2", "out.mp2", "-f"}, "in.mp2");
        const std::string expected = expected_run(t, length);
        EXPECT_EQ(outcome.out, expected);
        const bool copied = expected.ends_with(msg_warning_entire_copy);
        EXPECT_EQ(outcome.status, copied ? 0 : 1);
        if (copied) {
            EXPECT_TRUE(read_file(dir_ / "out.mp2") == prefix);
            fs::remove(dir_ / "out.mp2");
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, TruncationTest, ::testing::ValuesIn(truncated_streams()),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Reserved and forbidden header values: never rejected

// frames frames of frame_size bytes each: the header, then zero bits, so that
// every allocation is 0 and the walks end early. None of these headers
// declares a length, so each search starts right behind what was read.
Bytes uniform_stream(const HeaderFields& fields, std::size_t frames, std::size_t frame_size) {
    Bytes bytes;
    for (std::size_t i = 0; i < frames; ++i) {
        Bytes frame = header_bytes(fields);
        frame.resize(frame_size, 0);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

constexpr std::size_t reserved_frames = 10;
constexpr std::size_t reserved_frame_size = 48;

struct ReservedCase {
    const char* name;
    HeaderFields fields;
    std::vector<std::string> options;
    std::string expected;  // after the names
    int status;
    std::uint32_t copy_from;  // the output's bytes of the input
    std::uint32_t copy_to;    // 0: no output
};

void PrintTo(const ReservedCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr double at48 = 1152 / 48000.0;

// clang-format off
// A stream never opens with a header of a reserved layer or rate or the
// forbidden bitrate index: such streams hold no first frame. A half-rate
// header (ID bit 0) is none of them.
const std::vector<ReservedCase> reserved_cases = {
    {"ReservedLayer",
     {.layer_field = 0, .bitrate_index = 1, .sampling_frequency = 1, .mode = 3},
     {"-s1", "-e4", "-f"},
     msg_no_sync,
     1, 0, 0},
    {"ReservedLayerInJointStereo",
     {.layer_field = 0, .bitrate_index = 14, .sampling_frequency = 2, .mode = 1,
      .mode_extension = 3},
     {"-ss0.1", "-f"},
     msg_no_sync,
     1, 0, 0},
    {"ForbiddenBitrateIndexLayerI",
     {.layer_field = 3, .bitrate_index = 15, .sampling_frequency = 1, .mode = 3},
     {"-ss0.05", "-f"},
     msg_no_sync,
     1, 0, 0},
    {"ForbiddenBitrateIndexLayerII",
     {.layer_field = 2, .bitrate_index = 15, .sampling_frequency = 1, .mode = 0},
     {"-s2", "-l3"},
     msg_no_sync,
     1, 0, 0},
    {"ForbiddenBitrateIndexLayerIII",
     {.layer_field = 1, .bitrate_index = 15, .sampling_frequency = 0, .mode = 2},
     {"-e5", "-n"},
     msg_no_sync,
     1, 0, 0},
    {"ReservedRateAddsNoTime",
     {.layer_field = 2, .bitrate_index = 1, .sampling_frequency = 3, .mode = 3},
     {"-f"},
     msg_no_sync,
     1, 0, 0},
    {"ReservedRateHasNoStartTime",
     {.layer_field = 2, .bitrate_index = 1, .sampling_frequency = 3, .mode = 3},
     {"-ss0"},
     msg_no_sync,
     1, 0, 0},
    {"ReservedRateLayerIJointStereo",
     {.layer_field = 3, .bitrate_index = 14, .sampling_frequency = 3, .mode = 1,
      .mode_extension = 2},
     {"-s3", "-e5"},
     msg_no_sync,
     1, 0, 0},
    {"EveryFieldReservedAtOnce",
     {.id = 0, .layer_field = 0, .protection_bit = 0, .bitrate_index = 15,
      .sampling_frequency = 3, .padding_bit = 1, .mode = 3, .mode_extension = 3},
     {"-f", "-n"},
     msg_no_sync,
     1, 0, 0},
    // 8 kbps at 24 kHz: 48-byte frames, each twice an MPEG-1 frame's time
    {"IdZeroIsAHalfRateFrame",
     {.id = 0, .layer_field = 2, .bitrate_index = 1, .sampling_frequency = 1, .mode = 3},
     {"-e3"},
     "  music specs: layerII, single-channel, 8kbps, 24000Hz\n" + start_line(0, 0, 0) +
         length_line(3, 6 * at48, 144),
     0, 0, 144},
};
// clang-format on

class ReservedValueTest : public HostileInputTest,
                          public ::testing::WithParamInterface<ReservedCase> {};

TEST_P(ReservedValueTest, ScansLikeAnyOtherHeader) {
    const ReservedCase& c = GetParam();
    const Bytes input = uniform_stream(c.fields, reserved_frames, reserved_frame_size);
    write_file(dir_ / "in.mp2", input);
    std::vector<std::string> args = {"in.mp2", "out.mp2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args, "in.mp2");
    EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") + c.expected);
    EXPECT_EQ(outcome.status, c.status);
    if (c.copy_to == 0) {
        EXPECT_FALSE(fs::exists(dir_ / "out.mp2"));
    } else {
        EXPECT_TRUE(read_file(dir_ / "out.mp2") == slice(input, c.copy_from, c.copy_to));
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, ReservedValueTest, ::testing::ValuesIn(reserved_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Layer II joint stereo with every mode_extension on every allocation table,
// the bounds 12 and 16 above the limits 8 and 12 included. Every allocation
// is 1 (class 1 in every table: one 5-bit codeword per slot and granule) and
// every codeword is all ones, so the samples are full of syncword patterns: a
// walk that stops short takes one for the next frame, one that runs long
// eats the next header. Tables 2 and 3 come from free-format headers, which
// declare no length: the next frame lies right behind the walk.
struct TableChoice {
    int table;
    int bitrate_index;
    int kbps;  // 0: free format
    int sampling_frequency;
    std::uint32_t hz;
    int subband_limit;
};

constexpr TableChoice table_choices[] = {
    {0, 8, 128, 0, 44100, 27},   // 64 kbps a channel
    {1, 10, 192, 0, 44100, 30},  // 96 kbps a channel, not at 48 kHz
    {2, 0, 0, 0, 44100, 8},
    {3, 0, 0, 2, 32000, 12},
};

// Allocation field widths (nbal) of the four tables.
int nbal(int table, int sb) {
    if (table <= 1) return sb < 11 ? 4 : sb < 23 ? 3 : sb < (table == 0 ? 27 : 30) ? 2 : 0;
    return sb < 2 ? 4 : sb < (table == 2 ? 8 : 12) ? 3 : 0;
}

Bytes joint_frame(const TableChoice& c, int mode_extension) {
    BitWriter w;
    put_header(w, {.layer_field = 2,
                   .bitrate_index = c.bitrate_index,
                   .sampling_frequency = c.sampling_frequency,
                   .mode = 1,
                   .mode_extension = mode_extension});
    const int bound = 4 + 4 * mode_extension;
    const auto slots = [bound](int sb) { return sb < bound ? 2 : 1; };
    for (int sb = 0; sb < c.subband_limit; ++sb)
        for (int ch = 0; ch < slots(sb); ++ch)
            w.put(1, nbal(c.table, sb));
    for (int sb = 0; sb < c.subband_limit; ++sb)
        w.put(0b1010, 4);  // scfsi 2 in both channels: one scalefactor each
    for (int sb = 0; sb < c.subband_limit; ++sb)
        w.put(0, 12);  // the two scalefactors
    for (int granule = 0; granule < 12; ++granule)
        for (int sb = 0; sb < c.subband_limit; ++sb)
            for (int slot = 0; slot < slots(sb); ++slot)
                w.put(0x1F, 5);
    w.align();
    Bytes frame = w.bytes();
    if (c.kbps != 0) {
        const std::size_t declared = 144000u * static_cast<std::size_t>(c.kbps) / c.hz;
        EXPECT_LE(frame.size(), declared);
        frame.resize(declared, 0);
    }
    return frame;
}

TEST_F(HostileInputTest, JointStereoBoundsOnEveryTable) {
    for (const TableChoice& c : table_choices) {
        for (int mode_extension = 0; mode_extension < 4; ++mode_extension) {
            SCOPED_TRACE("table " + std::to_string(c.table) + ", mode_extension " +
                         std::to_string(mode_extension));
            const Bytes frame = joint_frame(c, mode_extension);
            Bytes input;
            for (int i = 0; i < 4; ++i)
                input.insert(input.end(), frame.begin(), frame.end());
            write_file(dir_ / "in.mp2", input);
            const Outcome outcome = run({"in.mp2", "out.mp2", "-s1", "-e3", "-f"}, "in.mp2");
            const auto size = static_cast<std::uint32_t>(frame.size());
            const double seconds = 1152.0 / c.hz;
            EXPECT_EQ(
                outcome.out,
                head("in.mp2", "out.mp2") +
                    format("  music specs: layerII, joint-stereo, %dkbps, %5uHz\n", c.kbps, c.hz) +
                    totals(4, 4) + start_line(1, seconds, size) +
                    length_line(2, 2 * seconds, 2 * size));
            EXPECT_EQ(outcome.status, 0);
            EXPECT_TRUE(read_file(dir_ / "out.mp2") == slice(input, size, 3 * size));
            fs::remove(dir_ / "out.mp2");
        }
    }
}

// ---------------------------------------------------------------------------
// A stream that changes layer and sampling rate from frame to frame

struct SwitchingFrame {
    int layer_field;  // 3: I, 2: II, 1: III, 0: reserved
    int sampling_frequency;
    std::size_t length;  // declared (32 kbps), or for the reserved layer any
};

// Layer III and the reserved layer keep the sample count of the last Layer I
// or II frame: 384 behind Layer I, 1152 behind Layer II.
constexpr SwitchingFrame switching_cycle[] = {
    {3, 1, 32}, {1, 2, 144}, {2, 0, 104}, {0, 1, 40}, {3, 2, 48}, {2, 1, 96}, {1, 0, 104},
};

// Play time as the clock counts it: samples per rate, seconds summed from them.
struct Clock {
    std::int32_t samples_32000 = 0;
    std::int32_t samples_44100 = 0;
    std::int32_t samples_48000 = 0;
    double seconds() const {
        return samples_32000 / 32000.0 + samples_44100 / 44100.0 + samples_48000 / 48000.0;
    }
};

TEST_F(HostileInputTest, LayerAndRateChangeFromFrameToFrame) {
    Bytes input;
    std::vector<std::uint32_t> offsets;
    std::vector<double> ends;  // play time after each frame
    Clock clock;
    int samples = 1152;
    // the stream opens with five frames of one kind: a first frame is taken
    // only where the next is of its kind and three more of allowed headers
    // follow
    std::vector<SwitchingFrame> sequence(4, switching_cycle[0]);
    for (int cycle = 0; cycle < 3; ++cycle)
        sequence.insert(sequence.end(), std::begin(switching_cycle), std::end(switching_cycle));
    {
        for (const SwitchingFrame& f : sequence) {
            offsets.push_back(static_cast<std::uint32_t>(input.size()));
            Bytes frame = header_bytes({.layer_field = f.layer_field,
                                        .bitrate_index = 1,
                                        .sampling_frequency = f.sampling_frequency,
                                        .mode = 3});
            frame.resize(f.length, 0);
            input.insert(input.end(), frame.begin(), frame.end());
            if (f.layer_field == 3) samples = 384;
            if (f.layer_field == 2) samples = 1152;
            (f.sampling_frequency == 0   ? clock.samples_44100
             : f.sampling_frequency == 1 ? clock.samples_48000
                                         : clock.samples_32000) += samples;
            ends.push_back(clock.seconds());
        }
    }
    offsets.push_back(static_cast<std::uint32_t>(input.size()));
    const auto start_of = [&](std::size_t frame) { return frame == 0 ? 0.0 : ends[frame - 1]; };

    // -ss0.2 -ls0.1: the frame playing at 0.2 s, and the frames after it that
    // end before its start time plus 0.1 s
    std::size_t first = 0;
    while (!(start_of(first) <= 0.2 && 0.2 < ends[first]))
        ++first;
    const double limit = start_of(first) + 0.1;
    std::size_t last = first;
    while (ends[last + 1] < limit)
        ++last;
    ASSERT_LT(last + 2, ends.size());
    for (const double end : ends) {
        ASSERT_GT(std::abs(end - 0.2), 1e-6);
        ASSERT_GT(std::abs(end - limit), 1e-6);
    }

    write_file(dir_ / "in.mp2", input);
    const Outcome outcome = run({"in.mp2", "out.mp2", "-ss0.2", "-ls0.1", "-f"}, "in.mp2");
    EXPECT_EQ(outcome.out,
              head("in.mp2", "out.mp2") +
                  "  music specs: layerI, single-channel, 32kbps, 48000Hz\n" +
                  totals(static_cast<std::uint32_t>(ends.size()), 0) +
                  start_line(static_cast<std::uint32_t>(first), start_of(first), offsets[first]) +
                  length_line(static_cast<std::uint32_t>(last - first + 1),
                              ends[last] - start_of(first), offsets[last + 1] - offsets[first]));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == slice(input, offsets[first], offsets[last + 1]));
}

// ---------------------------------------------------------------------------
// Syncword patterns where no frame begins: in the ancillary bytes behind a
// walk, and anywhere in a Layer III frame. The search starts at the end the
// header declares, so none of them is taken for a frame.

// Six Layer II or III frames, single channel, 32 kbps at 48 kHz: 96 bytes
// each. Behind the header (and the Layer II walk of 26 bits, all allocations
// 0) the frame is filled with whole headers of the same kind.
Bytes frames_full_of_headers(int layer_field) {
    const Bytes header = header_bytes(
        {.layer_field = layer_field, .bitrate_index = 1, .sampling_frequency = 1, .mode = 3});
    Bytes bytes;
    for (int i = 0; i < 6; ++i) {
        Bytes frame = header;
        frame.resize(8, 0);  // the header and the allocations
        while (frame.size() < 96)
            frame.insert(frame.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

TEST_F(HostileInputTest, SyncwordPatternsInsideFramesAreNotFrames) {
    const struct {
        const char* name;
        Bytes input;
        std::string specs;
    } cases[] = {
        {"LayerIIAncillaryData", frames_full_of_headers(2),
         "  music specs: layerII, single-channel, 32kbps, 48000Hz\n"},
        {"LayerIIIFrames", frames_full_of_headers(1),
         "  music specs: layerIII, single-channel, 32kbps, 48000Hz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir_ / "in.mp2", c.input);
        // -x: the frames as the scan finds them, byte for byte (a Layer III
        // cut without -x gets frames made in front for its decoder)
        const Outcome outcome = run({"in.mp2", "out.mp2", "-s2", "-l3", "-f", "-x"}, "in.mp2");
        EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") + c.specs + totals(6, 0) +
                                   start_line(2, 2 * at48, 192) + length_line(3, 3 * at48, 288));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(read_file(dir_ / "out.mp2") == slice(c.input, 192, 480));
        fs::remove(dir_ / "out.mp2");
    }
}

TEST_F(HostileInputTest, LayerIAncillaryBytesOfOnesAreNotFrames) {
    // stereo, 384 kbps at 44.1 kHz, padded as an encoder pads, every byte
    // behind the audio data 0xFF
    test::Layer1FrameSpec spec;
    spec.bitrate_index = 12;
    test::fill_layer1_allocation(spec, 11);
    spec.ancillary_byte = 0xFF;
    const test::Layer1Stream stream =
        test::make_layer1_stream(spec, 8, test::Layer1Padding::as_encoder);
    write_file(dir_ / "in.mp1", stream.bytes);
    const Outcome outcome = run({"in.mp1", "out.mp2", "-s2", "-l3", "-f"}, "in.mp1");
    const double seconds = 384 / 44100.0;
    const std::uint32_t start = stream.frames[2].offset;
    const std::uint32_t end = stream.frames[5].offset;
    EXPECT_EQ(outcome.out, head("in.mp1", "out.mp2") +
                               "  music specs: layerI, stereo, 384kbps, 44100Hz\n" + totals(8, 0) +
                               start_line(2, 2 * seconds, start) +
                               length_line(3, 3 * seconds, end - start));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == slice(stream.bytes, start, end));
}

}  // namespace
}  // namespace velmo
