/*
 * Finds the tags in front of and behind an input's audio, makes the bytes an output gets for each,
 * and words the report line. find_tags goes forward over the ID3v2 tags at the start, then
 * backward from the end: each tag found moves walk.end down to its own start, and the next one
 * must end exactly there. What is left between the two sides is the audio. rewrite_tag then takes
 * one place with that place's bytes, starts from an unchanged copy and alters it only where the
 * edit asks for it and the tag can be read. describe_tag reads nothing but the resulting
 * TagOutput.
 */
#include "stream/tags.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "stream/id3v2_frames.h"
#include "stream/id3v2_tag.h"
#include "stream/tag_messages.h"

namespace velmo {

namespace {

constexpr std::uint64_t id3v1_size = 128;
constexpr std::uint64_t ape_block_size = 32;  // the header and the footer
constexpr std::uint32_t ape_has_header = 0x80000000u;
constexpr std::uint32_t ape_is_header = 0x20000000u;
constexpr std::uint64_t lyrics3_end_size = 15;  // 6 digits, "LYRICS200"
constexpr std::size_t lyrics3_begin_size = 11;  // "LYRICSBEGIN"
constexpr std::uint64_t id3v2_footer_size = 10;

bool starts_with(std::span<const std::uint8_t> bytes, const char* text) {
    // The length is compared first, so bytes shorter than the text give false and are not read
    // past their end.
    const std::size_t n = std::strlen(text);
    return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
}

std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before its shift, as a plain byte would become a signed int and could
    // be shifted into the sign. The bytes D0 07 00 00 give 0xD0 + 7 * 256 = 2000. The caller sees
    // to it that four bytes are there.
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The walk over one side: the input, what was read, where it stands.
struct Walk {
    // Held by reference: the reading function has to outlive the walk.
    const ReadAt& read;
    std::uint64_t limit;  // the back tags begin at or behind it
    std::uint64_t end;    // the back tags found so far begin here
    // Stays set after the first failed read, and get then reads no more. The recognisers return
    // nothing both for "no such tag" and for a failed read; this flag is how find_tags tells the
    // two apart.
    bool failed = false;

