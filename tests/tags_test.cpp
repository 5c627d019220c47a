// The tags around the audio: where the recogniser finds them on inputs built
// tag by tag (hostile ones too) and on every tagged fixture; ID3v1 and APE
// rewritten for a piece; the report's lines.

#include "stream/tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/stream_files.h"
#include "tests/tag_builder.h"

namespace velmo {
namespace {

using test::TagBytes;
using test::append;

// Audio stand-in: bytes that no tag check takes for a tag.
TagBytes audio(std::size_t n) {
    TagBytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i % 7);
    return bytes;
}

// Lays the parts end to end in the order given, so a part's offset in the result is the sum of the
// sizes before it. The expected offsets below are worked out that way.
TagBytes join(std::initializer_list<TagBytes> parts) {
    TagBytes all;
    for (const TagBytes& part : parts) append(all, part);
    return all;
}

// Builds a one-frame tag. ID3v2.2 has three-character frame ids where later versions have four,
// hence the choice by major.
TagBytes small_id3v2(std::uint8_t major, bool footer = false) {
    test::Id3v2Spec spec;
    spec.major = major;
    spec.footer = footer;
    spec.frames = {{major == 2 ? "TT2" : "TIT2", test::latin1("Title")}};
    spec.padding = 7;
    return test::id3v2_tag(spec);
}

// What a test states about one found tag. Truncation has no field here because expect_layout
// demands that no tag is truncated.
struct Expected {
    TagKind kind;
    std::uint8_t major;
    std::uint8_t minor;
    bool at_end;
    std::uint64_t offset;
    std::uint64_t length;
};

// One input and the layout it must give. The audio is the half-open range from audio_begin to
// audio_end, and tags are listed by rising offset, not in the order a walk from the end would meet
// them.
struct LayoutCase {
    const char* name;
    TagBytes input;
    std::uint64_t audio_begin;
    std::uint64_t audio_end;
    std::vector<Expected> tags;
};

// Offsets and lengths are taken from the sizes of the built tags, so a change in the builders'
// padding or items does not upset the table. Only ID3v1's length is written out, as that tag has a
// fixed 128 bytes.
std::vector<LayoutCase> layout_cases() {
    const TagBytes v23 = small_id3v2(3);
    const TagBytes v24_footer = small_id3v2(4, true);
    const TagBytes v1 = test::id3v1_tag("Title", "comment", 3);
    // This comment fills all 30 bytes of its field and leaves no place for a track number, which
    // makes the tag 1.0. The one above carries track 3 and counts as 1.1.
    const TagBytes v10 = test::id3v1_tag("Title", "a comment of thirty characters");
    const TagBytes ape = test::ape_tag({{"Title", "T"}, {"Track", "3"}}, true);
    const TagBytes ape_footer_only = test::ape_tag({{"Title", "T"}}, false);
    const TagBytes lyrics = test::lyrics3_tag("la la");
    const auto n = [](const TagBytes& b) { return static_cast<std::uint64_t>(b.size()); };
    const std::uint64_t a = 1000;

    std::vector<LayoutCase> cases;
    cases.push_back({"NoTags", audio(a), 0, a, {}});
    // With no bytes at all the audio region is the empty range 0 to 0, and the read must not count
    // as failed.
    cases.push_back({"Empty", {}, 0, 0, {}});
    cases.push_back({"Id3v2InFront", join({v23, audio(a)}), n(v23), n(v23) + a,
                     {{TagKind::id3v2, 3, 0, false, 0, n(v23)}}});
    // The walk goes on behind the first tag. The second tag has a footer, which counts in its
    // length, yet at_end stays false: that flag tells where the tag stands, not whether it has a
    // footer.
    cases.push_back({"TwoId3v2InFront", join({v23, v24_footer, audio(a)}), n(v23) + n(v24_footer),
                     n(v23) + n(v24_footer) + a,
                     {{TagKind::id3v2, 3, 0, false, 0, n(v23)},
                      {TagKind::id3v2, 4, 0, false, n(v23), n(v24_footer)}}});
    cases.push_back({"Id3v11", join({audio(a), v1}), 0, a, {{TagKind::id3v1, 1, 1, false, a, 128}}});
    cases.push_back({"Id3v10", join({audio(a), v10}), 0, a, {{TagKind::id3v1, 1, 0, false, a, 128}}});
    // "TAG" starts 203 bytes before the end, not 128, so it is audio and the region runs to 1000 +
    // 3 + 200 = 1203.
    cases.push_back({"TagInAudioOnly", join({audio(a), test::text_bytes("TAG"), audio(200)}), 0,
                     a + 203, {}});
    // The APE tag does not reach the input's end, so it can be found only after the ID3v1 tag
    // behind it has been stepped over.
    cases.push_back({"ApeWithHeaderAndId3v1", join({audio(a), ape, v1}), 0, a,
                     {{TagKind::ape, 2, 0, false, a, n(ape)},
                      {TagKind::id3v1, 1, 1, false, a + n(ape), 128}}});
    cases.push_back({"ApeFooterOnly", join({audio(a), ape_footer_only}), 0, a,
                     {{TagKind::ape, 2, 0, false, a, n(ape_footer_only)}}});
    // The items match those of ape_footer_only, so its length serves here too; the version 1000
    // must come out as major 1.
    cases.push_back({"ApeVersion1", join({audio(a), test::ape_tag({{"Title", "T"}}, false, 1000)}), 0,
                     a, {{TagKind::ape, 1, 0, false, a, n(ape_footer_only)}}});
    cases.push_back({"Lyrics3BeforeId3v1", join({audio(a), lyrics, v1}), 0, a,
                     {{TagKind::lyrics3, 2, 0, false, a, n(lyrics)},
                      {TagKind::id3v1, 1, 1, false, a + n(lyrics), 128}}});
    cases.push_back({"AppendedId3v2", join({audio(a), v24_footer}), 0, a,
                     {{TagKind::id3v2, 4, 0, true, a, n(v24_footer)}}});
    // Each back tag's offset adds the length of the one before it. A wrong length for one kind
    // would therefore shift the tags in front of it and show up in this case.
    cases.push_back({"EveryKind", join({v23, audio(a), v24_footer, ape, lyrics, v1}), n(v23),
                     n(v23) + a,
                     {{TagKind::id3v2, 3, 0, false, 0, n(v23)},
                      {TagKind::id3v2, 4, 0, true, n(v23) + a, n(v24_footer)},
                      {TagKind::ape, 2, 0, false, n(v23) + a + n(v24_footer), n(ape)},
                      {TagKind::lyrics3, 2, 0, false, n(v23) + a + n(v24_footer) + n(ape), n(lyrics)},
                      {TagKind::id3v1, 1, 1, false, n(v23) + a + n(v24_footer) + n(ape) + n(lyrics),
                       128}}});
    // Front and back tags meet, so the audio is empty: begin and end are both the size of the
    // front tag.
    cases.push_back({"OnlyTags", join({v23, v1}), n(v23), n(v23),
                     {{TagKind::id3v2, 3, 0, false, 0, n(v23)},
                      {TagKind::id3v1, 1, 1, false, n(v23), 128}}});
    return cases;
}

// The size check is an ASSERT because the loop indexes layout.tags by the expected count. It
// leaves only this helper, so the calling test goes on with its own checks.
void expect_layout(const TagLayout& layout, std::uint64_t begin, std::uint64_t end,
                   const std::vector<Expected>& tags) {
    EXPECT_FALSE(layout.read_failed);
    EXPECT_EQ(layout.audio_begin, begin);
    EXPECT_EQ(layout.audio_end, end);
    ASSERT_EQ(layout.tags.size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(i);
        const TagPlace& got = layout.tags[i];
        EXPECT_EQ(got.kind, tags[i].kind);
        EXPECT_EQ(got.major, tags[i].major);
        EXPECT_EQ(got.minor, tags[i].minor);
        EXPECT_EQ(got.at_end, tags[i].at_end);
        EXPECT_EQ(got.offset, tags[i].offset);
        EXPECT_EQ(got.length, tags[i].length);
        EXPECT_FALSE(got.truncated);
    }
}

TEST(FindTags, EachKindWhereItStands) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        const TagLayout layout = find_tags(c.input);
        expect_layout(layout, c.audio_begin, c.audio_end, c.tags);
        // Counts the expected tags that start before the audio. In OnlyTags the ID3v1 tag starts
        // exactly at audio_begin, so it belongs to the back.
        std::size_t front = 0;
        while (front < c.tags.size() && c.tags[front].offset < c.audio_begin) ++front;
        EXPECT_EQ(layout.front().size(), front);
        EXPECT_EQ(layout.back().size(), c.tags.size() - front);
    }
}

