// libFuzzer target: the tags' recogniser and rewriter, over arbitrary
// inputs. The first settings_size bytes give the output the tags are
// rewritten for; the rest is the input.
//
// Besides the sanitizers, the target checks what every walk and rewrite must
// give: reads inside the input only; the front tags covering the input from
// byte 0 to the audio and the back tags from the audio to the end, one
// behind the other; every tag not rewritten as it was; a rewritten ID3v2 tag
// that parses again; the rewrite of a rewritten tag changing nothing more.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "stream/id3v2_frames.h"
#include "stream/tags.h"

namespace velmo {
namespace {

// byte 0      bit 0: a length, bit 1: a track number, bit 2: the rest is
//             one ID3v2 tag for the rewriter, not an input for the walk
// bytes 1-4   length in milliseconds, little endian
// bytes 5-6   n; bytes 7-8 N
constexpr std::size_t settings_size = 9;

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "tags_fuzzer: %s\n", what);
    std::abort();
}

std::uint32_t little_endian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

TagEdit read_settings(std::span<const std::uint8_t> s) {
    TagEdit edit;
    if ((s[0] & 1) != 0) edit.length_ms = little_endian(s.subspan(1, 4));
    if ((s[0] & 2) != 0)
        edit.track = TrackNumber{little_endian(s.subspan(5, 2)), little_endian(s.subspan(7, 2))};
    return edit;
}

void check_rewrite(const TagPlace& place, std::span<const std::uint8_t> tag, const TagEdit& edit) {
    const TagOutput out = rewrite_tag(place, tag, edit);
    if (out.action != TagAction::copied_with) {
        require(std::equal(out.bytes.begin(), out.bytes.end(), tag.begin(), tag.end()),
                "a tag not rewritten changed");
        require(out.changes.empty(), "changes listed for a tag not rewritten");
        return;
    }
    require(!out.changes.empty(), "a rewrite without a change listed");
    TagPlace again_place = place;
    again_place.length = out.bytes.size();
    if (place.kind == TagKind::id3v2) {
        Id3v2Tag parsed;
        require(parse_id3v2(out.bytes, parsed), "a rewritten ID3v2 tag does not parse");
    }
    const TagOutput again = rewrite_tag(again_place, out.bytes, edit);
    require(again.bytes == out.bytes, "a second rewrite changed the tag");
    require(!describe_tag(out).empty(), "no line for a tag");
}

void check_layout(std::span<const std::uint8_t> input, const TagEdit& edit) {
    const ReadAt read = [input](std::uint64_t offset, std::span<std::uint8_t> into) {
        require(offset <= input.size() && into.size() <= input.size() - offset,
                "a read outside the input");
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return true;
    };
    const TagLayout layout = find_tags(input.size(), read);
    require(layout.audio_begin <= layout.audio_end && layout.audio_end <= input.size(),
            "the audio lies outside the input");
    std::uint64_t at = 0;
    for (const TagPlace& tag : layout.front()) {
        require(tag.offset == at && tag.length >= 10, "front tags leave a gap");
        at += tag.length;
    }
    require(at == layout.audio_begin, "front tags end elsewhere than the audio");
    at = layout.audio_end;
    for (const TagPlace& tag : layout.back()) {
        require(tag.offset == at && tag.length >= 10, "back tags leave a gap");
        at += tag.length;
    }
    require(at == input.size(), "back tags end elsewhere than the input");
    for (const TagPlace& tag : layout.tags)
        check_rewrite(tag, input.subspan(tag.offset, tag.length), edit);
}

}  // namespace
}  // namespace velmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmo;
    std::array<std::uint8_t, settings_size> settings{};  // missing bytes read as 0
    const std::size_t taken = std::min(size, settings_size);
    std::copy_n(data, taken, settings.begin());
    const TagEdit edit = read_settings(settings);
    const std::span<const std::uint8_t> input(data + taken, size - taken);
    if ((settings[0] & 4) != 0) {
        const TagPlace place{TagKind::id3v2, input.size() > 3 ? input[3] : std::uint8_t{0}, 0,
                             false, false, 0, input.size()};
        check_rewrite(place, input, edit);
    } else {
        check_layout(input, edit);
    }
    return 0;
}