    bool get(std::uint64_t offset, std::span<std::uint8_t> into) {
        if (failed) return false;
        failed = !read(offset, into);
        return !failed;
    }
};

// An ID3v1 tag in the last 128 bytes.
std::optional<TagPlace> id3v1_at_end(Walk& walk) {
    // end never drops below limit, so the difference cannot wrap. Bytes that a front tag already
    // covers are not taken for a back tag, and a truncated front tag leaves no room here at all.
    if (walk.end - walk.limit < id3v1_size) return std::nullopt;
    std::array<std::uint8_t, id3v1_size> tag{};
    if (!walk.get(walk.end - id3v1_size, tag) || !starts_with(tag, "TAG")) return std::nullopt;
    const bool v11 = tag[125] == 0 && tag[126] != 0;
    return TagPlace{TagKind::id3v1, 1, v11 ? std::uint8_t{1} : std::uint8_t{0}, false, false,
                    walk.end - id3v1_size, id3v1_size};
}

// A Lyrics3 v2 tag ending at walk.end.
std::optional<TagPlace> lyrics3_ending(Walk& walk) {
    const std::uint64_t room = walk.end - walk.limit;
    if (room < lyrics3_end_size + lyrics3_begin_size) return std::nullopt;
    std::array<std::uint8_t, lyrics3_end_size> tail{};
    if (!walk.get(walk.end - lyrics3_end_size, tail)) return std::nullopt;
    if (std::memcmp(tail.data() + 6, "LYRICS200", 9) != 0) return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return std::nullopt;
        size = size * 10 + (tail[i] - '0');
    }
    // The six digits count the bytes from "LYRICSBEGIN" up to the digits themselves. With "000200"
    // the tag starts 15 + 200 = 215 bytes before walk.end. A size too small for the opening word,
    // or reaching over the limit, is refused before the start is computed, so that subtraction
    // cannot wrap.
    if (size < lyrics3_begin_size || size > room - lyrics3_end_size) return std::nullopt;
    const std::uint64_t start = walk.end - lyrics3_end_size - size;
    std::array<std::uint8_t, lyrics3_begin_size> begin{};
    if (!walk.get(start, begin) || !starts_with(begin, "LYRICSBEGIN")) return std::nullopt;
    return TagPlace{TagKind::lyrics3, 2, 0, false, false, start, walk.end - start};
}

// An APE tag whose footer ends at walk.end.
std::optional<TagPlace> ape_ending(Walk& walk) {
    const std::uint64_t room = walk.end - walk.limit;
    if (room < ape_block_size) return std::nullopt;
    std::array<std::uint8_t, ape_block_size> footer{};
    if (!walk.get(walk.end - ape_block_size, footer) || !starts_with(footer, "APETAGEX"))
        return std::nullopt;
    const std::uint32_t version = get_le32(footer, 8);
    const std::uint64_t size = get_le32(footer, 12);  // items and footer
    const std::uint32_t flags = get_le32(footer, 20);
    // Header and footer share the same opening word, so a block flagged as a header is turned away
    // here. The size has to cover at least the footer it stands in.
    if ((flags & ape_is_header) != 0 || size < ape_block_size) return std::nullopt;
    const std::uint64_t header = (flags & ape_has_header) != 0 ? ape_block_size : 0;
    // The size leaves the header out, so a size of 232 with a header makes a tag of 264 bytes.
    // Testing the size first keeps room - size from wrapping.
    if (size > room || header > room - size) return std::nullopt;
    const std::uint64_t start = walk.end - size - header;
    // A header that the footer promises must really be there, with its own flag set; otherwise the
    // computed start is not trusted and no tag is reported.
    if (header != 0) {
        std::array<std::uint8_t, ape_block_size> head{};
        if (!walk.get(start, head) || !starts_with(head, "APETAGEX") ||
            (get_le32(head, 20) & ape_is_header) == 0)
            return std::nullopt;
    }
    // A version field of 2000 gives 2; the cap keeps a nonsense version from wrapping in the
    // narrow type.
    const auto major = static_cast<std::uint8_t>(std::min<std::uint32_t>(version / 1000, 255));
    return TagPlace{TagKind::ape, major, 0, false, false, start, walk.end - start};
}

// An ID3v2 tag whose footer ends at walk.end: the header at its start must
// hold the footer's version, flags and size.
std::optional<TagPlace> id3v2_ending(Walk& walk) {
    const std::uint64_t room = walk.end - walk.limit;
    if (room < id3v2_header_size + id3v2_footer_size) return std::nullopt;
    std::array<std::uint8_t, id3v2_footer_size> footer{};
    if (!walk.get(walk.end - id3v2_footer_size, footer) || !starts_with(footer, "3DI"))
        return std::nullopt;
    // The footer repeats the header except for its first three letters. Putting "ID3" back gives
    // the header this tag should have, which serves both to work out the length and to compare all
    // ten bytes at the start.
    std::array<std::uint8_t, id3v2_header_size> head = footer;
    head[0] = 'I', head[1] = 'D', head[2] = '3';
    const std::uint64_t length = id3v2_tag_length(head);
    // A length of 0 means that these bytes are no ID3v2 header. The 0x10 flag says that the tag
    // has a footer, without which the bytes just read could not be one.
    if (length == 0 || (footer[5] & 0x10) == 0 || length > room) return std::nullopt;
    const std::uint64_t start = walk.end - length;
    std::array<std::uint8_t, id3v2_header_size> at_start{};
    if (!walk.get(start, at_start) || at_start != head) return std::nullopt;
    return TagPlace{TagKind::id3v2, head[3], head[4], true, false, start, length};
}

// The ID3v2 tags at the input's start, one behind the other.
std::uint64_t front_tags(std::uint64_t size, const ReadAt& read, TagLayout& layout) {
    std::uint64_t at = 0;
    // size - at cannot wrap, because a tag's length is cut to what the input holds before it is
    // added.
    while (layout.tags.size() < max_tags_per_side && size - at >= id3v2_header_size) {
        std::array<std::uint8_t, id3v2_header_size> head{};
        if (!read(at, head)) {
            // The tags found before the failed read stay in the layout, and find_tags then leaves
            // the back side unsearched.
            layout.read_failed = true;
            break;
        }
        const std::uint64_t length = id3v2_tag_length(head);
        if (length == 0) break;
        TagPlace place{TagKind::id3v2, head[3], head[4], false, false, at, length};
        if (length > size - at) {
            // The cut length takes the walk exactly to the input's end, which also ends the loop
            // and leaves no audio.
            place.length = size - at;
            place.truncated = true;
        }
        layout.tags.push_back(place);
        at += place.length;
    }
    return at;
}

std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Going from the right keeps the positions still to come valid: 1234567 becomes 1234,567 and
    // then 1,234,567. Stopping at 3 keeps a comma from standing in front of 123.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

// Takes the version from the output, not from the place, so an ID3v1.0 tag that was given a track
// number is reported as 1.1.
std::string version_text(const TagOutput& output) {
    char text[32];
    switch (output.place.kind) {
        case TagKind::id3v2:
            std::snprintf(text, sizeof text, tag_version_id3v2, static_cast<unsigned>(output.major));
            return std::string(text) + (output.place.at_end ? tag_at_end : "");
        case TagKind::id3v1:
            std::snprintf(text, sizeof text, tag_version_id3v1, static_cast<unsigned>(output.minor));
            return text;
        case TagKind::ape:
            std::snprintf(text, sizeof text, tag_version_ape, static_cast<unsigned>(output.major));
            return text;
        case TagKind::lyrics3: break;
    }
    return tag_version_lyrics3;
}

const char* kind_text(TagKind kind) {
    switch (kind) {
        case TagKind::id3v2: return tag_kind_id3v2;
        case TagKind::id3v1: return tag_kind_id3v1;
        case TagKind::ape: return tag_kind_ape;
        case TagKind::lyrics3: return tag_kind_lyrics3;
    }
    return tag_kind_id3v2;
}

std::string action_text(const TagOutput& output) {
    switch (output.action) {
        case TagAction::copied: return tag_copied;
        case TagAction::not_understood: return tag_not_understood;
        case TagAction::no_track_room: return tag_no_track_room;
        case TagAction::too_large: return tag_too_large;
        case TagAction::copied_with: break;
    }
    std::string changes;
    for (const std::string& change : output.changes)
        changes += (changes.empty() ? "" : ", ") + change;
    // The spare 32 bytes hold the fixed words of the format and the closing zero, so a long list
    // of changes is not cut short.
    std::vector<char> text(changes.size() + 32);
    std::snprintf(text.data(), text.size(), tag_copied_with, changes.c_str());
    return text.data();
}

// The starting point of the ID3v1 and APE rewrites and the whole result where nothing is altered.
// With an empty tag the bytes stay empty, and output_length then falls back to the length in the
// input.
TagOutput unchanged(const TagPlace& place, std::span<const std::uint8_t> tag, TagAction action) {
    TagOutput out;
    out.place = place;
    out.action = action;
    out.bytes.assign(tag.begin(), tag.end());
    out.major = place.major;
    out.minor = place.minor;
    return out;
}

TagOutput rewrite_id3v1(const TagPlace& place, std::span<const std::uint8_t> tag,
                        const TagEdit& edit) {
    TagOutput out = unchanged(place, tag, TagAction::copied);
    if (tag.size() != id3v1_size || !starts_with(tag, "TAG")) {
        out.action = TagAction::not_understood;
        return out;
    }
    // Only the track number can be put into this tag; a play time in the edit is passed over.
    if (!edit.track) return out;
    // A byte 125 other than zero means that the comment runs on into the track byte, which must
    // not be overwritten. The track is a single byte whose zero means "no track", hence 1 to 255;
    // piece 300 leaves the tag as it was.
    if (tag[125] != 0 || edit.track->n < 1 || edit.track->n > 255) {
        out.action = TagAction::no_track_room;
        return out;
    }
    out.bytes[126] = static_cast<std::uint8_t>(edit.track->n);
    out.minor = 1;
    char change[32];
    std::snprintf(change, sizeof change, tag_change_track, static_cast<unsigned>(edit.track->n));
    // A tag that already has this number keeps the action "copied" and lists no change.
    if (out.bytes[126] != tag[126]) {
        out.action = TagAction::copied_with;
        out.changes.emplace_back(change);
    }
    return out;
}

// Where one item lies, as offsets from the tag's first byte. The bytes from begin to value are the
// size, the flags and the key with its closing zero.
struct ApeItem {
    std::size_t begin = 0;  // the value size's first byte
    std::size_t value = 0;  // the value's first byte
    std::size_t end = 0;
    std::uint32_t flags = 0;
    std::string key;
};

// The items between the header (if any) and the footer; false when one does
// not fit or their count is not the footer's.
bool ape_items(std::span<const std::uint8_t> tag, std::vector<ApeItem>& items) {
    if (tag.size() < ape_block_size) return false;
    const std::span<const std::uint8_t> footer = tag.subspan(tag.size() - ape_block_size);
    if (!starts_with(footer, "APETAGEX")) return false;
    const std::uint32_t count = get_le32(footer, 16);
    const std::size_t first = (get_le32(footer, 20) & ape_has_header) != 0 ? ape_block_size : 0;
    const std::size_t last = tag.size() - ape_block_size;
    // A tag of 32 bytes that claims a header has first at 32 and last at 0: header and footer
    // cannot both fit. Past this test last - at cannot wrap.
    if (first > last) return false;
    std::size_t at = first;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Makes sure that the size and the flags can be read before they are.
        if (last - at < 8 + 2) return false;
        ApeItem item;
        item.begin = at;
        const std::uint64_t length = get_le32(tag, at);
        item.flags = get_le32(tag, at + 4);
        std::size_t key_end = at + 8;
        while (key_end < last && tag[key_end] != 0) {
            if (tag[key_end] < 0x20 || tag[key_end] > 0x7E) return false;
            ++key_end;
        }
        // No zero was found in front of the footer, so the key has no end. Past this test
        // item.value is at most last, and the next subtraction cannot wrap.
        if (key_end == last) return false;
        item.key.assign(tag.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        tag.begin() + static_cast<std::ptrdiff_t>(key_end));
        item.value = key_end + 1;
        if (length > last - item.value) return false;
        item.end = item.value + static_cast<std::size_t>(length);
        at = item.end;
        items.push_back(std::move(item));
    }
    return true;
}