// Claims that do not check leave the bytes to the audio; none reads outside
// the input (the reader below fails the test if asked to).
TEST(FindTags, ClaimsThatDoNotCheckAreAudio) {
    const TagBytes ape = test::ape_tag({{"Title", "T"}}, true);
    TagBytes ape_no_header = ape;  // the footer says there is a header; there is none
    // The APE header is 32 bytes long, so this removes it whole and leaves the items and the
    // footer as they were.
    ape_no_header.erase(ape_no_header.begin(), ape_no_header.begin() + 32);
    TagBytes ape_huge = test::ape_tag({{"Title", "T"}}, false);
    // The footer is the last 32 bytes, with the tag size in its bytes 12 to 15, lowest byte first.
    // Setting the lowest to 0xFF and the highest to 0x7F claims some 2.1 billion bytes, far past
    // the start of the input.
    ape_huge[ape_huge.size() - 32 + 12] = 0xFF;
    ape_huge[ape_huge.size() - 32 + 15] = 0x7F;
    TagBytes ape_as_header = test::ape_tag({{"Title", "T"}}, false);
    // Byte 23 is the top byte of the footer's flags, and 0x20 in it is bit 29, which says that the
    // block is a header. A header cannot close a tag at the end.
    ape_as_header[ape_as_header.size() - 32 + 23] |= 0x20;
    TagBytes appended = small_id3v2(4, true);
    TagBytes appended_other_size = appended;
    // An ID3v2 footer ends with the four bytes of the tag size. Flipping the lowest bit puts that
    // size one off from the header's while each byte stays below 0x80, so only the comparison with
    // the header can reject it.
    appended_other_size[appended_other_size.size() - 1] ^= 1;
    TagBytes appended_huge = appended;
    // This is the top byte of the footer's size; 0x7F there means 127 * 2^21, about 266 million
    // bytes.
    appended_huge[appended_huge.size() - 4] = 0x7F;
    TagBytes appended_not_syncsafe = appended;
    // Syncsafe numbers use seven bits a byte, so a size byte with its top bit set is not a valid
    // one.
    appended_not_syncsafe[appended_not_syncsafe.size() - 2] = 0x80;
    TagBytes lyrics_short = test::lyrics3_tag("la");
    // The tag ends with six size digits and the nine bytes "LYRICS200". The last digit is
    // therefore the tenth byte from the end, and the first is the fifteenth.
    lyrics_short[lyrics_short.size() - 10] = '9';  // size 1 more than there is
    TagBytes lyrics_letters = test::lyrics3_tag("la");
    lyrics_letters[lyrics_letters.size() - 12] = 'x';
    TagBytes lyrics_huge = test::lyrics3_tag("la");
    // All six digits become 9, a size of 999999 against an input with only 100 bytes of audio
    // before the tag.
    std::fill_n(lyrics_huge.end() - 15, 6, '9');

    const struct {
        const char* name;
        TagBytes tail;
    } cases[] = {
        {"ApeHeaderMissing", ape_no_header},
        {"ApeSizePastStart", ape_huge},
        {"ApeFooterIsAHeader", ape_as_header},
        {"Id3v2FooterOtherThanHeader", appended_other_size},
        {"Id3v2FooterSizePastStart", appended_huge},
        {"Id3v2FooterNotSyncsafe", appended_not_syncsafe},
        {"Lyrics3SizeMissesBegin", lyrics_short},
        {"Lyrics3SizeNotDigits", lyrics_letters},
        {"Lyrics3SizePastStart", lyrics_huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TagBytes input = join({audio(100), c.tail});
        const ReadAt read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
            // The expectation records the read that went too far, and the return after it keeps
            // the copy inside the input.
            EXPECT_LE(offset + into.size(), input.size());
            if (offset + into.size() > input.size()) return false;
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
            return true;
        };
        const TagLayout layout = find_tags(input.size(), read);
        // A refused claim is not a failed read: the whole input is audio, no tag is listed and
        // read_failed stays false.
        expect_layout(layout, 0, input.size(), {});
    }
}

