// End-to-end: a range split into pieces by -p and -ps. The pieces are worked
// out here from every frame's offset and play time, by their definition; the
// single cut of the same command without -p gives the range and the lines in
// front of the report. Every piece must be that stretch of the input, decode
// with exactly the frames its length line counts, and all of them together
// must be the single cut byte for byte.

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "output/header_frame.h"
#include "stream/frame_clock.h"
#include "stream/frame_header.h"
#include "tests/creation_watch.h"
#include "tests/e2e_support.h"
#include "tests/shell_command.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

// A stream to split: its bytes and the offset of every complete frame.
struct Source {
    Bytes bytes;
    std::vector<std::uint32_t> offsets;
    std::uint32_t cut_off = 0;  // where a frame begins that the input ends inside; 0: none
    // lame's Info frame in front of the first frame: metadata, not in offsets
    std::uint32_t header_size = 0;
};

Source source_of(const Fixture& f) {
    return Source{f.bytes(), f.offsets()};
}

// A committed stream that has no Fixture record.
Source source_of(const char* file) {
    const Fixture f{file, "", 0.0};
    return source_of(f);
}

// The streams one after the other.
Source joined(const std::vector<Source>& parts) {
    Source s;
    for (const Source& part : parts) {
        const auto shift = static_cast<std::uint32_t>(s.bytes.size());
        for (const std::uint32_t offset : part.offsets)
            s.offsets.push_back(shift + offset);
        s.bytes.insert(s.bytes.end(), part.bytes.begin(), part.bytes.end());
    }
    return s;
}

// An ID3v2 tag of 40 bytes whose text holds syncword patterns.
Source id3_tag() {
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30};
    for (int i = 0; i < 15; ++i) {
        tag.push_back(0xFF);
        tag.push_back(0xFE);
    }
    return Source{tag, {}, 0};
}

Source at44() {
    return source_of(sample);
}
Source at48() {
    return source_of(joint48);
}
Source at32() {
    return source_of(mono32);
}
Source mixed() {
    return joined({at44(), at48(), at32()});
}
Source tagged_mixed() {
    return joined({id3_tag(), at32(), at44(), at48()});
}
Source lame_tagged() {
    return source_of(lame_id3);
}
Source lame_with_info_frame() {
    Source s = source_of(lame_info);
    s.header_size = s.offsets[0 + 1];
    s.offsets.erase(s.offsets.begin());
    return s;
}
// The same without its LAME tag (zeros in its place): the Info frame alone
// describes the stream, and the pieces are the input's frames byte for byte.
// (With the tag the pieces play gapless: tests/gapless/decode_check.py.)
Source info_frame_without_lame_tag() {
    Source s = lame_with_info_frame();
    constexpr std::size_t lame_tag = 36 + 120;
    std::fill_n(s.bytes.begin() + lame_tag, 36, std::uint8_t{0});
    return s;
}
// MPEG-1, half-rate and MPEG-2.5 frames in one stream
Source mixed_versions() {
    return source_of("l3_mixed_48k_24k_8k.mp3");
}
Source layer2_half_rate() {
    return source_of("l2_mixed_32k_24k_48.mp2");
}
// The input ends 100 bytes into its last frame.
Source cut_off_inside_the_last_frame() {
    Source s = at44();
    s.cut_off = s.offsets.back();
    s.offsets.pop_back();
    s.bytes.resize(s.cut_off + 100);
    return s;
}

// What a single cut reports.
struct Range {
    std::uint32_t first = 0;
    std::uint32_t frames = 0;
    std::uint32_t start_byte = 0;
    std::uint32_t bytes = 0;
    std::string before_report;  // the lines between the names and the start line
    std::string header_frame;   // the line that says the header frame is rewritten, if any
    std::string after_report;   // the entire-copy line, if any
};