// Compares without regard to case, so "Track" and "TRACK" match too. Only ASCII letters are
// folded, independent of the locale.
bool is_track_key(const std::string& key) {
    if (key.size() != 5) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        const char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
        if (c != "track"[i]) return false;
    }
    return true;
}

// Builds the new tag by copying the input up to each track item, writing that item anew and going
// on behind it. copied_to marks how much of the input has been dealt with, so all other items pass
// through byte for byte.
TagOutput rewrite_ape(const TagPlace& place, std::span<const std::uint8_t> tag,
                      const TagEdit& edit) {
    TagOutput out = unchanged(place, tag, TagAction::copied);
    std::vector<ApeItem> items;
    if (!ape_items(tag, items)) {
        out.action = TagAction::not_understood;
        return out;
    }
    if (!edit.track) return out;
    const std::string value = std::to_string(edit.track->n) + "/" + std::to_string(edit.track->total);
    std::vector<std::uint8_t> bytes;
    std::size_t copied_to = 0;
    for (const ApeItem& item : items) {
        // An item with either of the 0x6 flag bits set keeps its value, even under the track key.
        if (!is_track_key(item.key) || (item.flags & 0x6) != 0) continue;
        bytes.insert(bytes.end(), tag.begin() + static_cast<std::ptrdiff_t>(copied_to),
                     tag.begin() + static_cast<std::ptrdiff_t>(item.begin));
        // Noted in the output's own offsets, which drift from the input's once a value has changed
        // its length. Replacing "7" by "3/10" turns the item's size from 1 into 4 and moves
        // everything behind it by 3 bytes.
        const std::size_t size_at = bytes.size();
        bytes.insert(bytes.end(), tag.begin() + static_cast<std::ptrdiff_t>(item.begin),
                     tag.begin() + static_cast<std::ptrdiff_t>(item.value));
        put_le32(bytes, size_at, static_cast<std::uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        copied_to = item.end;
        char change[64];
        std::snprintf(change, sizeof change, tag_change_set, item.key.c_str(), value.c_str());
        out.changes.emplace_back(change);
    }
    // A tag without a track item gets none added and stays a plain copy.
    if (out.changes.empty()) return out;
    bytes.insert(bytes.end(), tag.begin() + static_cast<std::ptrdiff_t>(copied_to), tag.end());
    // the size counts the items and the footer, in the header and the footer
    const std::uint64_t header = (get_le32(tag, tag.size() - ape_block_size + 20) & ape_has_header) != 0
                                     ? ape_block_size
                                     : 0;
    // A header of 32 bytes, 200 bytes of items and the footer of 32 make 264 bytes, of which the
    // size field says 232.
    const std::uint64_t size = bytes.size() - header;
    if (size > 0xFFFFFFFFu) {
        // out.bytes still holds the input's bytes here, since the new ones are moved in only at
        // the end. Clearing the changes makes the result an unchanged copy again.
        out.changes.clear();
        out.action = TagAction::not_understood;
        return out;
    }
    // The item count needs no update, as items are replaced one for one.
    put_le32(bytes, bytes.size() - ape_block_size + 12, static_cast<std::uint32_t>(size));
    if (header != 0) put_le32(bytes, 12, static_cast<std::uint32_t>(size));
    out.bytes = std::move(bytes);
    out.action = TagAction::copied_with;
    return out;
}

}  // namespace

