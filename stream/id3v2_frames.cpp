/*
 * Takes an ID3v2 tag of version 2.2, 2.3 or 2.4 apart into frames and writes it again with a new
 * length or track text, copying the other frames as stored. parse_id3v2 undoes whole-tag
 * unsynchronisation into parsed.body, then checks the extended header, the frames and the CRC, in
 * that order because each step uses what the one before found. Frame positions count in that body,
 * and stored_at turns them into positions in the stored bytes. rewrite_id3v2 parses first, gathers
 * kept and new frames in a NewBody and builds the header and CRC last; a tag that does not parse
 * comes out byte for byte.
 */
#include "stream/id3v2_frames.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "stream/id3v2_tag.h"
#include "stream/tag_messages.h"

namespace velmo {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t flag_unsync = 0x80;
constexpr std::uint8_t flag_extended = 0x40;  // 2.2: compression, not defined here
constexpr std::uint8_t flag_experimental = 0x20;
constexpr std::uint8_t flag_footer = 0x10;
constexpr std::size_t footer_size = 10;

// Stands in the second flag byte of a 2.4 frame, where unsynchronisation is marked frame by frame.
constexpr std::uint8_t format_unsync_24 = 0x02;

// The header flags each version defines.
constexpr std::uint8_t defined_flags(std::uint8_t major) {
    switch (major) {
        case 2: return flag_unsync;
        case 3: return flag_unsync | flag_extended | flag_experimental;
        // Only version 4 gets here, since parse_id3v2 refuses majors outside 2 to 4 before it
        // asks.
        default: return flag_unsync | flag_extended | flag_experimental | flag_footer;
    }
}

// ISO 3309 CRC-32, reflected, polynomial 0xEDB88320
constexpr std::array<std::uint32_t, 256> crc32_table = [] {
    std::array<std::uint32_t, 256> table{};
    // Entry i is what eight single-bit steps make of the byte i, so crc32 can take a whole byte
    // with one lookup.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();
// A wrong polynomial or bit order in the table stops the build here.
static_assert(crc32_table[1] == 0x77073096u);

// The caller must have checked that at + n lies inside b; n is at most 4, or the first bytes would
// be shifted out.
std::uint32_t get_be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

// false when a byte has its top bit set
bool get_syncsafe(std::span<const std::uint8_t> b, std::size_t at, std::size_t n,
                  std::uint64_t& value) {
    // Each byte adds 7 bits, so 00 00 02 01 reads as 2 * 128 + 1 = 257. On failure value holds
    // only the bytes before the bad one.
    value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (b[at + i] >= 0x80) return false;
        value = value << 7 | b[at + i];
    }
    return true;
}

void put_be(Bytes& out, std::uint32_t v, std::size_t n) {
    // Testing i before the decrement lets the unsigned count run down to 0 and stop without
    // wrapping.
    for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_syncsafe(Bytes& out, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>((v >> (7 * i)) & 0x7F));
}

// Puts bytes unsynchronised behind out: a 0x00 behind every 0xFF that a byte
// of 0xE0 or more or a 0x00 follows, and behind a last 0xFF (what follows
// it is not known here; a 0x00 too many reads back the same).
void put_unsynchronised(Bytes& out, std::span<const std::uint8_t> bytes) {
    // FF E0 becomes FF 00 E0, which no longer looks like an MPEG syncword, and FF 00 becomes FF 00
    // 00, so that a reader who drops one 0x00 gets the original back.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == 0xFF && (i + 1 == bytes.size() || bytes[i + 1] >= 0xE0 || bytes[i + 1] == 0))
            out.push_back(0);
    }
}

// Resynchronises stored into parsed.body, noting where a 0x00 went.
void resynchronise(std::span<const std::uint8_t> stored, Id3v2Tag& parsed) {
    parsed.body.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        parsed.body.push_back(stored[i]);
        // Only one 0x00 goes for each 0xFF, so a second one is kept as data. Stored 41 FF 00 E0
        // gives body 41 FF E0 and the entry 2, the body position of the byte behind the removed
        // one. Entries come out ascending, which the binary search in stored_at needs.
        if (stored[i] == 0xFF && i + 1 < stored.size() && stored[i + 1] == 0) {
            parsed.stuff_at.push_back(parsed.body.size());
            ++i;
        }
    }
}

