// The binary on every tagged stream of tests/data/tags: -f counts the audio's
// frames and no tag byte nor the header frame; a cut from the middle and
// every piece of a split hold the input's tags, rewritten for them, around
// the range's own bytes and the header frame made for them; eyeD3, id3v2 -l,
// ffprobe and mp3val read them back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "output/header_frame.h"
#include "stream/layer3_side_info.h"
#include "stream/tags.h"
#include "tests/e2e_support.h"
#include "tests/shell_command.h"
#include "tests/tag_fields.h"

namespace velmo {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// A tagged fixture with its facts (key=value lines).
struct Tagged {
    fs::path path;
    std::map<std::string, std::string> facts;
    std::vector<std::uint32_t> offsets;  // of every frame, the header frame too
    Bytes bytes;

    double frame_seconds() const {
        return std::stod(facts.at("samples_per_frame")) / std::stod(facts.at("hz"));
    }
    bool header_frame() const { return facts.at("header_frame") != "none"; }
    std::uint32_t audio_frames() const {
        return static_cast<std::uint32_t>(offsets.size()) - (header_frame() ? 1 : 0);
    }
    // where audio frame k begins (k == audio_frames(): the audio's end)
    std::uint32_t audio_offset(std::uint32_t k) const {
        const std::size_t at = k + (header_frame() ? 1u : 0u);
        return at < offsets.size() ? offsets[at] : static_cast<std::uint32_t>(find_tags(bytes).audio_end);
    }
    std::uint32_t header_size() const { return header_frame() ? offsets[1] - offsets[0] : 0; }
    // the report's name of the header frame ("Xing and LAME tag")
    std::string header_frame_kind() const {
        const std::string kind = facts.at("header_frame") == "xing" ? "Xing" : "Info";
        return facts.count("lame_encoder") != 0 ? kind + " and LAME tag" : kind;
    }
};

// A stream with lame's header frame is cut gapless: each output gets a
// header frame of its own and the frames its first one needs, and its report
// says what it plays. The lines that adds to an output of the input's frames
// first to behind - 1 (audio frames; in_place: it holds the input's header
// frame); none for other streams.
// A stream without a header frame is cut gapless too, each output behind a
// made Info (CBR) or Xing frame with a LAME tag; it plays every sample of
// its frames.
std::string gapless_lines(const Tagged& t, std::uint32_t first, std::uint32_t behind, bool in_place) {
    const double samples = std::stod(t.facts.at("samples_per_frame"));
    const double rate = std::stod(t.facts.at("hz"));
    if (!t.header_frame()) {
        const bool cbr = t.facts.at("mp3val_info").find("CBR") != std::string::npos;
        return test::format(msg_header_frame_made, cbr ? "Info and LAME tag" : "Xing and LAME tag") +
               test::format(msg_plays_line, first * samples / rate, behind * samples / rate);
    }
    if (t.facts.count("lame_encoder") == 0) return "";
    // player time 0 is behind lame's delay and the decoder's 529 samples
    const double begin = std::stod(t.facts.at("encoder_delay")) + 529;
    const double from = std::max(0.0, first * samples - begin);
    double to = behind * samples - begin;
    if (behind == t.audio_frames()) to -= std::stod(t.facts.at("encoder_padding")) - 529;
    return test::format(in_place ? msg_header_frame : msg_header_frame_made, t.header_frame_kind().c_str()) +
           test::format(msg_plays_line, from / rate, to / rate);
}

// The bytes of the header frame in output that the length line counts: the
// input's, or for a stream without one the frame made in front of the audio.
std::uint32_t header_frame_size(const Tagged& t, const Bytes& output) {
    if (t.header_frame()) return t.header_size();
    const auto audio = std::span<const std::uint8_t>(output).subspan(find_tags(output).audio_begin);
    const std::optional<Layer3Frame> frame = read_layer3_frame(audio);
    return frame ? frame->length : 0;
}


// The output's tags are those expected; its audio too unless it is gapless
// (tests/gapless/decode_check.py decodes those).
void expect_output(const Tagged& t, const Bytes& got, const Bytes& want, bool gapless) {
    if (!gapless) {
        EXPECT_TRUE(got == want);
        return;
    }
    const TagLayout have = find_tags(got);
    const TagLayout expected = find_tags(want);
    EXPECT_TRUE(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(have.audio_begin)) ==
                Bytes(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(expected.audio_begin)))
        << "the tags in front";
    EXPECT_TRUE(Bytes(got.begin() + static_cast<std::ptrdiff_t>(have.audio_end), got.end()) ==
                Bytes(want.begin() + static_cast<std::ptrdiff_t>(expected.audio_end), want.end()))
        << "the tags behind";
    (void)t;
}