Range range_of(const std::string& out, const std::string& head_text) {
    Range r;
    const std::size_t at = out.find("        start:");
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return r;
    r.before_report = out.substr(head_text.size(), at - head_text.size());
    unsigned long first = 0, start_byte = 0, frames = 0, bytes = 0;
    double seconds = 0;
    const int got = std::sscanf(
        out.c_str() + at, " start:%luframe ,%lfsec,%lubyte\n length:%luframes,%lfsec,%lubytes",
        &first, &seconds, &start_byte, &frames, &seconds, &bytes);
    EXPECT_EQ(got, 6) << out;
    r.first = static_cast<std::uint32_t>(first);
    r.frames = static_cast<std::uint32_t>(frames);
    r.start_byte = static_cast<std::uint32_t>(start_byte);
    r.bytes = static_cast<std::uint32_t>(bytes);
    const std::size_t report_end = out.find('\n', out.find("length:", at)) + 1;
    r.after_report = out.substr(report_end);
    if (r.after_report.starts_with(" header frame:")) {
        const std::size_t line_end = r.after_report.find('\n') + 1;
        r.header_frame = r.after_report.substr(0, line_end);
        r.after_report.erase(0, line_end);
    }
    return r;
}

// The play time in front of every frame, and behind the last, from the
// frames' headers: 384 samples for Layer I, 1152 for Layer II and MPEG-1
// Layer III, 576 for the other Layer III frames, each at its own rate. (The
// streams here do not mix layers.)
std::vector<FrameClock> frame_starts(const Source& s) {
    // the version bits 00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1, as clock_sample_scale indexes them
    constexpr int version_of_bits[] = {2, -1, 1, 0};
    std::vector<FrameClock> starts{FrameClock{}};
    FrameClock clock{};
    for (const std::uint32_t offset : s.offsets) {
        const int version = version_of_bits[(s.bytes[offset + 1] >> 3) & 3];
        const int layer = 4 - ((s.bytes[offset + 1] >> 1) & 3);
        const int rate = (s.bytes[offset + 2] >> 2) & 3;
        const std::int32_t samples = layer == 1 ? 384 : layer == 3 && version != 0 ? 576 : 1152;
        frame_clock_advance(clock, samples * clock_sample_scale[static_cast<std::size_t>(version)],
                            rate);
        starts.push_back(clock);
    }
    return starts;
}

struct ExpectedPiece {
    std::uint32_t first;
    std::uint32_t frames;
    std::uint32_t start_byte;
    std::uint32_t end_byte;
};

// The pieces of the range by their definition.
std::vector<ExpectedPiece> expected_pieces(const Source& s, const Range& r,
                                           const std::string& split_option) {
    const std::uint32_t last = r.first + r.frames - 1;
    std::vector<std::uint32_t> firsts{r.first};
    if (split_option[2] == 's') {
        // in ticks, each boundary at its nearest: a time written in decimals
        // (0.3) names that instant, not the double read from it
        const long double step = read_option_time(split_option.substr(3)).seconds;
        std::vector<std::int64_t> starts;
        for (const FrameClock& clock : frame_starts(s))
            starts.push_back(clock_ticks(clock));
        const auto boundary = [&](long double k) {
            return starts[r.first] +
                   std::llround(k * step * static_cast<long double>(clock_ticks_per_second));
        };
        for (long double k = 1; boundary(k) < starts[last + 1]; ++k) {
            const std::int64_t instant = boundary(k);
            std::uint32_t f = r.first;
            while (!(starts[f] <= instant && instant < starts[f + 1]))
                ++f;
            if (f != firsts.back()) firsts.push_back(f);
        }
    } else {
        const std::uint32_t n = read_frame_number(split_option.substr(2));
        for (std::uint64_t f = r.first + std::uint64_t{n}; f <= last; f += n)
            firsts.push_back(static_cast<std::uint32_t>(f));
    }
    std::vector<ExpectedPiece> pieces;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        const bool is_last = i + 1 == firsts.size();
        const std::uint32_t next = is_last ? last + 1 : firsts[i + 1];
        pieces.push_back(ExpectedPiece{firsts[i], next - firsts[i],
                                       i == 0 ? r.start_byte : s.offsets[firsts[i]],
                                       is_last ? r.start_byte + r.bytes : s.offsets[next]});
    }
    return pieces;
}

std::string default_name(std::size_t number) {
    return format("out-%03zu.mp2", number);
}

// Whether the piece's output holds the input's header frame, which lies at
// byte 0 of the streams here.
bool holds_header_frame(const Source& s, const ExpectedPiece& p) {
    return s.header_size != 0 && p.start_byte == 0;
}

