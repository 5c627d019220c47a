// Every tagged fixture made into a piece of a split (front tags rewritten,
// the audio's bytes, back tags rewritten) and read back by eyeD3, id3v2 and
// ffprobe: the same title, artist and album as the input, the piece's track
// number and length. A test whose tool is missing is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stream/tags.h"
#include "tests/e2e_support.h"
#include "tests/shell_command.h"
#include "tests/stream_files.h"

namespace velmo {
namespace {

using test::Bytes;

// The length and track each piece is given. Tools should show the track as "2/7", or as "2" where
// the tag has no room for a total.
constexpr std::uint64_t piece_ms = 1234;
constexpr TrackNumber piece{2, 7};

// A finished piece with what it was made from. The offsets in input, and in the place of each
// entry in tags, refer to the fixture and not to bytes, because rewriting may change the sizes of
// the tags.
struct Piece {
    Bytes bytes;
    TagLayout input;
    std::vector<TagOutput> tags;
};

// The fixture's tags rewritten for piece 2 of 7 around all of its audio.
Piece make_piece(const Bytes& input) {
    Piece piece_out;
    piece_out.input = find_tags(input);
    // One edit serves all tags of the piece, so they agree on track and length.
    const TagEdit edit{piece_ms, piece};
    const auto put = [&](const TagPlace& place) {
        const std::span<const std::uint8_t> tag(input.data() + place.offset, place.length);
        // Fixture tags have to stay within max_rewritten_tag_bytes: beyond it rewrite_tag returns
        // no bytes, and the piece would lack the tag.
        TagOutput out = rewrite_tag(place, tag, edit);
        piece_out.bytes.insert(piece_out.bytes.end(), out.bytes.begin(), out.bytes.end());
        piece_out.tags.push_back(std::move(out));
    };
    // Front tags, audio and back tags are appended in the order of the input, which puts each tag
    // on the side where find_tags looks for it.
    for (const TagPlace& place : piece_out.input.front()) put(place);
    piece_out.bytes.insert(piece_out.bytes.end(),
                           input.begin() + static_cast<std::ptrdiff_t>(piece_out.input.audio_begin),
                           input.begin() + static_cast<std::ptrdiff_t>(piece_out.input.audio_end));
    for (const TagPlace& place : piece_out.input.back()) put(place);
    return piece_out;
}

std::string trimmed(std::string text) {
    // Only the end is trimmed; blanks at the start of a value stay.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// "key<sep>value" lines of a tool's output, keys as they stand
std::map<std::string, std::string> fields(const std::string& output, const std::string& sep) {
    std::map<std::string, std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(sep);
        // The first separator splits the line, so "title: A: B" with ": " gives the value "A: B".
        // A line that starts with the separator has no key and is skipped, and emplace keeps the
        // first value when a key comes again.
        if (at != std::string::npos && at > 0) found.emplace(line.substr(0, at), trimmed(line.substr(at + sep.size())));
    }
    return found;
}

std::string run(const std::string& command, const std::filesystem::path& file) {
    // Error output is dropped so that a tool's warnings cannot be parsed as fields.
    return test::run_shell(command + " " + test::shell_quote(file.string()) + " 2>/dev/null").output;
}

// Looks at kind and position alone, not at the frames inside. The ffprobe test uses it to choose
// between "2/7" and "2".
bool has_front_id3v2_track(const Piece& p) {
    for (const TagOutput& tag : p.tags)
        if (tag.place.kind == TagKind::id3v2 && !tag.place.at_end) return true;
    return false;
}

// GoogleTest makes a new fixture object for each test, so the tests do not share a scratch
// directory.
class TagsTools : public ::testing::Test {
protected:
    test::ScratchDir scratch;