// Where body[at] stands in the stored bytes behind the header (a 0x00 taken
// out right in front of at belongs to the byte before).
std::size_t stored_at(const Id3v2Tag& parsed, std::size_t at) {
    // upper_bound also counts an entry equal to at. With the entry 2 from stored 41 FF 00 E0, body
    // position 2 maps to 3, where E0 stands, while position 1 stays 1.
    const auto taken = std::upper_bound(parsed.stuff_at.begin(), parsed.stuff_at.end(), at);
    return at + static_cast<std::size_t>(taken - parsed.stuff_at.begin());
}

bool frame_id_char(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::size_t frame_header_size(std::uint8_t major) { return major == 2 ? 6 : 10; }

// The frames from body[from] on, sizes syncsafe or not (2.4); false when a
// frame id or size does not hold.
bool parse_frames(Id3v2Tag& parsed, std::size_t from, bool syncsafe_sizes) {
    const std::span<const std::uint8_t> body = parsed.body;
    const std::size_t head = frame_header_size(parsed.major);
    const std::size_t id_length = parsed.major == 2 ? 3 : 4;
    // parse_id3v2 may call this twice for one tag, so frames left by a failed first try must go.
    parsed.frames.clear();
    std::size_t at = from;
    // A zero byte where an id would start begins the padding. A nonzero rest too short for a frame
    // header fails instead of being taken for padding.
    while (at < body.size() && body[at] != 0) {
        if (body.size() - at < head) return false;
        for (std::size_t i = 0; i < id_length; ++i)
            if (!frame_id_char(body[at + i])) return false;
        std::uint64_t size = 0;
        if (parsed.major == 2) {
            size = get_be(body, at + 3, 3);
        } else if (syncsafe_sizes) {
            if (!get_syncsafe(body, at + 4, 4, size)) return false;
        } else {
            size = get_be(body, at + 4, 4);
        }
        // The header was checked to fit, so the right side cannot wrap, and comparing before any
        // addition keeps a huge size from overflowing at.
        if (size > body.size() - at - head) return false;
        Id3v2Frame frame;
        frame.id.assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                        body.begin() + static_cast<std::ptrdiff_t>(at + id_length));
        // begin is the first byte of the frame's header and end lies one past its content, so each
        // frame starts where the one before ended and a kept frame is copied with its header.
        frame.begin = at;
        frame.end = at + head + static_cast<std::size_t>(size);
        if (parsed.major != 2) {
            frame.status = body[at + 8];
            frame.format = body[at + 9];
        }
        parsed.frames.push_back(std::move(frame));
        at = parsed.frames.back().end;
    }
    // Equals the body's size when there is no padding.
    parsed.padding_begin = at;
    return true;
}

// The CRC the extended header must hold for the frames as they stand.
std::uint32_t frames_crc(const Id3v2Tag& parsed) {
    const std::span<const std::uint8_t> body = parsed.body;
    if (parsed.major == 3)  // the frames, resynchronised, without the padding
        return crc32(body.subspan(parsed.extended_end, parsed.padding_begin - parsed.extended_end));
    return crc32(body.subspan(parsed.extended_end));  // 2.4: frames and padding
}

// The 2.3 extended header: size (6 or 10, not counting itself), flags
// (0x8000: a CRC follows), padding size, [CRC-32].
bool parse_extended_23(Id3v2Tag& parsed) {
    const std::span<const std::uint8_t> body = parsed.body;
    // The shortest form is 10 bytes: 4 of size and the 6 it counts. With a CRC it is 14, and the
    // CRC lies at 10 to 13.
    if (body.size() < 10) return false;
    const std::uint32_t size = get_be(body, 0, 4);
    parsed.extended_crc = (body[4] & 0x80) != 0;
    if (size != (parsed.extended_crc ? 10u : 6u) || body.size() < 4 + size) return false;
    parsed.extended_end = 4 + size;
    return true;
}

// The 2.4 extended header: syncsafe size (counting itself, at least 6),
// number of flag bytes (1), flags; then for each flag set, in order (0x40
// update, 0x20 CRC, 0x10 restrictions), a length byte (0, 5, 1) and its data.
bool parse_extended_24(Id3v2Tag& parsed) {
    const std::span<const std::uint8_t> body = parsed.body;
    std::uint64_t size = 0;
    if (body.size() < 6 || !get_syncsafe(body, 0, 4, size)) return false;
    // A set bit outside the three known flags would bring data of unknown length, so it is
    // refused.
    if (size < 6 || size > body.size() || body[4] != 1 || (body[5] & 0x8F) != 0) return false;
    std::size_t at = 6;
    constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 3> fields{
        {{0x40, 0}, {0x20, 5}, {0x10, 1}}};
    for (const auto& [flag, length] : fields) {
        if ((body[5] & flag) == 0) continue;
        // Flags 0x60 walk like this: the update flag's length byte 0 at 6, the CRC's length byte 5
        // at 7, its data from 8 to 12, and at ends at 13, which size must equal. The tests run
        // left to right, so at is known to be below size before it is read or subtracted.
        if (at >= size || body[at] != length || size - at - 1 < length) return false;
        at += 1 + length;
    }
    if (at != size) return false;
    parsed.extended_crc = (body[5] & 0x20) != 0;
    parsed.extended_end = static_cast<std::size_t>(size);
    return true;
}