// The pieces' lines. With header frames, each piece's says that one was
// made for it: the input's rewritten in the piece that holds it, else one in
// front of its first frame, which its length's bytes count; one piece that
// is the whole range has the single cut's line (header_frame).
std::string piece_report(const Source& s, const std::vector<ExpectedPiece>& pieces,
                         const std::string& header_frame = "", bool header_frames = false) {
    std::vector<double> starts;
    for (const FrameClock& clock : frame_starts(s))
        starts.push_back(clock_seconds(clock));
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const ExpectedPiece& p = pieces[i];
        text += format(msg_piece_line, default_name(i + 1).c_str()) +
                start_line(p.first, starts[p.first], p.start_byte) +
                length_line(p.frames, starts[p.first + p.frames] - starts[p.first],
                            p.end_byte - p.start_byte +
                                (header_frames && !holds_header_frame(s, p) ? s.header_size : 0));
        if (pieces.size() == 1) {
            text += header_frame;
        } else if (header_frames) {
            // the input's kind of header frame, as the report names it
            const HeaderFrameTag tag = find_header_frame_tag(
                std::span<const std::uint8_t>(s.bytes.data(), s.header_size));
            text += format(holds_header_frame(s, p) ? msg_header_frame : msg_header_frame_made,
                           header_frame_name(tag));
        }
    }
    return text;
}

// The files of a directory.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

bool have_ffmpeg() {
    return test::run_shell("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1")
               .status == 0;
}

// ffmpeg's demuxer starts at the first frame whose header matches the next
// one's in these bits (sync, id, layer, sampling rate, mode, copyright,
// original, emphasis); a piece whose first frame differs from its second, at
// a change of rate or mode, is read from its second frame on.
constexpr std::uint32_t ffmpeg_header_mask = 0xFFFE0CCF;

std::uint32_t header_at(const Bytes& bytes, std::uint32_t offset) {
    std::uint32_t header = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        header = header << 8 | bytes[offset + i];
    return header;
}

// The frames ffprobe counts in the piece: a frame cut off by the end of the
// input counts too.
std::uint32_t frames_ffmpeg_reads(const Source& s, const ExpectedPiece& p) {
    if (s.cut_off != 0 && p.end_byte > s.cut_off) return p.frames + 1;
    if (p.frames < 2) return p.frames;
    const std::uint32_t first = header_at(s.bytes, s.offsets[p.first]);
    const std::uint32_t second = header_at(s.bytes, s.offsets[p.first + 1]);
    return (first & ffmpeg_header_mask) == (second & ffmpeg_header_mask) ? p.frames : p.frames - 1;
}

// ffmpeg decodes the file without a word, less its complaints about time
// stamps that restart where the sampling rate changes (the muxer's, not the
// decoder's), and ffprobe counts that many audio frames in it.
void expect_decodes(const fs::path& file, std::uint32_t frames) {
    const std::string path = test::shell_quote(file.string());
    const test::ShellResult decoded =
        test::run_shell("ffmpeg -nostdin -v error -i " + path +
                        " -f null - 2>&1 | grep -v 'non monotonically increasing dts'");
    EXPECT_EQ(decoded.output, "") << file;
    const test::ShellResult counted = test::run_shell(
        "ffprobe -v error -count_frames -select_streams a:0 -show_entries "
        "stream=nb_read_frames -of default=nw=1:nk=1 " +
        path);
    EXPECT_EQ(counted.output, std::to_string(frames) + "\n") << file;
}

// Every piece decodes with the frames its length line counts. ffmpeg (and
// mpg123) refuse a file of one frame, as they look for a second header; such a
// piece is decoded twice over, as a stream of two frames. A piece that ends
// in a frame cut off by the end of the input has the header they look for.
void expect_pieces_decode(const Source& s, const std::vector<ExpectedPiece>& pieces,
                          const fs::path& dir) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const fs::path piece = dir / default_name(i + 1);
        const std::uint32_t frames = frames_ffmpeg_reads(s, pieces[i]);
        if (frames > 1) {
            expect_decodes(piece, frames);
            continue;
        }
        Bytes twice = read_file(piece);
        twice.insert(twice.end(), twice.begin(), twice.end());
        write_file(dir / "twice.mp2", twice);
        SCOPED_TRACE(piece.string() + " twice over");
        expect_decodes(dir / "twice.mp2", 2);
        fs::remove(dir / "twice.mp2");
    }
}

