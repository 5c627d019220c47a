// Test tool: writes the gapless cut of a Layer III stream's audio frames by
// hand, from velmo's own pieces (the reservoir arithmetic and made frames of
// stream/gapless_cut.h, the header frame functions), so that prove.py can
// decode it and compare it with the input's decode.
//
//   velmo_gapless_cut IN OUT FIRST COUNT [DROP_START DROP_END [OVERLAP [PHASE]]]
//
// cuts the COUNT audio frames from audio frame FIRST (the header frame, if
// any, is not an audio frame), less DROP_START samples at the start of the
// first and DROP_END at the end of the last; OVERLAP replaces the count of
// overlap frames (to show what too few do; -1: the usual count), PHASE the synthesis phase in
// slots that the lead frames keep (4; 16 for mpg123's generic synthesis). Prints one line of
// key=value pairs: the input's played raw samples (in_begin, in_end), what
// the cut plays of them (play_begin, play_end), the made and overlap frames,
// the reservoir bytes, and the LAME tag's delay and padding.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "output/header_frame.h"
#include "stream/gapless_cut.h"
#include "stream/layer3_side_info.h"

namespace {

using namespace velmo;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t lame_trim_at = 21;
constexpr std::size_t lame_crc_at = 34;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "velmo_gapless_cut: %s\n", why.c_str());
    std::exit(2);
}

Bytes read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::string("cannot read ") + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::size_t id3v2_size(const Bytes& file) {
    if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3') return 0;
    const std::size_t body = std::size_t{file[6]} << 21 | std::size_t{file[7]} << 14 |
                             std::size_t{file[8]} << 7 | file[9];
    return 10 + body + ((file[5] & 0x10) != 0 ? 10 : 0);
}

struct Stream {
    std::vector<FrameSpan> frames;  // audio frames only
    std::optional<std::size_t> header_frame;  // its offset
    HeaderFrameTag tag;
    Layer3Frame kind;
};

Stream walk(const Bytes& file) {
    Stream stream;
    std::size_t at = id3v2_size(file);
    while (at + 4 <= file.size()) {
        const std::span<const std::uint8_t> rest(file.data() + at, file.size() - at);
        const std::optional<Layer3Frame> frame = read_layer3_frame(rest);
        if (!frame) break;  // a tag at the end
        FrameSpan span;
        if (!frame_span(rest, at, span) || at + frame->length > file.size()) break;
        if (stream.frames.empty() && !stream.header_frame) {
            stream.kind = *frame;
            const HeaderFrameTag tag = find_header_frame_tag(rest.first(frame->length));
            if (tag.kind == HeaderFrameKind::xing || tag.kind == HeaderFrameKind::info) {
                stream.header_frame = at;
                stream.tag = tag;
                at += frame->length;
                continue;
            }
        }
        stream.frames.push_back(span);
        at += frame->length;
    }
    if (stream.frames.empty()) fail("no Layer III frames");
    return stream;
}

// The Info frame of a stream without one: the lowest bitrate of the kind
// that holds an Info tag with every field and a LAME tag.
Bytes new_header_frame(const Bytes& file, const Stream& stream) {
    const std::span<const std::uint8_t> first(file.data() + stream.frames[0].offset, 4);
    for (std::uint8_t index = 1; index < 15; ++index) {
        Bytes frame(first.begin(), first.end());
        frame[1] |= 1;
        frame[2] = static_cast<std::uint8_t>(index << 4 | (frame[2] & 0x0D));
        frame[3] &= 0xCF;
        const std::optional<Layer3Frame> kind = read_layer3_frame(frame);
        const std::size_t main = layer3_main_data_offset(*kind);
        if (main + 8 + 4 + 4 + 100 + 4 + 36 > kind->length) continue;
        frame.resize(kind->length, 0);
        const std::string text = "Info";
        std::copy(text.begin(), text.end(), frame.begin() + static_cast<std::ptrdiff_t>(main));
        frame[main + 7] = 0x0F;  // frames, bytes, toc, quality
        const std::string lame = "LAME3.100";
        std::copy(lame.begin(), lame.end(),
                  frame.begin() + static_cast<std::ptrdiff_t>(main + 8 + 4 + 4 + 100 + 4));
        return frame;
    }
    fail("no bitrate holds an Info frame");
}