std::uint32_t stored_crc(const Id3v2Tag& parsed) {
    // Only for a tag whose extended header parsed and set extended_crc; the fixed positions here
    // rest on those checks.
    if (parsed.major == 3) return get_be(parsed.body, 10, 4);
    std::uint64_t crc = 0;
    const std::size_t at = (parsed.body[5] & 0x40) != 0 ? 8 : 7;  // behind the update flag's byte
    get_syncsafe(parsed.body, at, 5, crc);
    return static_cast<std::uint32_t>(crc);
}

// One frame of id holding text (ISO-8859-1), as stored in a tag like parsed.
Bytes text_frame(const Id3v2Tag& parsed, const std::string& id, std::uint8_t status,
                 const std::string& text) {
    Bytes content{0};  // encoding: ISO-8859-1
    content.insert(content.end(), text.begin(), text.end());
    Bytes frame(id.begin(), id.end());
    if (parsed.major == 2) {
        put_be(frame, static_cast<std::uint32_t>(content.size()), 3);
    } else {
        // Follows the way the tag's own sizes were read, because parse_frames takes one kind of
        // size for the whole tag and a mix would break its walk. The size counts the content
        // without the 10-byte header.
        if (parsed.major == 4 && !parsed.plain_sizes)
            put_syncsafe(frame, content.size(), 4);
        else
            put_be(frame, static_cast<std::uint32_t>(content.size()), 4);
        frame.push_back(status);
        // The texts given here are digits and a slash, with no 0xFF in them, so the content needs
        // no added bytes to agree with the flag.
        const bool unsync = parsed.major == 4 && (parsed.flags & flag_unsync) != 0;
        frame.push_back(unsync ? format_unsync_24 : 0);
    }
    frame.insert(frame.end(), content.begin(), content.end());
    return frame;
}

std::string change_set(const std::string& id, const std::string& value) {
    char line[64];
    // snprintf stops at 63 characters and ends the line with a zero, so an overlong text is cut
    // and does not overrun the buffer.
    std::snprintf(line, sizeof line, tag_change_set, id.c_str(), value.c_str());
    return line;
}

std::string change_dropped(const std::string& id) {
    char line[64];
    std::snprintf(line, sizeof line, tag_change_dropped, id.c_str());
    return line;
}

void note(std::vector<std::string>& changes, std::string change) {
    // A tag with two frames of the same id then reports the change once.
    if (std::find(changes.begin(), changes.end(), change) == changes.end())
        changes.push_back(std::move(change));
}

// The new tag's body, resynchronised (what the CRC of 2.3 covers) and
// stored, piece by piece.
struct NewBody {
    Bytes plain;   // the frames as they read, for the 2.3 CRC
    Bytes stored;  // behind the extended header, as the output holds it
};

void keep(const Id3v2Tag& parsed, std::span<const std::uint8_t> stored_body, std::size_t begin,
          std::size_t end, NewBody& out) {
    out.plain.insert(out.plain.end(), parsed.body.begin() + static_cast<std::ptrdiff_t>(begin),
                     parsed.body.begin() + static_cast<std::ptrdiff_t>(end));
    // A 0x00 taken out behind the range's last byte is counted at end, and so is copied with this
    // range and not with the next. Adjoining ranges therefore neither lose nor repeat a stored
    // byte.
    const std::size_t from = stored_at(parsed, begin);
    const std::size_t to = end == parsed.body.size() ? stored_body.size() : stored_at(parsed, end);
    out.stored.insert(out.stored.end(), stored_body.begin() + static_cast<std::ptrdiff_t>(from),
                      stored_body.begin() + static_cast<std::ptrdiff_t>(to));
}

