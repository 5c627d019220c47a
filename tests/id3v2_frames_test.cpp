// ID3v2 tags rewritten for an output, on tags built field by field: every
// version, unsynchronisation as different writers do it, extended headers
// with and without a CRC, footers, iTunes' plain 2.4 sizes, and tags that
// cannot be read.

#include "stream/id3v2_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/tag_builder.h"

namespace velmo {
namespace {

using test::Id3v2FrameSpec;
using test::Id3v2Spec;
using test::TagBytes;
using test::latin1;

TagPlace front_place(const TagBytes& tag) {
    return {TagKind::id3v2, tag[3], tag[4], false, false, 0, tag.size()};
}

TagEdit length_and_track(std::uint64_t ms, std::uint32_t n, std::uint32_t total) {
    TagEdit edit;
    edit.length_ms = ms;
    edit.track = TrackNumber{n, total};
    return edit;
}

// A picture frame's bytes with sync-like pairs in them.
TagBytes picture() {
    TagBytes content = test::text_bytes(std::string_view("\0image/png\0\3\0", 13));
    for (int i = 0; i < 40; ++i) content.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : 0xE0 + i));
    content.push_back(0xFF);
    return content;
}

Id3v2Spec typical(std::uint8_t major) {
    Id3v2Spec spec;
    spec.major = major;
    if (major == 2) {
        spec.frames = {{"TT2", latin1("Title")}, {"TLE", latin1("99999")}, {"TRK", latin1("3/10")},
                       {"PIC", picture()}};
    } else {
        spec.frames = {{"TIT2", latin1("Title")}, {"TLEN", latin1("99999"), 0x40},
                       {"APIC", picture()}, {"TRCK", latin1("3/10")}, {"TALB", latin1("Album")}};
    }
    spec.padding = 50;
    return spec;
}

// The tag as described, with TLEN and TRCK holding what the rewrite must write.
Id3v2Spec edited(Id3v2Spec spec, const std::string& ms, const std::string& track) {
    for (Id3v2FrameSpec& f : spec.frames) {
        if (f.id == "TLEN" || f.id == "TLE") {
            f.content = latin1(ms);
            f.format = 0;
        }
        if (f.id == "TRCK" || f.id == "TRK") {
            f.content = latin1(track);
            f.format = 0;
        }
    }
    return spec;
}

TEST(RewriteId3v2, NothingToChangeGivesTheSameBytes) {
    for (const std::uint8_t major : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{4}}) {
        SCOPED_TRACE(static_cast<int>(major));
        Id3v2Spec spec = typical(major);
        spec.frames.erase(spec.frames.begin() + 1);  // no TLEN
        const TagBytes tag = test::id3v2_tag(spec);
        TagEdit edit;
        edit.length_ms = 1234;
        const TagOutput out = rewrite_id3v2(front_place(tag), tag, edit);
        EXPECT_EQ(out.action, TagAction::copied);
        EXPECT_EQ(out.bytes, tag);
        EXPECT_TRUE(out.changes.empty());
    }
}

TEST(RewriteId3v2, LengthAndTrackInEveryVersion) {
    for (const std::uint8_t major : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{4}}) {
        for (const bool footer : {false, true}) {
            if (footer && major != 4) continue;
            SCOPED_TRACE(static_cast<int>(major) * 10 + footer);
            Id3v2Spec spec = typical(major);
            spec.footer = footer;
            const TagBytes tag = test::id3v2_tag(spec);
            const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(2500, 2, 7));
            EXPECT_EQ(out.action, TagAction::copied_with);
            Id3v2Spec want = edited(spec, "2500", "2/7");
            want.frames[1].status = spec.frames[1].status;  // kept
            EXPECT_EQ(out.bytes, test::id3v2_tag(want));
            const std::string tlen = major == 2 ? "TLE" : "TLEN";
            const std::string trck = major == 2 ? "TRK" : "TRCK";
            EXPECT_EQ(out.changes, (std::vector<std::string>{tlen + " 2500", trck + " 2/7"}));
        }
    }
}