std::vector<Tagged> tagged_fixtures() {
    std::vector<Tagged> list;
    for (const auto& entry : fs::directory_iterator(test::test_data / "tags")) {
        if (entry.path().extension() != ".mp3") continue;
        Tagged t;
        t.path = entry.path();
        std::ifstream facts(t.path.string() + ".facts");
        for (std::string line; std::getline(facts, line);) {
            const std::size_t at = line.find('=');
            if (at != std::string::npos) t.facts[line.substr(0, at)] = line.substr(at + 1);
        }
        std::ifstream offsets(t.path.string() + ".offsets");
        for (std::uint32_t offset; offsets >> offset;) t.offsets.push_back(offset);
        t.bytes = test::read_file(t.path);
        list.push_back(std::move(t));
    }
    std::sort(list.begin(), list.end(), [](const Tagged& a, const Tagged& b) { return a.path < b.path; });
    return list;
}

std::string specs_line(const std::string& out) {
    const std::size_t at = out.find("  music specs:");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) + 1 - at);
}

// What an output of the fixture holds: the tags rewritten by edit around the
// input's bytes [begin, end), with made in place of the input's header frame
// when they hold it, else in front of them; and the tags' report lines.
struct Expected {
    Bytes bytes;
    std::string lines;
    std::size_t header_at = 0;  // the made header frame's first byte
};

Expected expected_output(const Tagged& t, std::uint32_t begin, std::uint32_t end, const TagEdit& edit,
                         const Bytes& made = {}) {
    const TagLayout layout = find_tags(t.bytes);
    Expected e;
    const auto put = [&](const TagPlace& place) {
        const TagOutput out = rewrite_tag(
            place, std::span<const std::uint8_t>(t.bytes.data() + place.offset, place.length), edit);
        e.bytes.insert(e.bytes.end(), out.bytes.begin(), out.bytes.end());
        e.lines += describe_tag(out);
    };
    const auto input = [&](std::uint32_t from, std::uint32_t to) {
        e.bytes.insert(e.bytes.end(), t.bytes.begin() + from, t.bytes.begin() + to);
    };
    for (const TagPlace& place : layout.front()) put(place);
    if (!made.empty() && begin <= t.offsets[0]) {
        input(begin, t.offsets[0]);
        e.header_at = e.bytes.size();
        e.bytes.insert(e.bytes.end(), made.begin(), made.end());
        input(t.offsets[1], end);
    } else {
        e.header_at = e.bytes.size();
        e.bytes.insert(e.bytes.end(), made.begin(), made.end());
        input(begin, end);
    }
    for (const TagPlace& place : layout.back()) put(place);
    return e;
}

// The header frame made for an output whose front tags the rewrite of edit
// gives: the output's bytes where it stands (empty without one).
Bytes made_header_frame(const Tagged& t, const Bytes& output, const TagEdit& edit) {
    if (!t.header_frame()) return {};
    std::size_t at = 0;
    const TagLayout layout = find_tags(t.bytes);
    for (const TagPlace& place : layout.front())
        at += rewrite_tag(place, std::span<const std::uint8_t>(t.bytes.data() + place.offset, place.length), edit)
                  .bytes.size();
    if (output.size() < at + t.header_size()) return {};
    return Bytes(output.begin() + static_cast<std::ptrdiff_t>(at),
                 output.begin() + static_cast<std::ptrdiff_t>(at + t.header_size()));
}