// A front tag that claims more bytes than the input holds takes the rest of
// the input, so that no tag byte is taken for audio; back tags never reach
// into the front tags.
TEST(FindTags, FrontTagPastTheEndAndBackTagsInsideIt) {
    TagBytes v23 = small_id3v2(3);
    // The header still states the full length, three bytes more than are left. The reported length
    // must be cut to what is there, so that offset plus length stays inside the input.
    TagBytes truncated(v23.begin(), v23.end() - 3);
    TagLayout layout = find_tags(truncated);
    EXPECT_EQ(layout.audio_begin, truncated.size());
    EXPECT_EQ(layout.audio_end, truncated.size());
    ASSERT_EQ(layout.tags.size(), 1u);
    EXPECT_TRUE(layout.tags[0].truncated);
    EXPECT_EQ(layout.tags[0].length, truncated.size());

    // an ID3v1 tag inside the front tag's padding, at the input's end
    test::Id3v2Spec spec;
    spec.frames = {{"TIT2", test::latin1("Title")}};
    TagBytes tag = test::id3v2_tag(spec);
    const TagBytes v1 = test::id3v1_tag("Inside", "x", 1);
    spec.padding = 0;
    TagBytes with_v1 = tag;
    append(with_v1, v1);
    // The size field of an ID3v2 tag does not count its own 10-byte header.
    const std::size_t size = with_v1.size() - 10;
    // The size goes out highest part first with seven bits a byte: 200, for example, would be
    // written as 0, 0, 1, 72, since 1 * 128 + 72 = 200.
    with_v1[6] = static_cast<std::uint8_t>(size >> 21 & 0x7F);
    with_v1[7] = static_cast<std::uint8_t>(size >> 14 & 0x7F);
    with_v1[8] = static_cast<std::uint8_t>(size >> 7 & 0x7F);
    with_v1[9] = static_cast<std::uint8_t>(size & 0x7F);
    layout = find_tags(with_v1);
    // The last 128 bytes are a well-formed ID3v1 tag, but the front tag now claims them, so the
    // walk from the end must not list them a second time.
    EXPECT_EQ(layout.audio_begin, with_v1.size());
    EXPECT_EQ(layout.audio_end, with_v1.size());
    EXPECT_EQ(layout.tags.size(), 1u);
}

