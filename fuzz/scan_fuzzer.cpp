// libFuzzer target: the frame scan and the range settling of a run, over
// bytes in memory. The first settings_size bytes of an input choose the
// range rules and the reader's buffer size; the rest is the stream.
//
// Besides the sanitizers, the target checks what every scan must give:
// positions inside the input, counters that agree with each other, and the
// same result whatever the reader's buffer size, and whether the reader
// makes its own requests (fmemopen, which has no descriptor) or a thread
// reads ahead over a descriptor (a memory file, as a real input is read).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "cli/command_line.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/scan_lines.h"
#include "scan/scan.h"
#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/id3v2_tag.h"
#include "stream/read_ahead.h"

namespace velmo {
namespace {

// byte 0      start rule: 0 none, 1 frame, 2 time (modulo 3)
// byte 1      end rule: 0 none, 1 end frame, 2 end time, 3 length in frames,
//             4 length in seconds, 5 malformed (modulo 6)
// byte 2      bit 0: -f (the scan runs to the end); bit 1: -n
// byte 3      reader buffer size: 0 the program's 32768, else 1 to 255
// bytes 4-7   start value, little endian
// bytes 8-11  end value
// A frame number is the value, at most 2147483647 as on the command line; a
// time is the value as a signed number of milliseconds, with the two
// extremes standing for minus and plus infinity.
constexpr std::size_t settings_size = 12;
constexpr std::uint32_t max_frame_number = 2147483647;

struct Settings {
    CutOptions options;
    std::int32_t buffer_size = input_buffer_size;
};

std::uint32_t little_endian(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::uint32_t frame_number_of(std::uint32_t value) {
    return value > max_frame_number ? max_frame_number : value;
}

double seconds_of(std::uint32_t value) {
    const auto millis = static_cast<std::int32_t>(value);
    if (millis == std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<double>::infinity();
    }
    if (millis == std::numeric_limits<std::int32_t>::min()) {
        return -std::numeric_limits<double>::infinity();
    }
    return millis / 1000.0;
}

// settings holds settings_size bytes.
Settings read_settings(std::span<const std::uint8_t> settings) {
    Settings s;
    CutOptions& o = s.options;
    const std::uint32_t start = little_endian(settings.subspan(4, 4));
    const std::uint32_t end = little_endian(settings.subspan(8, 4));
    switch (settings[0] % 3) {
        case 1:
            o.start_rule = StartRule::at_frame;
            o.start_frame_number = frame_number_of(start);
            break;
        case 2:
            o.start_rule = StartRule::at_time;
            o.start_seconds = seconds_of(start);
            break;
        default:
            break;
    }
    // every end or length option sets end_given, as the command line does
    o.end_given = true;
    switch (settings[1] % 6) {
        case 1:
            o.end_rule = EndRule::end_frame;
            o.end_frame_number = frame_number_of(end);
            break;
        case 2:
            o.end_rule = EndRule::end_time;
            o.end_seconds = seconds_of(end);
            break;
        case 3:
            o.end_rule = EndRule::length_frames;
            o.length_in_frames = frame_number_of(end);
            break;
        case 4:
            o.end_rule = EndRule::length_seconds;
            o.length_in_seconds = seconds_of(end);
            break;
        case 5:
            o.end_rule = EndRule::malformed;
            break;
        default:
            o.end_given = false;
            break;
    }
    o.stop_early = (settings[2] & 1) == 0;
    o.no_entire_copy = (settings[2] & 2) != 0;
    if (settings[3] != 0) s.buffer_size = settings[3];
    return s;
}

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "scan_fuzzer: %s\n", what);
    std::abort();
}

struct ScanRun {
    bool opened = false;
    bool found = false;
    ScanState state{};
    CutOptions options;
    std::uint32_t bytes_consumed = 0;
    std::int32_t end_of_stream = 0;
};

// Where a scan reads its stream from.
enum class Source {
    memory,      // fmemopen: no descriptor, so the reader makes its own requests
    descriptor,  // a memory file with a descriptor, read ahead on a thread as a run does
};

// A stream over the bytes, at its first byte; null when none can be had.
std::FILE* open_stream(std::vector<std::uint8_t>& memory, Source source) {
    if (source == Source::memory) {
        memory.reserve(1);  // fmemopen wants a valid pointer, also for no bytes
        return fmemopen(memory.data(), memory.size(), "rb");
    }
    const int descriptor = memfd_create("scan_fuzzer", MFD_CLOEXEC);
    if (descriptor < 0) return nullptr;
    std::size_t written = 0;
    while (written < memory.size()) {
        const ssize_t n = write(descriptor, memory.data() + written, memory.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    std::FILE* file = nullptr;
    if (written == memory.size() && lseek(descriptor, 0, SEEK_SET) == 0) {
        file = fdopen(descriptor, "rb");
    }
    if (file == nullptr) close(descriptor);
    return file;
}

// What a run does from the input's first byte to the end of the scan: the
// tag probe, the first sync search and the scan, on a FILE over memory, or
// over a descriptor with the reading ahead started as the program starts it.
ScanRun scan(std::span<const std::uint8_t> stream, const CutOptions& options,
             std::int32_t buffer_size, Source source) {
    ScanRun run;
    run.options = options;
    std::vector<std::uint8_t> memory(stream.begin(), stream.end());
    std::FILE* file = open_stream(memory, source);
    if (file == nullptr) {
        require(source == Source::memory, "no memory file for the descriptor run");
        return run;
    }
    run.opened = true;

    BitReader reader{};
    bit_reader_attach(reader, file, buffer_size);
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    scan_state_reset(run.state);
    std::uint32_t tag_length = 0;
    if (probe_id3v2_tag(reader.file, tag_length)) {
        if (source == Source::descriptor) {
            require(read_ahead_start(reader), "no reading ahead on a descriptor");
        }
        run.found = find_first_sync(reader, tag_length, run.state);
        if (run.found) scan_frames(reader, run.options, run.state, scratch);
        read_ahead_stop(reader);
        require(!bit_reader_failed(reader), "a read of memory failed");
    }
    run.bytes_consumed = reader.bytes_consumed;
    run.end_of_stream = reader.end_of_stream;
    bit_reader_close(reader);
    return run;
}

bool same_run(const ScanRun& a, const ScanRun& b) {
    const ScanState& s = a.state;
    const ScanState& t = b.state;
    return a.opened == b.opened && a.found == b.found && s.frame_count == t.frame_count &&
           s.joint_frame_count == t.joint_frame_count &&
           s.samples_per_frame == t.samples_per_frame &&
           s.bytes_between_frames == t.bytes_between_frames && s.current_position == t.current_position &&
           s.last_position == t.last_position && s.start_position == t.start_position &&
           s.end_position == t.end_position && s.range == t.range &&
           a.bytes_consumed == b.bytes_consumed && a.end_of_stream == b.end_of_stream;
}

// A complete frame lies inside the input: its header's four bytes, then up
// to the next syncword or the end.
bool inside(const FramePosition& p, std::uint32_t size) {
    return std::uint64_t{p.offset} + 4 <= p.next_offset && p.next_offset <= size;
}

void check_run(const ScanRun& run, const CutOptions& given, std::uint32_t size) {
    const ScanState& s = run.state;
    require(run.bytes_consumed <= size, "the reader took more bytes than the input has");
    require(s.joint_frame_count <= s.frame_count, "more joint frames than frames");
    require(run.options.start_frame_number == given.start_frame_number &&
                run.options.end_frame_number == given.end_frame_number &&
                run.options.end_given == given.end_given,
            "the scan changed more of the options than the two rules");
    if (!run.found || s.frame_count == 0) return;
    require(s.last_position.frame_number == s.frame_count - 1, "the last frame is not the last");
    require(inside(s.last_position, size), "the last frame lies outside the input");
    const bool start_found =
        given.start_rule != StartRule::settled && start_settled(run.options, run.state.range);
    if (start_found) {
        require(inside(s.start_position, size), "the start frame lies outside the input");
        require(s.start_position.frame_number < s.frame_count, "the start frame was not scanned");
    }
    if (s.end_position.next_offset != 0) {
        require(inside(s.end_position, size), "the end frame lies outside the input");
        require(s.end_position.frame_number < s.frame_count, "the end frame was not scanned");
    }
}

// The report's range, as far as it can be had without files: only when the
// report would get that far (a frame, and the start found).
void check_range(ScanRun& run, std::uint32_t size) {
    if (!run.found || run.state.frame_count == 0) return;
    if (!start_settled(run.options, run.state.range)) return;
    const ByteRange range = settle_range(run.options, run.state, size);
    require(range.start_byte <= size && range.end_byte <= size, "the range leaves the input");
    if (!run.options.end_given) {
        require(range.end_byte == size, "no end option, yet not to the end");
    }
}

}  // namespace
}  // namespace velmo

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // the scan's lines would drown the fuzzer's own
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmo;
    std::array<std::uint8_t, settings_size> settings_bytes{};  // missing bytes read as 0
    const std::size_t taken = std::min(size, settings_size);
    std::copy_n(data, taken, settings_bytes.begin());
    const Settings settings = read_settings(settings_bytes);
    const std::span<const std::uint8_t> stream(data + taken, size - taken);
    const auto stream_size = static_cast<std::uint32_t>(stream.size());

    ScanRun run = scan(stream, settings.options, input_buffer_size, Source::memory);
    check_run(run, settings.options, stream_size);
    if (settings.buffer_size != input_buffer_size) {
        // refills at other places must not change anything the scan finds
        const ScanRun small = scan(stream, settings.options, settings.buffer_size, Source::memory);
        require(same_run(run, small), "the buffer size changed the scan");
    }
    // nor does reading ahead on a thread, in blocks of the same requests
    const ScanRun ahead = scan(stream, settings.options, settings.buffer_size, Source::descriptor);
    require(same_run(run, ahead), "reading ahead changed the scan");
    check_range(run, stream_size);
    return 0;
}