class SplitTest : public EndToEndTest {
   protected:
    // Writes the source as in.mp2 and cuts the range once without a split.
    Range single_cut(const Source& s, const std::vector<std::string>& range_options) {
        write_file(dir_ / "in.mp2", s.bytes);
        std::vector<std::string> args = {"in.mp2", "single.mp2"};
        args.insert(args.end(), range_options.begin(), range_options.end());
        const Outcome single = run(args, "in.mp2");
        EXPECT_EQ(single.status, 0) << single.out;
        return range_of(single.out, head("in.mp2", "single.mp2"));
    }
};

// ---------------------------------------------------------------------------
// Pieces

struct SplitCase {
    const char* name;
    Source (*source)();
    std::vector<std::string> range;  // the options of the single cut
    std::string split;               // -pN or -psT
    bool rewrites_header_frame = false;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const std::vector<SplitCase> split_cases = {
    {"At44kByFrames", at44, {}, "-p50"},
    {"At44kBySeconds", at44, {}, "-ps1.5"},
    {"At44kByAClockTime", at44, {}, "-ps0:01.25"},
    {"At48kByFrames", at48, {}, "-p10"},
    {"At48kBySeconds", at48, {}, "-ps0.25"},
    {"At48kBoundariesOnFrameEdges", at48, {}, "-ps0.072"},
    {"At32kByFrames", at32, {}, "-p9"},
    {"At32kBySeconds", at32, {}, "-ps0.3"},
    {"MixedRatesByFrames", mixed, {}, "-p64"},
    {"MixedRatesBySeconds", mixed, {}, "-ps0.9"},
    // -x: pure slices, which join to the single cut (tags_e2e_test.cpp has the tags' pieces)
    {"TagInFrontByFrames", tagged_mixed, {"-x"}, "-p70"},
    {"TagInFrontBySeconds", tagged_mixed, {"-x"}, "-ps1.1"},
    {"LameTagInFrontByFrames", lame_tagged, {"-x"}, "-p8"},
    {"LameTagInFrontBySeconds", lame_tagged, {"-x"}, "-ps0.25"},
    {"StartFrameZeroLeavesTheTagOut", lame_tagged, {"-s0", "-x"}, "-p16"},
    {"StartAndEndFrames", mixed, {"-s100", "-e260"}, "-p25"},
    {"StartAndEndTimes", mixed, {"-ss2", "-es7.5"}, "-ps1"},
    {"StartTimeAndLengthInSeconds", tagged_mixed, {"-ss0.5", "-ls3", "-x"}, "-ps0.7"},
    {"StartFrameAndLength", at48, {"-s30"}, "-p1"},
    {"FullScanTotalsComeFirst", at44, {"-e150", "-f"}, "-p40"},
    {"MalformedEndRunsToTheEnd", at44, {"-e", "-s3"}, "-p100"},
    {"MoreFramesThanTheRange", mixed, {"-s10", "-l20"}, "-p1000"},
    {"LongerThanTheRange", mixed, {"-ss1", "-es2"}, "-ps10"},
    {"MoreFramesThanTheWholeInputIsAnEntireCopy", tagged_mixed, {}, "-p1000"},
    {"ShorterThanAFrameAcrossARateChange", mixed, {"-s225", "-l10"}, "-ps0.01"},
    {"ShorterThanAFrameAt32k", at32, {"-ss0.5", "-es0.8"}, "-ps0.001"},
    {"MpegVersionsMixedBySeconds", mixed_versions, {}, "-ps0.3"},
    {"MpegVersionsMixedByFrames", mixed_versions, {"-s3"}, "-p17"},
    {"HalfRateLayerIIBySeconds", layer2_half_rate, {}, "-ps0.4"},
    {"InputEndsInsideAFrame", cut_off_inside_the_last_frame, {"-f"}, "-p100"},
    {"HeaderFrameRewrittenInTheFirstPiece", info_frame_without_lame_tag, {"-e30"}, "-p8", true},
    {"HeaderFrameRewrittenBySeconds", info_frame_without_lame_tag, {"-es0.9"}, "-ps0.25", true},
    {"HeaderFrameKeptInAPureSlice", lame_with_info_frame, {"-e30", "-x"}, "-p8"},
    {"HeaderFrameKeptWhenTheRangeRunsToTheEnd", info_frame_without_lame_tag, {}, "-p10"},
    {"InputEndsInsideAFrameAfterOneFramePiece", cut_off_inside_the_last_frame, {"-s228"}, "-p1"},
};
// clang-format on

class SplitCaseTest : public SplitTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitCaseTest, PiecesJoinToTheSingleCut) {
    const SplitCase& c = GetParam();
    const Source s = c.source();
    const Range r = single_cut(s, c.range);
    const std::vector<ExpectedPiece> pieces = expected_pieces(s, r, c.split);
    EXPECT_EQ(r.header_frame.empty(), !c.rewrites_header_frame);
    const bool pure = std::find(c.range.begin(), c.range.end(), "-x") != c.range.end();
    const bool header_frames = s.header_size != 0 && !pure;
    const auto header_len = static_cast<std::ptrdiff_t>(s.header_size);