// With 20 tags on each side, those past the limit stay in the audio region along with the 10 real
// audio bytes. That is why the region must not be empty.
TEST(FindTags, StopsAtSixteenTagsASide) {
    TagBytes input;
    for (std::size_t i = 0; i < 20; ++i) append(input, small_id3v2(3));
    append(input, audio(10));
    for (std::size_t i = 0; i < 20; ++i) append(input, test::ape_tag({{"Title", "T"}}, false));
    const TagLayout layout = find_tags(input);
    EXPECT_EQ(layout.front().size(), max_tags_per_side);
    EXPECT_EQ(layout.back().size(), max_tags_per_side);
    EXPECT_LT(layout.audio_begin, layout.audio_end);
}

TEST(FindTags, AFailedReadEndsTheWalk) {
    const TagBytes input = join({small_id3v2(3), audio(500), test::id3v1_tag("T", "c", 1)});
    // Offset 0 is where the front tag's header is read, and size - 128 is where the ID3v1 tag
    // starts. In both cases audio_end must stay at the input's end, even though the ID3v1 tag
    // could be read when only offset 0 fails.
    for (const std::uint64_t failing : {std::uint64_t{0}, std::uint64_t{input.size() - 128}}) {
        SCOPED_TRACE(failing);
        const ReadAt read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
            if (offset == failing) return false;
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
            return true;
        };
        const TagLayout layout = find_tags(input.size(), read);
        EXPECT_TRUE(layout.read_failed);
        EXPECT_EQ(layout.audio_end, input.size());
    }
}