    // Each fixture and its piece, written to a file.
    template <typename Check>
    void each_piece(Check check) {
        // The callback gets the fixture's path, the piece's path and the piece. The file is
        // written before the call because the tools read it from disk.
        for (const auto& path : test::streams_in(test::test_data / "tags", {".mp3"})) {
            SCOPED_TRACE(path.filename().string());
            const Piece p = make_piece(test::read_file(path));
            const std::filesystem::path out = scratch.path / path.filename();
            test::write_file(out, p.bytes);
            // the piece's own tags stand where the recogniser finds them
            const TagLayout again = find_tags(p.bytes);
            // Lengths are compared instead of offsets, since a rewritten front tag may differ in
            // size and move the audio.
            EXPECT_EQ(again.audio_end - again.audio_begin, p.input.audio_end - p.input.audio_begin);
            EXPECT_EQ(again.tags.size(), p.input.tags.size());
            check(path, out, p);
        }
    }
};

TEST_F(TagsTools, EyeD3ReadsTheSameTagsAndThePiecesTrack) {
    if (!test::have_command("eyeD3")) GTEST_SKIP() << "no eyeD3";
    each_piece([](const auto& in_path, const auto& out_path, const Piece& p) {
        auto in = fields(run("eyeD3 --no-color", in_path), ": ");
        auto out = fields(run("eyeD3 --no-color", out_path), ": ");
        // A field that eyeD3 shows for neither file reads as empty on both sides and so counts as
        // equal.
        for (const char* key : {"title", "artist", "album"}) EXPECT_EQ(out[key], in[key]) << key;
        if (!in["track"].empty()) {
            // An ID3v1 tag holds the track in a single byte without a total, so eyeD3 can show
            // only "2" for it.
            const bool v1 = run("eyeD3 --no-color", out_path).find("ID3 v1") != std::string::npos;
            EXPECT_EQ(out["track"], v1 ? "2" : "2/7");
        }
        (void)p;
    });
}

// No tool reads an ID3v2 tag behind the audio: its rewritten bytes, put in
// front of the audio, are read there.
TEST_F(TagsTools, EyeD3ReadsTheAppendedTagMovedToTheFront) {
    if (!test::have_command("eyeD3")) GTEST_SKIP() << "no eyeD3";
    const Bytes input = test::read_file(test::test_data / "tags" / "id3v24_appended_footer_v5.mp3");
    const Piece p = make_piece(input);
    // Both assertions guard what follows: tags[0] must exist, and it must be the appended tag for
    // the move to test anything.
    ASSERT_EQ(p.tags.size(), 1u);
    ASSERT_TRUE(p.tags[0].place.at_end);
    EXPECT_EQ(p.tags[0].action, TagAction::copied_with);
    Bytes moved = p.tags[0].bytes;
    moved.insert(moved.end(), input.begin() + static_cast<std::ptrdiff_t>(p.input.audio_begin),
                 input.begin() + static_cast<std::ptrdiff_t>(p.input.audio_end));
    const std::filesystem::path out = scratch.path / "moved.mp3";
    test::write_file(out, moved);
    auto read = fields(run("eyeD3 --no-color", out), ": ");
    // The values are spelled out because there is no reading of the fixture itself to compare
    // with.
    EXPECT_EQ(read["title"], "Velmo Title");
    EXPECT_EQ(read["artist"], "Velmo Artist");
    EXPECT_EQ(read["album"], "Velmo Album");
    EXPECT_EQ(read["track"], "2/7");
}

TEST_F(TagsTools, Id3v2ReadsTheSameFramesAndThePiecesTrackAndLength) {
    if (!test::have_command("id3v2")) GTEST_SKIP() << "no id3v2";
    each_piece([](const auto& in_path, const auto& out_path, const Piece&) {
        const std::string in_text = run("id3v2 -l", in_path);
        const std::string out_text = run("id3v2 -l", out_path);
        // The tool prints a frame as its id, a description in brackets and the value. Splitting at
        // "): " leaves id and description as the key, so the id is cut out at the first space.
        auto in = fields(in_text, "): ");
        auto out = fields(out_text, "): ");
        for (const auto& [frame, value] : in) {
            const std::string id = frame.substr(0, frame.find(' '));
            // TRK and TLE are the ID3v2.2 names of TRCK and TLEN.
            if (id == "TRCK" || id == "TRK") {
                EXPECT_EQ(out[frame], "2/7");
            } else if (id == "TLEN" || id == "TLE") {
                EXPECT_EQ(out[frame], std::to_string(piece_ms));
            } else {
                EXPECT_EQ(out[frame], value) << frame;
            }
        }
        // The loop goes over the input's frames only, so a frame added to the piece would show up
        // just in this count.
        EXPECT_EQ(out.size(), in.size());
        // The ID3v1 part of the listing has another layout and is searched as text. The line break
        // after the 2 keeps a track such as 27 from matching.
        if (in_text.find("Track: ") != std::string::npos) {  // ID3v1.1
            EXPECT_NE(out_text.find("Track: 2\n"), std::string::npos) << out_text;
        }
    });
}

TEST_F(TagsTools, FfprobeReadsTheSameTagsThePiecesTrackAndLength) {
    if (!test::have_command("ffprobe")) GTEST_SKIP() << "no ffprobe";
    // With nw=1 ffprobe leaves out the section wrappers, so what remains are lines such as
    // "TAG:track=2/7", which split at "=".
    const std::string ffprobe = "ffprobe -v error -show_entries format_tags -of default=nw=1";
    each_piece([&](const auto& in_path, const auto& out_path, const Piece& p) {
        auto in = fields(run(ffprobe, in_path), "=");
        auto out = fields(run(ffprobe, out_path), "=");
        for (const auto& [key, value] : in) {
            if (key == "TAG:track") {
                // A front ID3v2 tag can state the total as well; without one the number alone is
                // expected.
                EXPECT_EQ(out[key], has_front_id3v2_track(p) ? "2/7" : "2");
            } else if (key == "TAG:TLEN") {
                EXPECT_EQ(out[key], std::to_string(piece_ms));
            } else {
                EXPECT_EQ(out[key], value) << key;
            }
        }
    });
}

}  // namespace
}  // namespace velmo