    std::vector<std::string> args = {"in.mp2", "out.mp2", c.split};
    args.insert(args.end(), c.range.begin(), c.range.end());
    const Outcome outcome = run(args, "in.mp2");
    // the entire-copy line only where one piece is the whole input
    EXPECT_EQ(outcome.out, head("in.mp2", "out.mp2") + r.before_report +
                               piece_report(s, pieces, r.header_frame, header_frames) +
                               (pieces.size() == 1 ? r.after_report : ""));
    // an open end given as -e alone is warned of, as in the single cut
    const bool bare_end = std::find(c.range.begin(), c.range.end(), "-e") != c.range.end();
    EXPECT_EQ(outcome.err, bare_end ? format(msg_no_value, "-e", read_as_open_end) : "");
    EXPECT_EQ(outcome.status, 0);

    // without -x, the pieces less their header frames join to the single cut
    // less its own
    Bytes joined_pieces;
    std::set<std::string> files = {"in.mp2", "single.mp2"};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(default_name(i + 1));
        const Bytes piece = read_file(dir_ / default_name(i + 1));
        const Bytes slice(s.bytes.begin() + pieces[i].start_byte,
                          s.bytes.begin() + pieces[i].end_byte);
        if (header_frames) {
            const bool holds = holds_header_frame(s, pieces[i]);
            ASSERT_EQ(piece.size(), slice.size() + (holds ? 0 : s.header_size));
            EXPECT_TRUE(std::equal(piece.begin() + header_len, piece.end(),
                                   slice.begin() + (holds ? header_len : 0)));
            EXPECT_FALSE(std::equal(piece.begin(), piece.begin() + header_len, s.bytes.begin()))
                << "the header frame describes the piece";
            joined_pieces.insert(joined_pieces.end(), piece.begin() + header_len, piece.end());
        } else {
            EXPECT_TRUE(piece == slice);
            joined_pieces.insert(joined_pieces.end(), piece.begin(), piece.end());
        }
        files.insert(default_name(i + 1));
    }
    const Bytes single = read_file(dir_ / "single.mp2");
    EXPECT_TRUE(joined_pieces ==
                Bytes(single.begin() + (header_frames ? header_len : 0), single.end()));
    EXPECT_EQ(listing(dir_), files);

    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg and ffprobe are needed: apt-get install ffmpeg";
    expect_pieces_decode(s, pieces, dir_);
}