// Every short input, and every prefix of a tagged one, walks without a fault.
TEST(FindTags, EveryPrefix) {
    const TagBytes input = join({small_id3v2(4, true), audio(40), small_id3v2(4, true),
                                 test::ape_tag({{"Title", "T"}}, true), test::lyrics3_tag("x"),
                                 test::id3v1_tag("T", "c", 1)});
    // Starts at 0 and includes the full size, so the input is cut at each byte of each tag once.
    for (std::size_t n = 0; n <= input.size(); ++n) {
        const TagLayout layout = find_tags(std::span(input.data(), n));
        // The order audio_begin <= audio_end <= n lets callers subtract these unsigned offsets
        // without wrapping round.
        ASSERT_LE(layout.audio_begin, layout.audio_end);
        ASSERT_LE(layout.audio_end, n);
    }
}

// ---------------------------------------------------------------------------
// The fixtures: the audio region is the range of the frames their .facts give

std::map<std::string, std::string> read_facts(const std::filesystem::path& path) {
    std::map<std::string, std::string> facts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may hold more of them. Lines without one are
        // skipped, and a file that cannot be opened gives an empty map.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// "id3v2-2.3", "id3v2-appended", "apev2", "lyrics3v2", "id3v1" as the facts name them
std::string facts_kind(const TagPlace& tag) {
    switch (tag.kind) {
        case TagKind::id3v2:
            // An appended tag is named without its version; one in front carries it, as in
            // "id3v2-2.3" for major 3.
            return tag.at_end ? "id3v2-appended" : "id3v2-2." + std::to_string(tag.major);
        case TagKind::id3v1: return "id3v1";
        case TagKind::ape: return "apev" + std::to_string(tag.major);
        case TagKind::lyrics3: return "lyrics3v2";
    }
    return "";
}

TEST(FindTags, EveryTaggedFixture) {
    const auto fixtures = test::streams_in(test::test_data / "tags", {".mp3"});
    // Without a lower bound, an empty or wrong directory would let the loop below pass without
    // checking anything.
    ASSERT_GE(fixtures.size(), 15u);
    for (const auto& path : fixtures) {
        SCOPED_TRACE(path.filename().string());
        // Not const, because operator[] is used for the lookups. A missing key reads as an empty
        // string, which std::stoull rejects by throwing and the string comparisons report as a
        // mismatch.
        auto facts = read_facts(path.string() + ".facts");
        const TagBytes input = test::read_file(path);
        const TagLayout layout = find_tags(input);
        EXPECT_FALSE(layout.read_failed);
        // A header frame, where the facts give one, belongs to the audio region, so the region
        // starts there and not at the first audio frame.
        const std::string first = facts["header_frame_offset"] != "none"
                                      ? facts["header_frame_offset"]
                                      : facts["first_audio_frame_offset"];
        EXPECT_EQ(layout.audio_begin, std::stoull(first));
        EXPECT_EQ(layout.audio_end, std::stoull(facts["audio_end"]));
        std::string kinds;
        for (const TagPlace& tag : layout.tags) {
            const std::string kind = facts_kind(tag);
            kinds += (kinds.empty() ? "" : ",") + kind;
            // Turns the kind into the key used in the facts: "id3v2-2.3" becomes "tag_id3v2_2_3".
            std::string key = "tag_" + kind;
            std::replace(key.begin(), key.end(), '-', '_');
            std::replace(key.begin(), key.end(), '.', '_');
            // The facts give a range with its end excluded, so a tag at offset 0 with 128 bytes
            // reads "0-128".
            EXPECT_EQ(facts[key], std::to_string(tag.offset) + "-" +
                                      std::to_string(tag.offset + tag.length))
                << kind;
        }
        EXPECT_EQ(kinds, facts["tags"]);
    }
}

// ---------------------------------------------------------------------------
// ID3v1 and APE for a piece

TagPlace place_of(const TagBytes& tag) {
    // Puts the tag behind 64 bytes of audio and takes the last tag found, or a default TagPlace if
    // there is none. The offset refers to this joined input, while rewrite_tag is given the tag's
    // bytes alone.
    const TagLayout layout = find_tags(join({audio(64), tag}));
    return layout.tags.empty() ? TagPlace{} : layout.tags.back();
}

TEST(RewriteId3v1, TheTrackByteWhereTheCommentLeavesRoom) {
    const struct {
        const char* name;
        TagBytes tag;
        std::optional<TrackNumber> track;
        TagAction action;
        // The comment field covers bytes 97 to 126. When byte 125 is zero, ID3v1.1 reads byte 126
        // as the track; otherwise both are comment text, such as the 'r' and 's' that end the
        // thirty-character one. Track 256 does not fit into a byte, so the old 3 must stay.
        int byte125;
        int byte126;
    } cases[] = {
        {"V11TrackSet", test::id3v1_tag("T", "short", 3), TrackNumber{2, 5}, TagAction::copied_with, 0, 2},
        {"V11SameTrack", test::id3v1_tag("T", "short", 2), TrackNumber{2, 5}, TagAction::copied, 0, 2},
        {"V10ShortCommentBecomesV11", test::id3v1_tag("T", "short"), TrackNumber{7, 9},
         TagAction::copied_with, 0, 7},
        {"V10LongCommentKept", test::id3v1_tag("T", "a comment of thirty characters"), TrackNumber{7, 9},
         TagAction::no_track_room, 'r', 's'},
        {"TrackPastAByte", test::id3v1_tag("T", "short", 3), TrackNumber{256, 300},
         TagAction::no_track_room, 0, 3},
        {"NoSplit", test::id3v1_tag("T", "short", 3), std::nullopt, TagAction::copied, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TagEdit edit;
        // ID3v1 has no field for a length, so this value must leave no trace in the bytes compared
        // below.
        edit.length_ms = 1234;
        edit.track = c.track;
        const TagOutput out = rewrite_tag(place_of(c.tag), c.tag, edit);
        EXPECT_EQ(out.action, c.action);
        ASSERT_EQ(out.bytes.size(), 128u);
        EXPECT_EQ(out.bytes[125], c.byte125);
        EXPECT_EQ(out.bytes[126], c.byte126);
        for (std::size_t i = 0; i < 128; ++i)  // nothing else moves
            if (i != 126) {
                // Byte 125 is compared too: a short 1.0 comment already has a zero there, so
                // turning the tag into 1.1 takes only the track byte.
                EXPECT_EQ(out.bytes[i], c.tag[i]) << i;
            }
    }
}

TEST(RewriteApe, TheTrackItemAndTheSizes) {
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header);
        const TagBytes tag =
            test::ape_tag({{"Title", "Velmo"}, {"TRACK", "3"}, {"Cover", "bytes"}}, header);
        TagEdit edit;
        edit.track = TrackNumber{12, 14};
        const TagOutput out = rewrite_tag(place_of(tag), tag, edit);
        EXPECT_EQ(out.action, TagAction::copied_with);
        // Comparing with a freshly built tag covers the size fields as well: going from "3" to
        // "12/14" adds four bytes to the item's value and to the tag size in the footer and, if
        // present, the header.
        EXPECT_EQ(out.bytes,
                  test::ape_tag({{"Title", "Velmo"}, {"TRACK", "12/14"}, {"Cover", "bytes"}}, header));
        ASSERT_EQ(out.changes.size(), 1u);
        // The change is reported under the key as the tag spells it, in capitals here.
        EXPECT_EQ(out.changes[0], "TRACK 12/14");

        // the rewritten tag is found where it stands
        const TagLayout again = find_tags(join({audio(64), out.bytes}));
        ASSERT_EQ(again.tags.size(), 1u);
        EXPECT_EQ(again.tags[0].length, out.bytes.size());
    }
}

