// libFuzzer target: the frame scan on several threads against the scan on
// one, over arbitrary bytes. The first settings_size bytes of an input choose
// the range rules, a split, the plan (threads, hand-over, chunk size, marks) and a stretch
// of the input whose reads fail; the rest is the stream. Both scans must
// print the same lines and end in the same state, with the same verdict on
// reading.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/run.h"
#include "cli/scan_lines.h"
#include "scan/parallel_scan.h"
#include "scan/pieces.h"
#include "scan/scan.h"
#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/id3v2_tag.h"

namespace velmo {
namespace {

// byte 0      start rule: 0 none, 1 frame, 2 time (modulo 3)
// byte 1      end rule: 0 none, 1 end frame, 2 end time, 3 length in frames,
//             4 length in seconds, 5 malformed (modulo 6)
// byte 2      bit 0: -f (the scan runs to the end); bits 1-7 a split: none,
//             pieces of n frames or of n times 7 ms (modulo 3; n the value
//             divided by 3, plus 1)
// byte 3      threads: 2 to 5 (bits 0-1, plus 2); bits 2-7 times 16, the
//             marks' spacing (0: none)
// bytes 4-5   bytes the one thread scans first, little endian, plus 1
// bytes 6-7   chunk size, plus 1
// bytes 8-9   start value: a frame number, or milliseconds
// bytes 10-11 end value
// bytes 12-13 where the failing stretch begins (0xFFFF: none), and byte 14
//             its length, plus 1
constexpr std::size_t settings_size = 15;

std::uint32_t two_bytes(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8;
}

struct Settings {
    CutOptions options;
    ScanPlan plan;
    std::uint64_t fail_from = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t fail_to = std::numeric_limits<std::uint64_t>::max();
};

Settings read_settings(std::span<const std::uint8_t> s) {
    Settings settings;
    CutOptions& o = settings.options;
    const std::uint32_t start = two_bytes(s, 8);
    const std::uint32_t end = two_bytes(s, 10);
    switch (s[0] % 3) {
        case 1:
            o.start_rule = StartRule::at_frame;
            o.start_frame_number = start;
            break;
        case 2:
            o.start_rule = StartRule::at_time;
            o.start_seconds = start / 1000.0;
            break;
        default:
            break;
    }
    o.end_given = true;
    switch (s[1] % 6) {
        case 1:
            o.end_rule = EndRule::end_frame;
            o.end_frame_number = end;
            break;
        case 2:
            o.end_rule = EndRule::end_time;
            o.end_seconds = end / 1000.0;
            break;
        case 3:
            o.end_rule = EndRule::length_frames;
            o.length_in_frames = end;
            break;
        case 4:
            o.end_rule = EndRule::length_seconds;
            o.length_in_seconds = end / 1000.0;
            break;
        case 5:
            o.end_rule = EndRule::malformed;
            break;
        default:
            o.end_given = false;
            break;
    }
    o.stop_early = (s[2] & 1) == 0;
    const std::uint32_t split = s[2] >> 1u;
    if (split % 3 == 1) o.piece_frames = 1 + split / 3;
    if (split % 3 == 2) o.piece_seconds = (1 + split / 3) * 0.007;
    settings.plan =
        ScanPlan{2 + s[3] % 4u, 1 + two_bytes(s, 4), 1 + two_bytes(s, 6), (s[3] >> 2u) * 16u};
    if (two_bytes(s, 12) != 0xFFFF) {
        settings.fail_from = two_bytes(s, 12);
        settings.fail_to = settings.fail_from + 1 + s[14];
    }
    return settings;
}

struct Memory {
    std::span<const std::uint8_t> bytes;
    std::uint64_t fail_from;
    std::uint64_t fail_to;
};

// Reads that reach into the failing stretch deliver what lies before it;
// the next fails.
long read_memory(const void* context, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    const auto& memory = *static_cast<const Memory*>(context);
    const std::uint64_t size = memory.bytes.size();
    if (offset >= size) return 0;
    std::uint64_t end = std::min<std::uint64_t>(offset + n, size);
    if (offset < memory.fail_to && end > memory.fail_from) {
        if (offset >= memory.fail_from) return -1;
        end = memory.fail_from;
    }
    std::memcpy(to, memory.bytes.data() + offset, end - offset);
    return static_cast<long>(end - offset);
}

struct ScanRun {
    std::string printed;
    bool found = false;
    bool failed = false;
    ScanState state{};
    CutOptions options;
    PieceLog pieces{};
};

// Standard output goes to a file in memory; what a scan prints is read back.
std::string printed_since(std::FILE* out, off_t from) {
    std::fflush(out);
    const off_t to = lseek(fileno(out), 0, SEEK_CUR);
    std::string text(static_cast<std::size_t>(std::max<off_t>(to - from, 0)), '\0');
    if (!text.empty() && pread(fileno(out), text.data(), text.size(), from) < 0) std::abort();
    return text;
}

ScanRun scan(const InputSource& source, std::span<const std::uint8_t> stream,
             const CutOptions& options, const ScanPlan& plan) {
    ScanRun run;
    run.options = options;
    SourceCursor cursor{&source, 0};
    BitReader reader{};
    bit_reader_attach_source(reader, ReaderSource{request_from_source, &cursor}, input_buffer_size,
                             0);
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    scan_state_reset(run.state);
    std::fflush(stdout);
    const off_t from = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const std::uint32_t tag =
        id3v2_tag_length(stream.first(std::min<std::size_t>(stream.size(), id3v2_header_size)));
    run.found = find_first_sync(reader, tag, run.state);
    run.pieces = piece_log_begin(options);
    PieceLog* pieces = splits_into_pieces(options) ? &run.pieces : nullptr;
    if (run.found) {
        run.failed = scan_frames_planned(reader, run.options, run.state, scratch, nullptr, plan,
                                         source, pieces);
    }
    run.failed = run.failed || bit_reader_failed(reader);
    run.printed = printed_since(stdout, from);
    bit_reader_close(reader);
    return run;
}

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "parallel_scan_fuzzer: %s\n", what);
    std::abort();
}