// Relies on the tags standing in file order, as find_tags leaves them: each front tag begins
// before audio_begin, each back tag at or behind it. The span points into the layout's own vector
// and is valid only while that is neither changed nor destroyed.
std::span<const TagPlace> TagLayout::front() const {
    const auto first_back = std::find_if(
        tags.begin(), tags.end(), [&](const TagPlace& tag) { return tag.offset >= audio_begin; });
    return {tags.begin(), first_back};
}

std::span<const TagPlace> TagLayout::back() const {
    return std::span<const TagPlace>(tags).subspan(front().size());
}

TagLayout find_tags(std::uint64_t size, const ReadAt& read) {
    TagLayout layout;
    layout.audio_begin = front_tags(size, read, layout);
    Walk walk{read, layout.audio_begin, size};
    std::vector<TagPlace> back;
    if (!layout.read_failed) {
        // ID3v1 is tried once and first, because it can only be the input's last 128 bytes; the
        // other kinds then end where it begins.
        if (const auto id3v1 = id3v1_at_end(walk)) {
            back.push_back(*id3v1);
            walk.end = id3v1->offset;
        }
        // Each round tries the three kinds afresh, so they may follow each other in any order. In
        // an input of 1000 bytes an ID3v1 tag at 872 and an APE tag of 264 bytes in front of it
        // bring audio_end to 608. The ID3v1 tag counts towards the limit.
        while (back.size() < max_tags_per_side && !walk.failed) {
            std::optional<TagPlace> tag = ape_ending(walk);
            if (!tag) tag = id3v2_ending(walk);
            if (!tag) tag = lyrics3_ending(walk);
            if (!tag) break;
            back.push_back(*tag);
            walk.end = tag->offset;
        }
    }
    layout.read_failed = layout.read_failed || walk.failed;
    layout.audio_end = walk.end;
    // The back tags were collected from the end inwards; reversed, they continue the front tags in
    // file order.
    layout.tags.insert(layout.tags.end(), back.rbegin(), back.rend());
    return layout;
}