TEST(RewriteId3v2, SeekFramesDroppedAndAMissingTrackAdded) {
    Id3v2Spec spec;
    spec.major = 4;
    spec.frames = {{"TIT2", latin1("Title")}, {"SEEK", {0, 0, 1, 0}}, {"ASPI", TagBytes(20, 7)},
                   {"TALB", latin1("Album")}};
    spec.padding = 10;
    const TagBytes tag = test::id3v2_tag(spec);
    const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(1, 1, 2));
    Id3v2Spec want = spec;
    want.frames = {{"TIT2", latin1("Title")}, {"TALB", latin1("Album")}, {"TRCK", latin1("1/2")}};
    EXPECT_EQ(out.bytes, test::id3v2_tag(want));
    EXPECT_EQ(out.changes, (std::vector<std::string>{"SEEK dropped", "ASPI dropped", "TRCK 1/2"}));

    // a cut of a tag with a SEEK frame: only the drop
    const TagOutput cut = rewrite_id3v2(front_place(tag), tag, TagEdit{});
    EXPECT_EQ(cut.changes, (std::vector<std::string>{"SEEK dropped", "ASPI dropped"}));
}

// 2.3 unsynchronisation covers the whole body; frames kept keep the stored
// bytes as their writer unsynchronised them, also a writer that puts a 0x00
// behind every 0xFF.
TEST(RewriteId3v2, WholeTagUnsynchronisationKeepsTheWritersBytes) {
    for (const bool every_ff : {false, true}) {
        SCOPED_TRACE(every_ff);
        Id3v2Spec spec = typical(3);
        spec.unsync = true;
        spec.every_ff = every_ff;
        // a frame that ends in 0xFF right in front of TRCK and a text with a BOM
        spec.frames.insert(spec.frames.begin() + 3, {"PRIV", {'x', 0, 0xFF, 0xFE, 0xFF}});
        const TagBytes tag = test::id3v2_tag(spec);
        const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(777, 4, 4));
        ASSERT_EQ(out.action, TagAction::copied_with);

        // read back: the same frames but the two set
        Id3v2Tag parsed;
        ASSERT_TRUE(parse_id3v2(out.bytes, parsed));
        TagBytes want = test::id3v2_body_frames(edited(spec, "777", "4/4"));
        want.resize(want.size() + spec.padding, 0);
        EXPECT_EQ(parsed.body, want);
        // the stored bytes of the frames kept are the writer's: the title,
        // and the picture and PRIV frames up to the TRCK frame set anew
        const auto stored = [](const TagBytes& bytes, const char* from, const char* to) {
            const auto find = [&](const char* id) {
                return std::search(bytes.begin(), bytes.end(), id, id + 4);
            };
            return TagBytes(find(from), find(to));
        };
        EXPECT_EQ(stored(out.bytes, "TIT2", "TLEN"), stored(tag, "TIT2", "TLEN"));
        EXPECT_EQ(stored(out.bytes, "APIC", "TRCK"), stored(tag, "APIC", "TRCK"));
        EXPECT_EQ(test::resynchronised(stored(tag, "APIC", "TRCK")).size(),
                  test::id3v2_frame(3, spec.frames[2]).size() + test::id3v2_frame(3, spec.frames[3]).size());
    }
}

// 2.4: frames with the unsynchronisation flag are kept as stored; a frame
// set anew carries the flag when the header sets it.
TEST(RewriteId3v2, FrameUnsynchronisationIn24) {
    Id3v2Spec spec;
    spec.major = 4;
    spec.unsync = true;
    const TagBytes pic = test::unsynchronised(picture());
    spec.frames = {{"APIC", pic, 0, 0x02}, {"TLEN", latin1("1"), 0, 0x02}};
    const TagBytes tag = test::id3v2_tag(spec);
    const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(2, 1, 3));
    Id3v2Spec want = spec;
    want.frames = {{"APIC", pic, 0, 0x02}, {"TLEN", latin1("2"), 0, 0x02}, {"TRCK", latin1("1/3"), 0, 0x02}};
    EXPECT_EQ(out.bytes, test::id3v2_tag(want));
}