std::uint32_t be(const Bytes& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) fail("usage: IN OUT FIRST COUNT [DROP_START DROP_END [OVERLAP [PHASE]]]");
    const Bytes file = read_all(argv[1]);
    const std::uint64_t first = std::stoull(argv[3]);
    const std::uint64_t count = std::stoull(argv[4]);
    const std::uint64_t drop_start = argc > 5 ? std::stoull(argv[5]) : 0;
    const std::uint64_t drop_end = argc > 6 ? std::stoull(argv[6]) : 0;
    const Stream stream = walk(file);
    const std::uint64_t frames = stream.frames.size();
    if (count == 0 || first + count > frames) fail("range outside the stream");
    const std::uint32_t s = stream.kind.samples;

    // what the input plays: its LAME tag's trim, or every raw sample
    Bytes header_frame;
    SampleSpan input{0, frames * s};
    if (stream.header_frame && stream.tag.lame != 0) {
        header_frame.assign(file.begin() + static_cast<std::ptrdiff_t>(*stream.header_frame),
                            file.begin() + static_cast<std::ptrdiff_t>(stream.frames[0].offset));
        const std::uint32_t trim = be(header_frame, stream.tag.lame + lame_trim_at, 3);
        input = played_samples(frames, s, trim >> 12, trim & 0xFFF);
    } else {
        header_frame = new_header_frame(file, stream);
    }

    const std::uint32_t overlap = argc > 7 && std::stol(argv[7]) >= 0 ? static_cast<std::uint32_t>(std::stoul(argv[7]))
                                           : overlap_frames(stream.kind, first);
    const std::uint64_t copied = first - overlap;
    const std::span<const FrameSpan> all(stream.frames);
    const std::uint32_t reach = reservoir_reach(all.subspan(copied, std::min<std::uint64_t>(frames - copied, 8)));
    Bytes reservoir;
    for (const ByteSpan& range : reservoir_ranges(all.first(copied), reach))
        reservoir.insert(reservoir.end(), file.begin() + static_cast<std::ptrdiff_t>(range.offset),
                         file.begin() + static_cast<std::ptrdiff_t>(range.offset + range.length));
    if (reservoir.size() < reach) reservoir.insert(reservoir.begin(), reach - reservoir.size(), 0);

    SampleSpan play{std::max(first * s + drop_start, input.begin),
                    std::min((first + count) * s - drop_end, input.end)};
    if (play.end < play.begin) play.end = play.begin;
    const std::span<const std::uint8_t> first_header(file.data() + stream.frames[first].offset, 4);
    const std::uint32_t least =
        static_cast<std::uint32_t>(make_reservoir_frames(first_header, reservoir).size()) + overlap;
    const std::uint32_t phase = argc > 8 ? static_cast<std::uint32_t>(std::stoul(argv[8]))
                                         : synthesis_phase_slots;
    const std::uint32_t lead =
        lead_frames(stream.kind, first, count, least, play.begin - first * s, phase);
    const std::vector<Bytes> made = make_reservoir_frames(first_header, reservoir, lead - least);
    const LameTrim trim = cut_trim(first, count, s, lead, play);

    // the header frame describes what follows it
    Bytes body;
    for (const Bytes& frame : made) body.insert(body.end(), frame.begin(), frame.end());
    const std::uint64_t from = stream.frames[copied].offset;
    const FrameSpan& last = stream.frames[first + count - 1];
    body.insert(body.end(), file.begin() + static_cast<std::ptrdiff_t>(from),
                file.begin() + static_cast<std::ptrdiff_t>(last.offset + last.length));
    const HeaderFrameTag tag = find_header_frame_tag(header_frame);
    CutDescription cut;
    cut.frames = static_cast<std::uint32_t>(made.size() + overlap + count);
    cut.bytes = static_cast<std::uint32_t>(header_frame.size() + body.size());
    for (std::size_t i = 0; i < toc_entries; ++i) {
        // frame by count: exact for CBR, near enough for this test's seeking-free decode
        const std::size_t at = i * cut.frames / toc_entries;
        std::size_t position = header_frame.size();
        for (std::size_t j = 0, p = 0; j < at; ++j) {
            const std::optional<Layer3Frame> f = read_layer3_frame(std::span(body).subspan(p));
            p += f->length;
            position = header_frame.size() + p;
        }
        cut.toc[i] = toc_entry(static_cast<std::uint32_t>(position), cut.bytes);
    }
    cut.music_crc = crc16(body);
    rewrite_header_frame(header_frame, tag, cut);
    const auto trim_bytes = lame_trim_bytes(trim);
    std::copy(trim_bytes.begin(), trim_bytes.end(),
              header_frame.begin() + static_cast<std::ptrdiff_t>(tag.lame + lame_trim_at));
    const std::uint16_t tag_crc = crc16(std::span(header_frame).first(tag.lame + lame_crc_at));
    header_frame[tag.lame + lame_crc_at] = static_cast<std::uint8_t>(tag_crc >> 8);
    header_frame[tag.lame + lame_crc_at + 1] = static_cast<std::uint8_t>(tag_crc);

    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(header_frame.data()),
              static_cast<std::streamsize>(header_frame.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    if (!out) fail(std::string("cannot write ") + argv[2]);
    // the block types of the range's first frame, granule by granule, channel by channel
    std::string blocks;
    const std::optional<Layer3SideInfo> info = read_layer3_side_info(
        std::span(file).subspan(static_cast<std::size_t>(stream.frames[first].offset)));
    for (std::size_t gr = 0; gr < static_cast<std::size_t>(stream.kind.granules); ++gr)
        for (std::size_t ch = 0; ch < static_cast<std::size_t>(stream.kind.channels); ++ch)
            blocks += std::to_string(info->granule[gr][ch].block_type);
    std::printf("blocks=%s in_begin=%llu in_end=%llu play_begin=%llu play_end=%llu made=%zu overlap=%u "
                "reach=%u delay=%u padding=%u fits=%d frames=%llu samples=%u channels=%d\n", blocks.c_str(),
                static_cast<unsigned long long>(input.begin), static_cast<unsigned long long>(input.end),
                static_cast<unsigned long long>(play.begin), static_cast<unsigned long long>(play.end),
                made.size(), overlap, reach, trim.delay, trim.padding,
                trim.delay <= lame_trim_max && trim.padding <= lame_trim_max ? 1 : 0,
                static_cast<unsigned long long>(frames), s, stream.kind.channels);
    return 0;
}