TagLayout find_tags(std::span<const std::uint8_t> input) {
    const ReadAt read = [input](std::uint64_t offset, std::span<std::uint8_t> into) {
        // Comparing with what is left behind offset, instead of adding the two, keeps a huge
        // offset from wrapping past the test.
        if (offset > input.size() || into.size() > input.size() - offset) return false;
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return true;
    };
    return find_tags(input.size(), read);
}

// index counts from 0: index 2 of 10 pieces gives 3/10.
TrackNumber piece_track(std::size_t index, std::size_t count) {
    return {static_cast<std::uint32_t>(index + 1), static_cast<std::uint32_t>(count)};
}

TagOutput rewrite_tag(const TagPlace& place, std::span<const std::uint8_t> tag,
                      const TagEdit& edit) {
    // Tested before the bytes are looked at, so a caller need not read such a tag and may pass an
    // empty span.
    if (place.length > max_rewritten_tag_bytes) return unchanged(place, {}, TagAction::too_large);
    if (tag.size() != place.length) return unchanged(place, tag, TagAction::not_understood);
    switch (place.kind) {
        case TagKind::id3v2: return rewrite_id3v2(place, tag, edit);
        case TagKind::id3v1: return rewrite_id3v1(place, tag, edit);
        case TagKind::ape: return rewrite_ape(place, tag, edit);
        // Lyrics3 holds nothing that an edit would change here, so its bytes are passed on.
        case TagKind::lyrics3: break;
    }
    return unchanged(place, tag, TagAction::copied);
}

std::string describe_tag(const TagOutput& output) {
    const std::string version = version_text(output);
    // The length is that of the output's tag, which can differ from the input's after a rewrite.
    const std::string bytes = grouped(output.output_length());
    const std::string action = action_text(output);
    std::vector<char> line(version.size() + bytes.size() + action.size() + 64);
    std::snprintf(line.data(), line.size(), msg_tag_line, kind_text(output.place.kind),
                  version.c_str(), bytes.c_str(), action.c_str());
    return line.data();
}

}  // namespace velmo