TEST(RewriteApe, WithoutATrackItemOrUnreadable) {
    const TagBytes no_track = test::ape_tag({{"Title", "Velmo"}}, true);
    TagEdit edit;
    edit.track = TrackNumber{1, 2};
    TagOutput out = rewrite_tag(place_of(no_track), no_track, edit);
    // No track item is added to a tag that has none, so the result is the input and the action is
    // a plain copy.
    EXPECT_EQ(out.action, TagAction::copied);
    EXPECT_EQ(out.bytes, no_track);

    TagBytes broken = no_track;
    // After the 32-byte header comes the first item, which starts with its value size, lowest byte
    // first. That size goes from 5, for "Velmo", to 255.
    broken[32] = 0xFF;  // the first item's value runs past the footer
    // The place is taken from the intact tag. The broken one has the same length, and the rewrite
    // has to return its bytes untouched.
    out = rewrite_tag(place_of(no_track), broken, edit);
    EXPECT_EQ(out.action, TagAction::not_understood);
    EXPECT_EQ(out.bytes, broken);
}

TEST(RewriteTag, Lyrics3CopiedAndLargeTagsLeftInTheInput) {
    const TagBytes lyrics = test::lyrics3_tag("la la");
    TagEdit edit;
    edit.track = TrackNumber{1, 2};
    const TagOutput out = rewrite_tag(place_of(lyrics), lyrics, edit);
    EXPECT_EQ(out.action, TagAction::copied);
    EXPECT_EQ(out.bytes, lyrics);

    // One byte over the limit and with no bytes handed in, so the decision has to rest on the
    // place's length alone.
    TagPlace large{TagKind::id3v2, 3, 0, false, false, 0, max_rewritten_tag_bytes + 1};
    const TagOutput left = rewrite_tag(large, {}, edit);
    EXPECT_EQ(left.action, TagAction::too_large);
    EXPECT_TRUE(left.bytes.empty());
    // The output length is still that of the tag although bytes is empty, so the size of a piece
    // can be worked out without loading the tag.
    EXPECT_EQ(left.output_length(), large.length);
}