INSTANTIATE_TEST_SUITE_P(Streams, SplitCaseTest, ::testing::ValuesIn(split_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SplitTest, NoEntireCopyRefusesOnlyOnePieceThatIsTheWholeInput) {
    const Source s = tagged_mixed();
    const Range r = single_cut(s, {"-x"});
    const Outcome whole = run({"in.mp2", "out.mp2", "-p1000", "-n", "-x"}, "in.mp2");
    EXPECT_EQ(whole.out, head("in.mp2", "out.mp2") + r.before_report +
                             piece_report(s, expected_pieces(s, r, "-p1000")) +
                             msg_stop_entire_copy);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"in.mp2", "single.mp2"}));

    const Outcome pieces = run({"in.mp2", "out.mp2", "-p100", "-n", "-x"}, "in.mp2");
    EXPECT_EQ(pieces.out, head("in.mp2", "out.mp2") + r.before_report +
                              piece_report(s, expected_pieces(s, r, "-p100")));
    EXPECT_EQ(pieces.status, 0);
    Bytes joined_pieces;
    for (const char* name : {"out-001.mp2", "out-002.mp2", "out-003.mp2"}) {
        const Bytes piece = read_file(dir_ / name);
        joined_pieces.insert(joined_pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(joined_pieces == s.bytes);
}

// ---------------------------------------------------------------------------
// Names

TEST_F(SplitTest, OutputPathIsTheNamePattern) {
    fs::create_directory(dir_ / "d.x");
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"part%d.mp2", {"part1.mp2", "part2.mp2", "part3.mp2"}},
        {"%05d", {"00001", "00002", "00003"}},
        {"100%%-%02d%%.mp2", {"100%-01%.mp2", "100%-02%.mp2", "100%-03%.mp2"}},
        {"d.x/out", {"d.x/out-001", "d.x/out-002", "d.x/out-003"}},
        {"show.2026.mp2", {"show.2026-001.mp2", "show.2026-002.mp2", "show.2026-003.mp2"}},
    };
    const Bytes input = sample.bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Outcome outcome = run({sample.path().string(), c.pattern, "-p100"}, sample.path());
        ASSERT_EQ(outcome.status, 0) << outcome.out;
        Bytes joined_pieces;
        for (const std::string& name : c.names) {
            EXPECT_NE(outcome.out.find(format(msg_piece_line, name.c_str())), std::string::npos)
                << name;
            const Bytes piece = read_file(dir_ / name);
            joined_pieces.insert(joined_pieces.end(), piece.begin(), piece.end());
            fs::remove(dir_ / name);
        }
        EXPECT_TRUE(joined_pieces == input);
    }
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"d.x"}));
}

TEST_F(SplitTest, RefusedPatternsAndSizesPrintTheReasonAndTheUsage) {
    struct Case {
        std::string output;
        std::string split;
        std::string reason;  // the argument and why
    };
    const auto why = [](const std::string& arg, const char* text) {
        return format(msg_refused, arg.c_str(), text);
    };
    const Case cases[] = {
        {"out%s.mp2", "-p10", why("out%s.mp2", why_piece_name_form)},
        {"out%5d.mp2", "-p10", why("out%5d.mp2", why_piece_name_form)},
        {"out%010d", "-ps1", why("out%010d", why_piece_name_form)},
        {"out%", "-p10", why("out%", why_piece_name_form)},
        {"%d-%d.mp2", "-p10", why("%d-%d.mp2", why_piece_name_fields)},
        {"-", "-p10", why("-", why_pieces_to_standard_output)},
        {"out.mp2", "-p0", why("-p0", why_piece_frames)},
        {"out.mp2", "-ps0", why("-ps0", why_piece_seconds)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + c.split);
        const Outcome outcome = run({sample.path().string(), c.output, c.split}, sample.path());
        EXPECT_EQ(outcome.out, msg_banner + usage);
        EXPECT_EQ(outcome.err, c.reason);
        EXPECT_EQ(outcome.status, 1);
    }
    EXPECT_TRUE(listing(dir_).empty());
    // without a split the output path is a name like any other
    const Outcome plain = run({sample.path().string(), "out%s.mp2", "-e2"}, sample.path());
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"out%s.mp2"}));
}

TEST_F(SplitTest, NoPieceMayNameTheInput) {
    fs::copy(sample.path(), dir_ / "p-001.mp2");
    fs::create_hard_link(dir_ / "p-001.mp2", dir_ / "link.mp2");
    fs::create_symlink("p-001.mp2", dir_ / "q-003.mp2");
    // the first piece is known before the scan
    const Outcome first = run({"p-001.mp2", "p-%03d.mp2", "-p100"}, "p-001.mp2");
    EXPECT_EQ(first.out, head("p-001.mp2", "p-%03d.mp2") + msg_same_file);
    EXPECT_EQ(first.status, 1);
    const Outcome linked = run({"link.mp2", "p-%03d.mp2", "-p100"}, "link.mp2");
    EXPECT_EQ(linked.out, head("link.mp2", "p-%03d.mp2") + msg_same_file);
    EXPECT_EQ(linked.status, 1);
    // a later one once the scan has counted them, before anything is written
    const Outcome later = run({"p-001.mp2", "q-%03d.mp2", "-p100"}, "p-001.mp2");
    EXPECT_EQ(later.out, head("p-001.mp2", "q-%03d.mp2") + sample.specs + msg_same_file);
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"p-001.mp2", "link.mp2", "q-003.mp2"}));
    // the pattern itself names no piece
    const Outcome pattern = run({"p-001.mp2", "p-001.mp2", "-p100"}, "p-001.mp2");
    EXPECT_EQ(pattern.status, 0) << pattern.out;
    EXPECT_TRUE(fs::exists(dir_ / "p-001-003.mp2"));
}