// iTunes wrote 2.4 tags with plain frame sizes: read so when syncsafe sizes
// do not parse, and the new frames get plain sizes too.
TEST(RewriteId3v2, PlainSizesIn24) {
    Id3v2Spec spec;
    spec.major = 4;
    spec.plain_sizes = true;
    spec.frames = {{"APIC", TagBytes(200, 1)}, {"TLEN", latin1("1")}};
    const TagBytes tag = test::id3v2_tag(spec);
    const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(300000, 1, 3));
    Id3v2Spec want = spec;
    want.frames = {{"APIC", TagBytes(200, 1)}, {"TLEN", latin1("300000")}, {"TRCK", latin1("1/3")}};
    EXPECT_EQ(out.bytes, test::id3v2_tag(want));
}

TagBytes extended_23(bool crc, std::uint32_t padding, std::uint32_t crc_value = 0) {
    TagBytes ext;
    test::put_be(ext, crc ? 10 : 6, 4);
    ext.push_back(crc ? 0x80 : 0);
    ext.push_back(0);
    test::put_be(ext, padding, 4);
    if (crc) test::put_be(ext, crc_value, 4);
    return ext;
}

TagBytes extended_24(bool update, bool crc, std::uint32_t crc_value = 0, bool restrictions = false) {
    TagBytes flags_data;
    std::uint8_t flags = 0;
    if (update) {
        flags |= 0x40;
        flags_data.push_back(0);
    }
    if (crc) {
        flags |= 0x20;
        flags_data.push_back(5);
        test::put_syncsafe(flags_data, crc_value, 5);
    }
    if (restrictions) {
        flags |= 0x10;
        flags_data.push_back(1);
        flags_data.push_back(0x55);
    }
    TagBytes ext;
    test::put_syncsafe(ext, 6 + flags_data.size(), 4);
    ext.push_back(1);
    ext.push_back(flags);
    test::append(ext, flags_data);
    return ext;
}

// The CRC of 2.3 covers the frames as they read (before unsynchronisation),
// without the padding; that of 2.4 the stored bytes behind the extended
// header, padding too.
std::uint32_t crc_23(const Id3v2Spec& spec) { return crc32(test::id3v2_body_frames(spec)); }

std::uint32_t crc_24(const Id3v2Spec& spec) {
    TagBytes body = test::id3v2_body_frames(spec);
    body.resize(body.size() + spec.padding, 0);
    return crc32(body);
}

TEST(RewriteId3v2, ExtendedHeaderCrcComputedAgain) {
    EXPECT_EQ(crc32(test::text_bytes("123456789")), 0xCBF43926u);
    for (const bool unsync : {false, true}) {
        SCOPED_TRACE(unsync);
        Id3v2Spec spec = typical(3);
        spec.unsync = unsync;
        spec.extended = extended_23(true, static_cast<std::uint32_t>(spec.padding), crc_23(spec));
        const TagBytes tag = test::id3v2_tag(spec);
        const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(5, 1, 1));
        EXPECT_EQ(out.action, TagAction::copied_with);
        Id3v2Spec want = edited(spec, "5", "1/1");
        want.extended = extended_23(true, static_cast<std::uint32_t>(spec.padding), crc_23(want));
        Id3v2Tag got;
        Id3v2Tag expected;
        ASSERT_TRUE(parse_id3v2(out.bytes, got));
        ASSERT_TRUE(parse_id3v2(test::id3v2_tag(want), expected));
        EXPECT_EQ(got.body, expected.body);
    }
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update);
        Id3v2Spec spec = typical(4);
        spec.extended = extended_24(update, true, crc_24(spec), true);
        const TagBytes tag = test::id3v2_tag(spec);
        const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(5, 1, 1));
        Id3v2Spec want = edited(spec, "5", "1/1");
        want.extended = extended_24(update, true, crc_24(want), true);
        EXPECT_EQ(out.bytes, test::id3v2_tag(want));
    }
}