TEST(PieceTrack, CountsFromOne) {
    // The first argument is the piece's index from zero and the second the number of pieces, so
    // index 9 of 10 is the last piece, 10/10.
    EXPECT_EQ(piece_track(0, 10), (TrackNumber{1, 10}));
    EXPECT_EQ(piece_track(9, 10), (TrackNumber{10, 10}));
}

// ---------------------------------------------------------------------------
// The report's lines

TEST(DescribeTag, OneLinePerKindAndAction) {
    TagOutput id3v2;
    id3v2.place = {TagKind::id3v2, 4, 0, false, false, 0, 12345};
    id3v2.major = 4;
    id3v2.bytes.resize(12345);
    id3v2.action = TagAction::copied_with;
    id3v2.changes = {"TRCK 3/10"};
    TagOutput appended = id3v2;
    appended.place.at_end = true;
    appended.changes = {"TLEN 2500", "TRCK 3/10", "SEEK dropped"};
    TagOutput v1;
    // The place says 1.0 and the output 1.1, as when a short comment makes room for the track. The
    // line must show the version written, not the one found.
    v1.place = {TagKind::id3v1, 1, 0, false, false, 0, 128};
    v1.major = 1;
    v1.minor = 1;
    v1.bytes.resize(128);
    v1.action = TagAction::copied_with;
    v1.changes = {"track 3"};
    TagOutput ape;
    ape.place = {TagKind::ape, 2, 0, false, false, 0, 1234567};
    ape.major = 2;
    // No bytes are set here, so the size in the line has to come from the place.
    ape.action = TagAction::too_large;
    TagOutput lyrics;
    lyrics.place = {TagKind::lyrics3, 2, 0, false, false, 0, 112};
    lyrics.bytes.resize(112);
    TagOutput unread = id3v2;
    unread.major = 3;
    // Differs from the place's 12,345 bytes, to show that the line gives the size of the output's
    // own bytes when there are any.
    unread.bytes.resize(999);
    unread.action = TagAction::not_understood;
    TagOutput no_room = v1;
    no_room.minor = 0;
    // The list of changes copied from v1 is still filled, but a tag copied unchanged must not
    // mention it.
    no_room.action = TagAction::no_track_room;

    EXPECT_EQ(describe_tag(id3v2), "  id3v2 tag: 2.4, 12,345 bytes, copied with TRCK 3/10\n");
    EXPECT_EQ(describe_tag(appended),
              "  id3v2 tag: 2.4 at the end, 12,345 bytes, copied with TLEN 2500, TRCK 3/10, "
              "SEEK dropped\n");
    EXPECT_EQ(describe_tag(v1), "  id3v1 tag: 1.1, 128 bytes, copied with track 3\n");
    EXPECT_EQ(describe_tag(ape), "  ape tag: 2.0, 1,234,567 bytes, copied unchanged (too large to rewrite)\n");
    EXPECT_EQ(describe_tag(lyrics), "  lyrics3 tag: 2.00, 112 bytes, copied\n");
    EXPECT_EQ(describe_tag(unread), "  id3v2 tag: 2.3, 999 bytes, copied unchanged (not understood)\n");
    EXPECT_EQ(describe_tag(no_room), "  id3v1 tag: 1.0, 128 bytes, copied unchanged (no room for the track)\n");
}

}  // namespace
}  // namespace velmo