// ---------------------------------------------------------------------------
// Ranges that cannot be split report as a single cut does

TEST_F(SplitTest, RangeErrorsAreTheSingleCuts) {
    fs::copy(sample.path(), dir_ / "in.mp2");
    const std::vector<std::vector<std::string>> cases = {
        {"-s10", "-l0"}, {"-ss3", "-e2"}, {"-s300"}, {"-e0"}};
    for (const auto& options : cases) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::vector<std::string> args = {"in.mp2", "out.mp2"};
        args.insert(args.end(), options.begin(), options.end());
        const Outcome single = run(args, "in.mp2");
        args.push_back("-p3");
        const Outcome split = run(args, "in.mp2");
        EXPECT_EQ(split.out, single.out);
        EXPECT_EQ(split.status, 1);
        EXPECT_EQ(listing(dir_), (std::set<std::string>{"in.mp2"}));
    }
}

// ---------------------------------------------------------------------------
// A failure leaves no piece behind, and removes nothing else

// A split into pieces of 20 frames: four pieces of 32 kHz frames first (4320
// bytes each), then pieces that hold 44.1 kHz ones (over 9000 bytes).
struct FailureSetup {
    Source source = joined({at32(), at32(), at32(), at44()});
    Range range;
    std::string report;
};

class SplitFailureTest : public SplitTest {
   protected:
    FailureSetup prepare(const std::string& pattern) {
        FailureSetup f;
        f.range = single_cut(f.source, {});
        fs::remove(dir_ / "single.mp2");
        std::string report;
        const std::vector<ExpectedPiece> pieces = expected_pieces(f.source, f.range, "-p20");
        std::string text = piece_report(f.source, pieces);
        // the names of the pattern in place of the default ones
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string from = format(msg_piece_line, default_name(i + 1).c_str());
            const std::string to =
                format(msg_piece_line, format(pattern.c_str(), static_cast<int>(i + 1)).c_str());
            text.replace(text.find(from), from.size(), to);
        }
        f.report = head("in.mp2", pattern) + f.range.before_report + text;
        // files the run must leave alone: one it never reaches, one of another name
        write_file(dir_ / "keep.mp2", Bytes(100, 1));
        return f;
    }
};

TEST_F(SplitFailureTest, WriteFailureInTheMiddle) {
    const FailureSetup f = prepare("out-%03d.mp2");
    // one the run reaches before it fails, one it never reaches
    write_file(dir_ / "out-002.mp2", Bytes(70, 3));
    write_file(dir_ / "out-009.mp2", Bytes(50, 2));
    RunSetup setup;
    setup.file_size_limit = 8000;  // the first 44.1 kHz piece does not fit
    const Outcome outcome = run({"in.mp2", "out-%03d.mp2", "-p20"}, "in.mp2", setup);
    EXPECT_EQ(outcome.out, f.report + format(msg_could_not_write, "out-005.mp2"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(listing(dir_),
              (std::set<std::string>{"in.mp2", "keep.mp2", "out-002.mp2", "out-009.mp2"}));
    EXPECT_TRUE(read_file(dir_ / "out-002.mp2") == Bytes(70, 3));
    EXPECT_TRUE(read_file(dir_ / "out-009.mp2") == Bytes(50, 2));
}

TEST_F(SplitFailureTest, CreateFailureInTheMiddle) {
    const FailureSetup f = prepare("d%d/piece.mp2");
    fs::create_directory(dir_ / "d1");
    fs::create_directory(dir_ / "d2");
    fs::create_directory(dir_ / "d4");
    const Outcome outcome = run({"in.mp2", "d%d/piece.mp2", "-p20"}, "in.mp2");
    EXPECT_EQ(outcome.out, f.report + format(msg_could_not_create, "d3/piece.mp2"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"in.mp2", "keep.mp2", "d1", "d2", "d4"}));
    for (const char* d : {"d1", "d2", "d4"})
        EXPECT_TRUE(listing(dir_ / d).empty()) << d;
}

TEST_F(SplitFailureTest, FullFileSystemInTheMiddle) {
    const FailureSetup f = prepare("small/out-%03d.mp2");
    fs::create_directory(dir_ / "small");
    // room for two pieces of 32 kHz frames
    const fs::path small = dir_ / "small";
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    struct Unmount {
        const fs::path& dir;
        ~Unmount() { umount(dir.c_str()); }
    } unmount{small};
    const Outcome outcome = run({"in.mp2", "small/out-%03d.mp2", "-p20"}, "in.mp2");
    const std::size_t at = outcome.out.find("!! Could not write 'small/out-");
    EXPECT_EQ(outcome.out.substr(0, at), f.report);
    EXPECT_NE(at, std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(listing(dir_ / "small").empty());
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"in.mp2", "keep.mp2", "small"}));
}