// The made header frame's counts: the output's audio frames, and its bytes
// from the header frame's first byte to the audio's end; the LAME tag's
// music length the same, its music CRC that of the audio.
void expect_describes(const Bytes& output, const Expected& e, std::size_t header_size,
                      std::uint32_t audio_bytes, std::uint32_t frames) {
    const Bytes frame(output.begin() + static_cast<std::ptrdiff_t>(e.header_at),
                      output.begin() + static_cast<std::ptrdiff_t>(e.header_at + header_size));
    const HeaderFrameTag tag = find_header_frame_tag(frame);
    ASSERT_NE(tag.kind, HeaderFrameKind::none);
    const auto bytes = static_cast<std::uint32_t>(header_size) + audio_bytes;
    EXPECT_EQ(test::get_be(frame, tag.frames, 4), frames);
    EXPECT_EQ(test::get_be(frame, tag.bytes, 4), bytes);
    if (tag.lame != 0) {
        const std::size_t audio = e.header_at + header_size;
        EXPECT_EQ(test::get_be(frame, tag.lame + 28, 4), bytes);
        EXPECT_EQ(test::get_be(frame, tag.lame + 32, 2), test::crc16_bitwise(output, audio, audio + audio_bytes));
        EXPECT_EQ(test::get_be(frame, tag.lame + 34, 2), test::crc16_bitwise(frame, 0, tag.lame + 34));
    }
}

std::uint64_t ms(double seconds) {
    return static_cast<std::uint64_t>(std::llround(seconds * 1000));
}

std::string tool(const std::string& command, const fs::path& file) {
    return test::run_shell(command + " " + test::shell_quote(file.string()) + " 2>&1").output;
}

std::string field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) == 0) {
            std::string value = line.substr(key.size());
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
                value.pop_back();
            return value;
        }
    }
    return "";
}

// eyeD3's title, artist and album and ffprobe's format tags read the same as
// the input's; the track and TLEN are the output's; ffprobe's duration is
// that of the output's audio frames; mp3val warns of nothing it did not warn
// of in the input (whose tags it reads, mp3val=ok in the facts).
void expect_tools_read(const Tagged& t, const fs::path& out, const std::string& track,
                       std::uint64_t length_ms, double duration, bool gapless) {
    if (test::have_command("eyeD3")) {
        const std::string in_text = tool("eyeD3 --no-color", t.path);
        const std::string out_text = tool("eyeD3 --no-color", out);
        for (const char* key : {"title: ", "artist: ", "album: "})
            EXPECT_EQ(field(out_text, key), field(in_text, key)) << key;
        // a cut keeps the input's track (track empty), a piece gets its own
        const std::string in_track = field(in_text, "track: ");
        if (!in_track.empty()) {
            const bool v1_only = out_text.find("ID3 v1") != std::string::npos;
            const std::string want = track.empty() ? in_track : v1_only ? track.substr(0, track.find('/')) : track;
            EXPECT_EQ(field(out_text, "track: "), want);
        }
    }
    if (test::have_command("id3v2")) {
        const std::string out_text = tool("id3v2 -l", out);
        if (tool("id3v2 -l", t.path).find("TLEN (") != std::string::npos) {
            EXPECT_NE(out_text.find("TLEN (Length): " + std::to_string(length_ms) + "\n"), std::string::npos)
                << out_text;
        }
    }
    if (test::have_command("ffprobe")) {
        const std::string probe = "ffprobe -v error -show_entries format_tags=title,artist,album -of default=nw=1";
        const std::string in_text = tool(probe, t.path);
        const std::string out_text = tool(probe, out);
        for (const char* key : {"TAG:title=", "TAG:artist=", "TAG:album="})
            EXPECT_EQ(field(out_text, key), field(in_text, key)) << key;
        // the packets in the audio (ffprobe makes one of some kinds of tag
        // too, none of a header frame) and their play time
        const TagLayout layout = find_tags(test::read_file(out));
        std::istringstream packets(tool(
            "ffprobe -v error -select_streams a -show_entries packet=duration_time,pos -of csv=p=0", out));
        double played = 0;
        for (std::string line; std::getline(packets, line);) {
            const std::size_t comma = line.find(',');
            if (comma == std::string::npos) continue;
            const std::uint64_t pos = std::stoull(line.substr(comma + 1));
            if (pos >= layout.audio_begin && pos < layout.audio_end) played += std::stod(line.substr(0, comma));
        }
        // a gapless output's frames in front of its range play too, trimmed
        // by its LAME tag
        if (!gapless) {
            EXPECT_NEAR(played, duration, 0.0005);
        }
    }
    if (test::have_command("mp3val") && t.facts.at("mp3val") == "ok") {
        // neither of the tags nor of the header frame, which describes the output
        std::istringstream text(tool("mp3val", out));
        for (std::string line; std::getline(text, line);)
            EXPECT_NE(line.rfind("WARNING", 0), 0u) << line;
    }
}