void compare(const ScanRun& a, const ScanRun& b) {
    require(a.printed == b.printed, "the threads printed other lines");
    require(a.found == b.found, "the threads found another first frame");
    require(a.failed == b.failed, "the threads read with another verdict");
    const ScanState& s = a.state;
    const ScanState& t = b.state;
    require(s.frame_count == t.frame_count && s.joint_frame_count == t.joint_frame_count &&
                s.samples_per_frame == t.samples_per_frame &&
                s.bytes_between_frames == t.bytes_between_frames,
            "the threads counted other frames");
    require(s.current_position == t.current_position && s.last_position == t.last_position,
            "the threads ended on another frame");
    require(s.start_position == t.start_position && s.end_position == t.end_position &&
                a.state.range == b.state.range,
            "the threads found another range");
    require(s.first_bitrate_index == t.first_bitrate_index && s.first_format == t.first_format &&
                s.bitrates_differ == t.bitrates_differ && s.formats_differ == t.formats_differ,
            "the threads saw other bitrates or formats");
    const auto& u = a.pieces.later_starts;
    const auto& v = b.pieces.later_starts;
    require(u.size() == v.size(), "the threads found another number of pieces");
    for (std::size_t k = 0; k < u.size(); ++k) {
        require(u[k].frame_number == v[k].frame_number && u[k].offset == v[k].offset &&
                    u[k].seconds == v[k].seconds,
                "the threads found another piece start");
    }
}

}  // namespace
}  // namespace velmo

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // the scans' lines go to a file in memory, where they are compared
    const int out = memfd_create("parallel_scan_fuzzer", 0);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmo;
    std::array<std::uint8_t, settings_size> settings_bytes{};  // missing bytes read as 0
    const std::size_t taken = std::min(size, settings_size);
    std::copy_n(data, taken, settings_bytes.begin());
    const Settings settings = read_settings(settings_bytes);
    const std::span<const std::uint8_t> stream(data + taken, size - taken);
    const Memory memory{stream, settings.fail_from, settings.fail_to};
    const InputSource source{read_memory, &memory, stream.size()};

    const ScanRun one = scan(source, stream, settings.options, ScanPlan{1, 1, 1});
    const ScanRun many = scan(source, stream, settings.options, settings.plan);
    compare(one, many);
    // the printed lines are not kept from one input to the next
    std::fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) std::abort();
    return 0;
}