void put_new(const Id3v2Tag& parsed, const Bytes& frame, NewBody& out) {
    out.plain.insert(out.plain.end(), frame.begin(), frame.end());
    // Only 2.2 and 2.3 tags set whole_unsync. plain gets the frame without added zeros either way,
    // since the CRC of 2.3 is taken over the resynchronised frames.
    if (parsed.whole_unsync)
        put_unsynchronised(out.stored, frame);
    else
        out.stored.insert(out.stored.end(), frame.begin(), frame.end());
}

// The extended header with its CRC for the new body.
Bytes extended_header(const Id3v2Tag& parsed, const NewBody& frames) {
    // Starts from the header as parsed, so flags, restrictions and the padding size stay as they
    // were and only the CRC bytes are replaced. frames must be complete by now, as the CRC covers
    // all of it.
    Bytes header(parsed.body.begin(),
                 parsed.body.begin() + static_cast<std::ptrdiff_t>(parsed.extended_end));
    if (!parsed.extended_crc) return header;
    if (parsed.major == 3) {
        const std::uint32_t crc = crc32(frames.plain);
        for (std::size_t i = 0; i < 4; ++i)
            header[10 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    } else {
        const std::size_t at = (header[5] & 0x40) != 0 ? 8 : 7;
        const std::uint32_t crc = crc32(frames.stored);
        // Five syncsafe bytes take 4 + 7 + 7 + 7 + 7 bits, highest first, so a CRC of 0xFFFFFFFF
        // is written as 0F 7F 7F 7F 7F.
        for (std::size_t i = 0; i < 5; ++i)
            header[at + i] = static_cast<std::uint8_t>((std::uint64_t{crc} >> (28 - 7 * i)) & 0x7F);
    }
    return header;
}

std::string id_for(const Id3v2Tag& parsed, const char* id22, const char* id) {
    return parsed.major == 2 ? id22 : id;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    // The inversion here undoes the one at the return, so passing the result for one block as crc
    // for the next gives the CRC of both together. Starting from 0 sets the register to all ones.
    crc = ~crc;
    for (const std::uint8_t b : bytes) crc = crc32_table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool parse_id3v2(std::span<const std::uint8_t> tag, Id3v2Tag& parsed) {
    // parsed is reset before the first check, so after a false return it holds at most part of
    // this tag and nothing of an earlier one.
    parsed = Id3v2Tag{};
    const std::uint32_t length = id3v2_tag_length(tag);
    // The span must be exactly one whole tag: a cut one, or one with bytes behind it, is refused.
    if (length == 0 || length != tag.size()) return false;
    parsed.major = tag[3];
    parsed.revision = tag[4];
    parsed.flags = tag[5];
    if (parsed.major < 2 || parsed.major > 4 || parsed.revision == 0xFF) return false;
    // An undefined flag may change how the body reads, so the tag is refused. This also limits the
    // footer to 2.4 and keeps 2.2 tags away from the extended header branch.
    if ((parsed.flags & ~defined_flags(parsed.major)) != 0) return false;
    parsed.footer = (parsed.flags & flag_footer) != 0;
    parsed.whole_unsync = parsed.major != 4 && (parsed.flags & flag_unsync) != 0;
    const std::span<const std::uint8_t> stored =
        tag.subspan(id3v2_header_size, tag.size() - id3v2_header_size - (parsed.footer ? footer_size : 0));
    if (parsed.whole_unsync)
        resynchronise(stored, parsed);
    else
        parsed.body.assign(stored.begin(), stored.end());

    if ((parsed.flags & flag_extended) != 0) {
        if (!(parsed.major == 3 ? parse_extended_23(parsed) : parse_extended_24(parsed)))
            return false;
    }
    // Some writers store plain big-endian sizes in 2.4 tags, so a failed syncsafe walk is tried
    // again that way. 00 00 01 00 is 128 as syncsafe and 256 as plain, and the wrong reading
    // usually lands where no frame id stands. plain_sizes remembers the outcome for text_frame.
    if (!parse_frames(parsed, parsed.extended_end, parsed.major == 4)) {
        if (parsed.major != 4 || !parse_frames(parsed, parsed.extended_end, false)) return false;
        parsed.plain_sizes = true;
    }
    // Comes last because the 2.3 CRC stops at padding_begin, which parse_frames sets.
    if (parsed.extended_crc && frames_crc(parsed) != stored_crc(parsed)) return false;
    return true;
}

TagOutput rewrite_id3v2(const TagPlace& place, std::span<const std::uint8_t> tag,
                        const TagEdit& edit) {
    TagOutput out;
    out.place = place;
    out.major = place.major;
    out.minor = place.minor;
    // The input's bytes are put in place first, so each early return below hands the tag back
    // unchanged.
    out.bytes.assign(tag.begin(), tag.end());
    Id3v2Tag parsed;
    if (place.truncated || !parse_id3v2(tag, parsed)) {
        out.action = TagAction::not_understood;
        return out;
    }
    const std::string tlen = id_for(parsed, "TLE", "TLEN");
    const std::string trck = id_for(parsed, "TRK", "TRCK");
    const std::string length_text = edit.length_ms ? std::to_string(*edit.length_ms) : "";
    const std::string track_text =
        edit.track ? std::to_string(edit.track->n) + "/" + std::to_string(edit.track->total) : "";

    const std::size_t footer = parsed.footer ? footer_size : 0;
    // The same bytes that parse_id3v2 read the body from, so positions from stored_at index
    // straight into this span.
    const std::span<const std::uint8_t> stored_body =
        tag.subspan(id3v2_header_size, tag.size() - id3v2_header_size - footer);
    NewBody body;
    bool has_track = false;
    for (const Id3v2Frame& frame : parsed.frames) {
        // SEEK gives the distance to a further tag and ASPI a table of seek points into the audio;
        // neither holds once the audio is cut.
        if (frame.id == "SEEK" || frame.id == "ASPI") {
            note(out.changes, change_dropped(frame.id));
        } else if (frame.id == tlen && edit.length_ms) {
            // The new frame stands where the old one stood and keeps its status flags. A length is
            // only replaced, never added: a tag without this frame gets none, unlike the track
            // number below.
            put_new(parsed, text_frame(parsed, tlen, frame.status, length_text), body);
            note(out.changes, change_set(tlen, length_text));
        } else if (frame.id == trck && edit.track) {
            put_new(parsed, text_frame(parsed, trck, frame.status, track_text), body);
            note(out.changes, change_set(trck, track_text));
            has_track = true;
        } else {
            keep(parsed, stored_body, frame.begin, frame.end, body);
        }
    }
    // Goes behind the last frame and in front of the padding, since a frame behind the padding
    // would not be found.
    if (edit.track && !has_track) {
        put_new(parsed, text_frame(parsed, trck, 0, track_text), body);
        note(out.changes, change_set(trck, track_text));
    }
    if (out.changes.empty()) return out;  // the input's bytes, as they are

    NewBody padding;
    keep(parsed, stored_body, parsed.padding_begin, parsed.body.size(), padding);
    // Only the stored padding is joined on, not padding.plain: the 2.3 CRC leaves padding out and
    // is taken from body.plain, while the 2.4 CRC covers it and is taken from body.stored. This
    // must come before extended_header, which reads both.
    body.stored.insert(body.stored.end(), padding.stored.begin(), padding.stored.end());
    const Bytes extended = extended_header(parsed, body);
    Bytes stored_extended;
    if (parsed.whole_unsync)
        put_unsynchronised(stored_extended, extended);
    else
        stored_extended = extended;
    // an unchanged extended header keeps its stored bytes
    if (!parsed.extended_crc)
        stored_extended.assign(stored_body.begin(),
                               stored_body.begin() + static_cast<std::ptrdiff_t>(
                                                         stored_at(parsed, parsed.extended_end)));

    const std::uint64_t size = stored_extended.size() + body.stored.size();
    // The size field has four syncsafe bytes, 28 bits, and counts neither the header nor the
    // footer. out.bytes still holds the input here, so the noted changes are cleared to match it.
    if (size >= (std::uint64_t{1} << 28)) {  // no longer fits the header's size
        out.changes.clear();
        out.action = TagAction::not_understood;
        return out;
    }
    Bytes& bytes = out.bytes;
    // Id, version, revision and flags stay as they were, which fits because the body is written
    // back in the same form; only the size behind them is new.
    bytes.assign(tag.begin(), tag.begin() + 6);
    put_syncsafe(bytes, size, 4);
    bytes.insert(bytes.end(), stored_extended.begin(), stored_extended.end());
    bytes.insert(bytes.end(), body.stored.begin(), body.stored.end());
    if (parsed.footer) {
        bytes.insert(bytes.end(), {'3', 'D', 'I'});
        bytes.insert(bytes.end(), bytes.begin() + 3, bytes.begin() + 10);
    }
    out.action = TagAction::copied_with;
    return out;
}

}  // namespace velmo