// ---------------------------------------------------------------------------
// A signal while the pieces are written leaves none of them, no temporary
// file, and an existing file of a piece's name as it was

// A file of a name no piece has and that is not the input: a temporary one.
bool temporary_file_in(const fs::path& dir, const std::set<std::string>& known) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (known.count(entry.path().filename().string()) == 0) return true;
    }
    return false;
}

TEST_F(SplitTest, SignalWhileThePiecesAreWrittenLeavesNoneOfThem) {
    // about 14 MB of the sample, over and over: 23000 frames
    const Bytes one = sample.bytes();
    Bytes big;
    for (int i = 0; i < 100; ++i)
        big.insert(big.end(), one.begin(), one.end());
    write_file(dir_ / "big.mp2", big);
    const Bytes old(3000, 0x5A);
    std::set<std::string> names = {"big.mp2"};
    for (int i = 1; i <= 50; ++i)
        names.insert(default_name(static_cast<std::size_t>(i)));
    int stopped_while_copying = 0;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        // the signal comes once this many pieces have been begun
        for (const std::size_t begun : {1u, 2u, 10u, 30u}) {
            SCOPED_TRACE(::testing::Message() << "signal " << signal_number << " once " << begun
                                              << " pieces have been begun");
            write_file(dir_ / "out-003.mp2", old);
            bool copying = false;
            test::CreationWatch watch(dir_);
            RunSetup setup;
            setup.while_running = [&](pid_t pid) {
                if (!watch.wait_for(begun, names, pid)) return;
                // stopped where it is, so that what it has made can be seen
                kill(pid, SIGSTOP);
                copying = temporary_file_in(dir_, names);
                kill(pid, signal_number);
                kill(pid, SIGCONT);
            };
            const Outcome outcome = run({"big.mp2", "out.mp2", "-p460"}, "big.mp2", setup);
            EXPECT_FALSE(temporary_file_in(dir_, names)) << "left behind";
            if (outcome.status == 0) {
                // the run was over before the signal came
                EXPECT_EQ(fs::file_size(dir_ / "out-050.mp2"), 460u * 626u);
                for (const std::string& name : names)
                    if (name != "big.mp2") fs::remove(dir_ / name);
                continue;
            }
            EXPECT_EQ(outcome.status, 128 + signal_number) << outcome.out;
            if (listing(dir_) == names) {
                // the signal came while the pieces took their names, which it waits for
                EXPECT_EQ(fs::file_size(dir_ / "out-050.mp2"), 460u * 626u);
                for (const std::string& name : names)
                    if (name != "big.mp2") fs::remove(dir_ / name);
                continue;
            }
            EXPECT_EQ(listing(dir_), (std::set<std::string>{"big.mp2", "out-003.mp2"}));
            EXPECT_TRUE(read_file(dir_ / "out-003.mp2") == old);
            if (copying) ++stopped_while_copying;
        }
    }
    EXPECT_GT(stopped_while_copying, 0);
}

}  // namespace
}  // namespace velmo
