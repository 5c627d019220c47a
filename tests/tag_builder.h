#pragma once

// Test-only: tags built field by field, by their own code beside the code
// under test: ID3v2 (2.2 to 2.4, unsynchronisation, extended header, footer),
// ID3v1(.1), APE and Lyrics3 v2.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::test {

using TagBytes = std::vector<std::uint8_t>;

inline TagBytes text_bytes(std::string_view text) { return TagBytes(text.begin(), text.end()); }

inline void append(TagBytes& to, const TagBytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

inline void put_be(TagBytes& to, std::uint64_t value, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put_syncsafe(TagBytes& to, std::uint64_t value, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) to.push_back(static_cast<std::uint8_t>((value >> (7 * i)) & 0x7F));
}

inline void put_le32(TagBytes& to, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Id3v2FrameSpec {
    std::string id;
    TagBytes content;
    std::uint8_t status = 0;
    std::uint8_t format = 0;
};

// Text frame content: encoding 0 (ISO-8859-1) and the text.
inline TagBytes latin1(std::string_view text) {
    TagBytes content{0};
    append(content, text_bytes(text));
    return content;
}

// One frame as a tag of major stores it (sizes plain in 2.2/2.3, syncsafe in
// 2.4 unless plain_sizes).
inline TagBytes id3v2_frame(std::uint8_t major, const Id3v2FrameSpec& f, bool plain_sizes = false) {
    TagBytes frame = text_bytes(f.id);
    if (major == 2) {
        put_be(frame, f.content.size(), 3);
    } else {
        if (major == 4 && !plain_sizes)
            put_syncsafe(frame, f.content.size(), 4);
        else
            put_be(frame, f.content.size(), 4);
        frame.push_back(f.status);
        frame.push_back(f.format);
    }
    append(frame, f.content);
    return frame;
}

// Unsynchronisation as a writer does it; every_ff puts a 0x00 behind every
// 0xFF, as some writers do (it reads back the same).
inline TagBytes unsynchronised(const TagBytes& bytes, bool every_ff = false) {
    TagBytes out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == 0xFF &&
            (every_ff || i + 1 == bytes.size() || bytes[i + 1] >= 0xE0 || bytes[i + 1] == 0))
            out.push_back(0);
    }
    return out;
}

inline TagBytes resynchronised(const TagBytes& bytes) {
    TagBytes out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return out;
}

struct Id3v2Spec {
    std::uint8_t major = 3;
    std::uint8_t flags = 0;  // more flags than the builder sets itself
    std::vector<Id3v2FrameSpec> frames;
    std::size_t padding = 0;
    bool unsync = false;      // 2.2/2.3: the whole body; 2.4: the header flag only
    bool every_ff = false;
    bool footer = false;
    TagBytes extended;        // an extended header's bytes, as they are
    bool plain_sizes = false;
};

inline TagBytes id3v2_body_frames(const Id3v2Spec& s) {
    TagBytes frames;
    for (const Id3v2FrameSpec& f : s.frames) append(frames, id3v2_frame(s.major, f, s.plain_sizes));
    return frames;
}

inline TagBytes id3v2_tag(const Id3v2Spec& s) {
    TagBytes body = s.extended;
    append(body, id3v2_body_frames(s));
    body.resize(body.size() + s.padding, 0);
    std::uint8_t flags = s.flags;
    if (!s.extended.empty()) flags |= 0x40;
    if (s.unsync) {
        flags |= 0x80;
        if (s.major != 4) body = unsynchronised(body, s.every_ff);
    }
    if (s.footer) flags |= 0x10;
    TagBytes tag = text_bytes("ID3");
    tag.push_back(s.major);
    tag.push_back(0);
    tag.push_back(flags);
    put_syncsafe(tag, body.size(), 4);
    append(tag, body);
    if (s.footer) {
        append(tag, text_bytes("3DI"));
        tag.insert(tag.end(), tag.begin() + 3, tag.begin() + 10);
    }
    return tag;
}

// ID3v1: title, artist, album padded to 30 bytes, year 4, comment 30 (28 and
// a zero and the track byte when track is given), genre.
inline TagBytes id3v1_tag(std::string_view title, std::string_view comment, int track = -1) {
    auto field = [](std::string_view text, std::size_t n) {
        TagBytes b = text_bytes(text.substr(0, std::min(n, text.size())));
        b.resize(n, 0);
        return b;
    };
    TagBytes tag = text_bytes("TAG");
    append(tag, field(title, 30));
    append(tag, field("Artist", 30));
    append(tag, field("Album", 30));
    append(tag, field("2024", 4));
    if (track < 0) {
        append(tag, field(comment, 30));
    } else {
        append(tag, field(comment, 28));
        tag.push_back(0);
        tag.push_back(static_cast<std::uint8_t>(track));
    }
    tag.push_back(12);
    return tag;
}

// APE items in the order given, a footer and, when asked, a header.
inline TagBytes ape_tag(const std::vector<std::pair<std::string, std::string>>& items,
                        bool with_header, std::uint32_t version = 2000) {
    TagBytes body;
    for (const auto& [key, value] : items) {
        put_le32(body, static_cast<std::uint32_t>(value.size()));
        put_le32(body, 0);
        append(body, text_bytes(key));
        body.push_back(0);
        append(body, text_bytes(value));
    }
    const auto size = static_cast<std::uint32_t>(body.size() + 32);
    auto block = [&](bool is_header) {
        TagBytes b = text_bytes("APETAGEX");
        put_le32(b, version);
        put_le32(b, size);
        put_le32(b, static_cast<std::uint32_t>(items.size()));
        put_le32(b, (with_header ? 0x80000000u : 0) | (is_header ? 0x20000000u : 0));
        b.resize(b.size() + 8, 0);
        return b;
    };
    TagBytes tag = with_header ? block(true) : TagBytes{};
    append(tag, body);
    append(tag, block(false));
    return tag;
}

inline TagBytes lyrics3_tag(std::string_view lyrics) {
    std::string body = "LYRICSBEGIN";
    auto field = [&](std::string_view id, std::string_view text) {
        char size[8];
        std::snprintf(size, sizeof size, "%05zu", text.size());
        body += std::string(id) + size + std::string(text);
    };
    field("IND", "01");
    field("LYR", lyrics);
    char size[8];
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return text_bytes(body + size + "LYRICS200");
}

}  // namespace velmo::test