TEST(RewriteId3v2, ExtendedHeaderWithoutCrcKept) {
    Id3v2Spec v23 = typical(3);
    v23.extended = extended_23(false, static_cast<std::uint32_t>(v23.padding));
    Id3v2Spec v24 = typical(4);
    v24.extended = extended_24(true, false);
    for (const Id3v2Spec& spec : {v23, v24}) {
        const TagBytes tag = test::id3v2_tag(spec);
        const TagOutput out = rewrite_id3v2(front_place(tag), tag, length_and_track(5, 1, 1));
        EXPECT_EQ(out.bytes, test::id3v2_tag(edited(spec, "5", "1/1")));
    }
}

// Tags that cannot be read come back as they are.
TEST(RewriteId3v2, NotUnderstoodCopiedUnchanged) {
    const auto with = [](auto change) {
        Id3v2Spec spec = typical(3);
        change(spec);
        return test::id3v2_tag(spec);
    };
    TagBytes version5 = with([](Id3v2Spec&) {});
    version5[3] = 5;
    TagBytes frame_past_end = with([](Id3v2Spec& s) { s.padding = 0; });
    frame_past_end[frame_past_end.size() - 9] = 7;  // TALB's size: "\0Album" and 1 more
    TagBytes short_tail = with([](Id3v2Spec& s) { s.padding = 4; });
    std::fill(short_tail.end() - 4, short_tail.end(), 'A');  // 4 bytes: no frame header
    const struct {
        const char* name;
        TagBytes tag;
    } cases[] = {
        {"Version5", version5},
        {"UndefinedFlag", with([](Id3v2Spec& s) { s.flags = 0x10; })},  // a footer flag in 2.3
        {"Compressed22", with([](Id3v2Spec& s) {
             s = typical(2);
             s.flags = 0x40;
         })},
        {"LowercaseFrameId", with([](Id3v2Spec& s) { s.frames[2].id = "apic"; })},
        {"FramePastTheEnd", frame_past_end},
        {"ShortTail", short_tail},
        {"BadCrc23", with([](Id3v2Spec& s) { s.extended = extended_23(true, 50, 12345); })},
        {"BadCrc24", with([](Id3v2Spec& s) {
             s = typical(4);
             s.extended = extended_24(false, true, 12345);
         })},
        {"ExtendedSize23", with([](Id3v2Spec& s) {
             s.extended = extended_23(false, 50);
             s.extended[3] = 7;
         })},
        {"ExtendedFlagData24", with([](Id3v2Spec& s) {
             s = typical(4);
             s.extended = extended_24(true, false);
             s.extended[6] = 3;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TagOutput out = rewrite_id3v2(front_place(c.tag), c.tag, length_and_track(5, 1, 1));
        EXPECT_EQ(out.action, TagAction::not_understood);
        EXPECT_EQ(out.bytes, c.tag);
    }
    // a front tag that the input ends inside
    const TagBytes whole = test::id3v2_tag(typical(3));
    const TagBytes cut(whole.begin(), whole.end() - 1);
    TagPlace place = front_place(whole);
    place.truncated = true;
    place.length = cut.size();
    EXPECT_EQ(rewrite_id3v2(place, cut, length_and_track(5, 1, 1)).action, TagAction::not_understood);
}

// Every prefix and every single-byte change of a tag parses or not, never
// faults, and a rewritten tag always reads back.
TEST(RewriteId3v2, DamagedTags) {
    Id3v2Spec spec = typical(3);
    spec.unsync = true;
    spec.extended = extended_23(true, 50, crc_23(spec));
    const TagBytes tag = test::id3v2_tag(spec);
    for (std::size_t at = 0; at < tag.size(); ++at) {
        for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
            TagBytes damaged = tag;
            damaged[at] = value;
            const TagOutput out = rewrite_id3v2(front_place(damaged), damaged, length_and_track(5, 1, 1));
            if (out.action == TagAction::copied_with) {
                Id3v2Tag parsed;
                ASSERT_TRUE(parse_id3v2(out.bytes, parsed)) << at;
            } else {
                ASSERT_EQ(out.bytes, damaged) << at;
            }
        }
    }
}

}  // namespace
}  // namespace velmo