class TagsEndToEnd : public test::EndToEndTest {};

TEST_F(TagsEndToEnd, FullScanCountsTheAudioFramesAndNoTagByte) {
    for (const Tagged& t : tagged_fixtures()) {
        SCOPED_TRACE(t.path.filename().string());
        const test::Outcome outcome = run({t.path.string(), "/dev/null", "-f", "-n"}, t.path);
        // ffprobe counts a packet in some kinds of tag, and no header frame
        const std::string in_tags = t.facts.at("ffprobe_packets_in_tags");
        const auto tag_packets =
            in_tags == "none" ? 0u : static_cast<unsigned>(std::count(in_tags.begin(), in_tags.end(), ',') + 1);
        const auto audio_frames = static_cast<unsigned>(std::stoul(t.facts.at("audio_frames")));
        EXPECT_EQ(std::stoul(t.facts.at("ffprobe_packets")), audio_frames + tag_packets);
        ASSERT_EQ(t.audio_frames(), audio_frames);
        const Expected whole = expected_output(t, 0, 0, TagEdit{ms(audio_frames * t.frame_seconds()), {}});
        const auto size = static_cast<std::uint32_t>(t.bytes.size());
        // the header frame is no frame: the totals are ffprobe's packets in the audio
        EXPECT_EQ(outcome.out,
                  test::head(t.path.string(), "/dev/null") + specs_line(outcome.out) +
                      test::format(msg_total_frames, static_cast<unsigned long>(audio_frames)) +
                      test::format(msg_joint_frames, static_cast<unsigned long>(audio_frames)) +
                      test::start_line(0, 0, 0) + test::length_line(audio_frames, audio_frames * t.frame_seconds(), size) +
                      whole.lines + msg_stop_entire_copy);
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST_F(TagsEndToEnd, CutFromTheMiddleHoldsTheTagsAroundTheRange) {
    for (const Tagged& t : tagged_fixtures()) {
        SCOPED_TRACE(t.path.filename().string());
        const test::Outcome outcome = run({t.path.string(), "cut.mp3", "-s10", "-e60"}, t.path);
        const double seconds = 50 * t.frame_seconds();
        const TagEdit edit{ms(seconds), {}};
        const Bytes cut = test::read_file(dir_ / "cut.mp3");
        const std::uint32_t audio = t.audio_offset(60) - t.audio_offset(10);
        const Expected e =
            expected_output(t, t.audio_offset(10), t.audio_offset(60), edit, made_header_frame(t, cut, edit));
        // a header frame made for the cut, in front of its first frame; a
        // gapless cut's says what it plays
        const std::string gapless = gapless_lines(t, 10, 60, false);
        const std::string header_line =
            !gapless.empty() ? gapless
            : t.header_frame() ? test::format(msg_header_frame_made, t.header_frame_kind().c_str())
                               : "";
        EXPECT_EQ(outcome.out, test::head(t.path.string(), "cut.mp3") + specs_line(outcome.out) +
                                   test::start_line(10, 10 * t.frame_seconds(), t.audio_offset(10)) +
                                   test::length_line(50, seconds, header_frame_size(t, cut) + audio) + header_line + e.lines);
        EXPECT_EQ(outcome.status, 0);
        expect_output(t, cut, e.bytes, !gapless.empty());
        if (t.header_frame() && gapless.empty()) expect_describes(cut, e, t.header_size(), audio, 50);
        // a gapless cut holds the frames in front that its first one needs
        expect_tools_read(t, dir_ / "cut.mp3", "", ms(seconds), seconds, !gapless.empty());
        fs::remove(dir_ / "cut.mp3");
    }
}

TEST_F(TagsEndToEnd, EveryPieceOfASplitHoldsTheTagsAndItsTrack) {
    for (const Tagged& t : tagged_fixtures()) {
        SCOPED_TRACE(t.path.filename().string());
        const test::Outcome outcome = run({t.path.string(), "part.mp3", "-p40"}, t.path);
        const TagLayout layout = find_tags(t.bytes);
        const std::uint32_t starts[] = {0, 40, 80, t.audio_frames()};
        std::string expected = test::head(t.path.string(), "part.mp3") + specs_line(outcome.out);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t frames = starts[k + 1] - starts[k];
            const double seconds = frames * t.frame_seconds();
            const TagEdit edit{ms(seconds), piece_track(k, 3)};
            const fs::path piece = dir_ / test::format("part-%03zu.mp3", k + 1);
            SCOPED_TRACE(piece.filename().string());
            const Bytes bytes = test::read_file(piece);
            const std::uint32_t begin = k == 0 ? static_cast<std::uint32_t>(layout.audio_begin) : t.audio_offset(starts[k]);
            const std::uint32_t end = t.audio_offset(starts[k + 1]);
            const Expected e = expected_output(t, begin, end, edit, made_header_frame(t, bytes, edit));
            const std::uint32_t report_start = k == 0 ? 0 : t.audio_offset(starts[k]);
            const std::uint32_t report_end = k == 2 ? static_cast<std::uint32_t>(t.bytes.size()) : end;
            // every piece gets a header frame of its own: the first in place
            // of the input's, the others in front of their first frame
            const std::uint32_t made_in_front = k == 0 && t.header_frame() ? 0 : header_frame_size(t, bytes);
            const std::string header_line =
                t.header_frame() ? test::format(k == 0 ? msg_header_frame : msg_header_frame_made,
                                                t.header_frame_kind().c_str())
                                 : "";
            const std::string gapless = gapless_lines(t, starts[k], starts[k + 1], k == 0);
            expected += test::format(msg_piece_line, test::format("part-%03zu.mp3", k + 1).c_str()) +
                        test::start_line(starts[k], starts[k] * t.frame_seconds(), report_start) +
                        test::length_line(frames, seconds, made_in_front + report_end - report_start) +
                        (gapless.empty() ? header_line : gapless) + e.lines;
            expect_output(t, bytes, e.bytes, !gapless.empty());
            if (t.header_frame() && gapless.empty())
                expect_describes(bytes, e, t.header_size(), end - t.audio_offset(starts[k]), frames);
            expect_tools_read(t, piece, test::format("%zu/3", k + 1), ms(seconds), seconds, !gapless.empty());
            fs::remove(piece);
        }
        EXPECT_EQ(outcome.out, expected);
        EXPECT_EQ(outcome.status, 0);
    }
}

// -x: the pure slice, tags only where the slice holds them
TEST_F(TagsEndToEnd, PureSliceKeepsOnlyTheTagsItHolds) {
    for (const Tagged& t : tagged_fixtures()) {
        SCOPED_TRACE(t.path.filename().string());
        const auto size = static_cast<std::uint32_t>(t.bytes.size());
        const struct {
            std::vector<std::string> options;
            std::uint32_t begin, end;
        } cuts[] = {{{"-s10", "-e60", "-x"}, t.audio_offset(10), t.audio_offset(60)},
                    {{"-s10", "-x"}, t.audio_offset(10), size},
                    {{"-e60", "-x"}, 0, t.audio_offset(60)}};
        for (const auto& c : cuts) {
            std::vector<std::string> args = {t.path.string(), "cut.mp3"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const test::Outcome outcome = run(args, t.path);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.out.find(" tag: "), std::string::npos) << outcome.out;
            EXPECT_EQ(outcome.out.find(" header frame: "), std::string::npos) << outcome.out;
            EXPECT_TRUE(test::read_file(dir_ / "cut.mp3") == Bytes(t.bytes.begin() + c.begin, t.bytes.begin() + c.end));
        }
    }
}

}  // namespace
}  // namespace velmo
