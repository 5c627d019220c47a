// The scan on several threads against the scan on one: the same lines, the
// same positions, clocks, counters and rule states, and the same verdict on
// reading, on every committed stream, on truncations, on random, mutated and
// mixed streams, and with reads that fail. The chunks are made small, so
// that every stream spans many of them and their boundaries fall on every
// kind of place: inside frames and tags, on layer switches, in junk.

#include "cli/scan_lines.h"
#include "scan/parallel_scan.h"

#include <cctype>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cli/run.h"
#include "scan/pieces.h"
#include "stream/id3v2_tag.h"
#include "stream/read_ahead.h"
#include "stream/tags.h"
#include "tests/command_line_support.h"
#include "tests/e2e_support.h"
#include "tests/layer1_generator.h"
#include "tests/memory_reader.h"
#include "tests/random_bytes.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using test::options_of;
using Bytes = std::vector<std::uint8_t>;
using test::fresh_seed;
using test::Random;
using test::random_bytes;

// -- the two scans ------------------------------------------------------------------

// Bytes whose reads fail from fail_from on (up to fail_to), as a bad stretch
// of a disk does: a read that reaches into it delivers what lies before it,
// and the next fails.
struct FailingMemory {
    const Bytes* bytes;
    std::uint64_t fail_from;
    std::uint64_t fail_to;
};

long read_failing(const void* context, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    const auto& memory = *static_cast<const FailingMemory*>(context);
    const std::uint64_t size = memory.bytes->size();
    if (offset >= size) return 0;
    std::uint64_t end = std::min<std::uint64_t>(offset + n, size);
    if (offset < memory.fail_to && end > memory.fail_from) {
        if (offset >= memory.fail_from) return -1;
        end = memory.fail_from;
    }
    std::memcpy(to, memory.bytes->data() + offset, end - offset);
    return static_cast<long>(end - offset);
}

struct ScanResult {
    std::string printed;
    bool found = false;
    bool read_failed = false;
    ScanState state{};
    CutOptions options;
    PieceLog pieces{};  // a split's, where the options ask for one
};

enum class Input {
    file,            // a file in memory that the reader reads ahead, as a run does
    failing,         // reads through FailingMemory, a request at a time
    process_memory,  // a ProcessMemoryFile, read ahead
};

// Bytes in memory of this process, read through /proc/self/mem as a file
// (read ahead on a thread, as a run reads): pages unmapped where reads are
// to fail, and behind the end, so that a read there fails as a disk's would.
class ProcessMemoryFile {
   public:
    // bytes.size() a multiple of the page size; [hole_from, hole_to) page aligned
    ProcessMemoryFile(const Bytes& bytes, std::size_t hole_from, std::size_t hole_to)
        : size_(bytes.size()) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = size_ + page;
        void* region =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(region);
        std::memcpy(base_, bytes.data(), size_);
        munmap(base_ + size_, page);
        if (hole_to > hole_from) munmap(base_ + hole_from, hole_to - hole_from);
        descriptor_ = open("/proc/self/mem", O_RDONLY);
    }
    ~ProcessMemoryFile() {
        if (descriptor_ >= 0) close(descriptor_);
        if (base_ != nullptr) munmap(base_, mapped_);
    }
    ProcessMemoryFile(const ProcessMemoryFile&) = delete;
    ProcessMemoryFile& operator=(const ProcessMemoryFile&) = delete;

    bool usable() const { return descriptor_ >= 0; }
    std::uint64_t base() const { return reinterpret_cast<std::uintptr_t>(base_); }
    std::uint64_t size() const { return size_; }
    int descriptor() const { return descriptor_; }

   private:
    std::size_t size_;
    std::size_t mapped_ = 0;
    std::uint8_t* base_ = nullptr;
    int descriptor_ = -1;
};

long read_process_memory(const void* context, std::uint8_t* to, std::size_t n,
                         std::uint64_t offset) {
    const auto& file = *static_cast<const ProcessMemoryFile*>(context);
    const ssize_t got = pread(file.descriptor(), to, n, static_cast<off_t>(file.base() + offset));
    return static_cast<long>(got);
}

struct InputSetup {
    Input input = Input::file;
    std::uint64_t fail_from = 0;
    std::uint64_t fail_to = 0;
    const ProcessMemoryFile* process_memory = nullptr;  // for Input::process_memory
    bool audio_only = false;  // the scan as a run makes it: between the tags (tags.h)
};

// What scan_input does, by the plan, with the lines it prints.
ScanResult scan(const Bytes& bytes, const CutOptions& options, const ScanPlan& plan,
                const InputSetup& setup = {}) {
    ScanResult result;
    result.options = options;
    BitReader reader{};
    FailingMemory failing{&bytes, setup.fail_from, setup.fail_to};
    InputSource source{read_failing, &failing, bytes.size()};
    SourceCursor cursor{&source, 0};
    int descriptor = -1;
    if (setup.input == Input::file) {
        bit_reader_attach(reader, test::memory_file(bytes), input_buffer_size);
        descriptor = fileno(reader.file);
        source = descriptor_source(descriptor, bytes.size());
        EXPECT_TRUE(read_ahead_start(reader));
    } else if (setup.input == Input::process_memory) {
        const ProcessMemoryFile& memory = *setup.process_memory;
        std::FILE* file = fdopen(dup(memory.descriptor()), "rb");
        EXPECT_EQ(fseeko(file, static_cast<off_t>(memory.base()), SEEK_SET), 0);
        bit_reader_attach(reader, file, input_buffer_size);
        source = InputSource{read_process_memory, &memory, memory.size()};
        EXPECT_TRUE(read_ahead_start(reader));
    } else {
        bit_reader_attach_source(reader, ReaderSource{request_from_source, &cursor},
                                 input_buffer_size, 0);
    }
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    scan_state_reset(result.state);
    std::uint32_t tag =
        id3v2_tag_length(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 10)));
    if (setup.audio_only) {
        const TagLayout layout = find_tags(bytes);
        tag = static_cast<std::uint32_t>(layout.audio_begin);
        reader.input_end = layout.audio_end;
        source.size = layout.audio_end;
    }

    ::testing::internal::CaptureStdout();
    result.found = find_first_sync(reader, tag, result.state);
    result.pieces = piece_log_begin(options);
    PieceLog* pieces = splits_into_pieces(options) ? &result.pieces : nullptr;
    if (result.found) {
        result.read_failed = scan_frames_planned(reader, result.options, result.state, scratch,
                                                 nullptr, plan, source, pieces);
    }
    result.printed = ::testing::internal::GetCapturedStdout();
    read_ahead_stop(reader);
    result.read_failed = result.read_failed || bit_reader_failed(reader);
    bit_reader_close(reader);
    return result;
}

std::string describe(const FramePosition& p) {
    return test::format("frame %u at %u, next %u, %.6f to %.6f s", p.frame_number, p.offset,
                        p.next_offset, clock_seconds(p.start_clock), clock_seconds(p.end_clock));
}

::testing::AssertionResult same_position(const char* what, const FramePosition& a,
                                         const FramePosition& b) {
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << ":\n  one thread: " << describe(a) << "\n  threads:    " << describe(b);
}

::testing::AssertionResult same_scan(const ScanResult& a, const ScanResult& b) {
    if (a.printed != b.printed) {
        return ::testing::AssertionFailure() << "printed:\n"
                                             << a.printed << "against\n"
                                             << b.printed;
    }
    if (a.found != b.found || a.read_failed != b.read_failed) {
        return ::testing::AssertionFailure()
               << "found " << a.found << "/" << b.found << ", read failed " << a.read_failed << "/"
               << b.read_failed;
    }
    const ScanState& s = a.state;
    const ScanState& t = b.state;
    if (s.frame_count != t.frame_count || s.joint_frame_count != t.joint_frame_count ||
        s.samples_per_frame != t.samples_per_frame ||
        s.bytes_between_frames != t.bytes_between_frames) {
        return ::testing::AssertionFailure()
               << "frames " << s.frame_count << "/" << t.frame_count << ", joint "
               << s.joint_frame_count << "/" << t.joint_frame_count << ", samples per frame "
               << s.samples_per_frame << "/" << t.samples_per_frame << ", bytes between frames "
               << s.bytes_between_frames << "/" << t.bytes_between_frames;
    }
    if (a.state.range != b.state.range) {
        return ::testing::AssertionFailure() << "rules";
    }
    if (s.first_bitrate_index != t.first_bitrate_index || s.first_format != t.first_format ||
        s.bitrates_differ != t.bitrates_differ || s.formats_differ != t.formats_differ) {
        return ::testing::AssertionFailure()
               << "frame 0's bitrate_index " << s.first_bitrate_index << "/"
               << t.first_bitrate_index << " and format " << s.first_format << "/"
               << t.first_format << ", bitrates differ " << s.bitrates_differ << "/"
               << t.bitrates_differ << ", formats " << s.formats_differ << "/"
               << t.formats_differ;
    }
    for (const auto& [what, p, q] : {std::tuple{"current", s.current_position, t.current_position},
                                     std::tuple{"last", s.last_position, t.last_position},
                                     std::tuple{"start", s.start_position, t.start_position},
                                     std::tuple{"end", s.end_position, t.end_position}}) {
        const ::testing::AssertionResult same = same_position(what, p, q);
        if (!same) return same;
    }
    const auto& u = a.pieces.later_starts;
    const auto& v = b.pieces.later_starts;
    if (u.size() != v.size()) {
        return ::testing::AssertionFailure() << "pieces " << u.size() + 1 << "/" << v.size() + 1;
    }
    for (std::size_t k = 0; k < u.size(); ++k) {
        if (u[k].frame_number != v[k].frame_number || u[k].offset != v[k].offset ||
            u[k].seconds != v[k].seconds) {
            return ::testing::AssertionFailure() << "piece " << k + 2 << " starts at frame "
                                                 << u[k].frame_number << "/" << v[k].frame_number;
        }
    }
    return ::testing::AssertionSuccess();
}

constexpr ScanPlan one_thread{1, 1, 1};

// The one-thread scan against the threads' with each plan.
void compare(const Bytes& bytes, const CutOptions& options, std::span<const ScanPlan> plans,
             const InputSetup& setup = {}) {
    const ScanResult one = scan(bytes, options, one_thread, setup);
    for (const ScanPlan& plan : plans) {
        SCOPED_TRACE(::testing::Message() << plan.threads << " threads, " << plan.sequential_bytes
                                          << " bytes first, chunks of " << plan.chunk_bytes
                                          << ", marks every " << plan.mark_bytes);
        EXPECT_TRUE(same_scan(one, scan(bytes, options, plan, setup)));
    }
}

// -- the command lines -----------------------------------------------------------------

// Ranges of every rule, near the start, in the middle, at and past the end.
const std::vector<std::vector<std::string>> option_sets = {
    {},
    {"-f"},
    {"-f", "-n"},
    {"-s40", "-e90"},
    {"-s2", "-l3"},
    {"-ss1.5"},
    {"-ss1.5", "-ls0.7", "-f"},
    {"-es2.1"},
    {"-e70", "-f"},
    {"-s100000"},
    {"-ss0.5", "-e30"},
    {"-s60", "-l0"},
    {"-l", "-f"},
    // splits: pieces begin in some chunks and not in others
    {"-p7"},
    {"-ps0.3", "-f"},
    {"-s5", "-e80", "-p10"},
    {"-ss0.5", "-ps0.25"},
    {"-ps0.001"},
};

std::vector<CutOptions> every_option_set() {
    std::vector<CutOptions> all;
    for (const auto& args : option_sets)
        all.push_back(options_of(args));
    return all;
}

std::vector<fs::path> committed_streams() {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(VELMO_TEST_DATA)) {
        const fs::path ext = entry.path().extension();
        if (ext == ".mp2" || ext == ".mp3") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// -- the cases ---------------------------------------------------------------------------

// One test for each committed stream, so that they spread over the jobs;
// the plans vary with the stream's place in the sorted list as they did in
// one loop over them all.
class CommittedStreamScanTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CommittedStreamScanTest, AgreesOnEveryRange) {
    const std::vector<fs::path> streams = committed_streams();
    ASSERT_LT(GetParam(), streams.size());
    const fs::path& path = streams[GetParam()];
    SCOPED_TRACE(path.filename().string());
    const Bytes bytes = test::read_file(path);
    const std::vector<CutOptions> all = every_option_set();
    auto turn = static_cast<std::uint32_t>(GetParam() * all.size());
    for (std::size_t o = 0; o < all.size(); ++o) {
        SCOPED_TRACE(::testing::Message() << "options " << o);
        ++turn;
        const ScanPlan plans[] = {{3, 1 + turn % 900, 300 + turn % 1700},
                                  {4, 200, 4096 + turn % 3},
                                  {3, 1 + turn % 500, 9000 + turn % 5000, 1 + turn % 1200}};
        compare(bytes, all[o], plans);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(ParallelScanTest, CommittedStreamScanTest,
                         ::testing::Range<std::size_t>(0, committed_streams().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             std::string name = committed_streams()[param.param].filename().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(ParallelScanTest, CommitsEnoughStreams) {
    EXPECT_GE(committed_streams().size(), 20u);
}

// Chunks of a few bytes: every chunk begins in a frame, most hold no frame.
TEST(ParallelScanTest, AgreesWithTinyChunks) {
    const std::vector<CutOptions> all = every_option_set();
    for (const char* name : {"l2_stereo_44k_192_energy.mp2", "l3_joint_44k_128_id3.mp3",
                             "l2_stereo_44k_free160_pad.mp2"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = test::read_file(test::test_data / name);
        for (const std::uint32_t chunk : {1u, 5u, 61u}) {
            const ScanPlan plans[] = {{2, 1, chunk}};
            compare(bytes, all[1], plans);
            compare(bytes, all[6], plans);
        }
        if (HasFailure()) return;
    }
}

// The scan between the tags of every tagged stream: the threads, in chunks
// that begin inside the tags and the last frames, stop where the one thread
// stops, at the tags behind the audio, which hold no frame and no warning.
TEST(ParallelScanTest, AgreesBetweenTheTags) {
    const std::vector<CutOptions> all = every_option_set();
    InputSetup setup;
    setup.audio_only = true;
    for (const auto& entry : fs::directory_iterator(test::test_data / "tags")) {
        if (entry.path().extension() != ".mp3") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Bytes bytes = test::read_file(entry.path());
        const TagLayout layout = find_tags(bytes);
        const ScanResult one = scan(bytes, all[1], one_thread, setup);
        EXPECT_EQ(one.printed.find("EOF"), std::string::npos) << one.printed;
        std::ifstream offsets(entry.path().string() + ".offsets");
        std::uint32_t frames = 0;
        for (std::uint32_t offset; offsets >> offset;) ++frames;
        EXPECT_EQ(one.state.frame_count, frames);
        EXPECT_EQ(one.state.last_position.next_offset, layout.audio_end);
        for (const CutOptions& options : all) {
            const ScanPlan plans[] = {{2, 1, 61}, {3, 700, 1500}, {4, 1, 5000}};
            compare(bytes, options, plans, setup);
        }
        if (HasFailure()) return;
    }
}

// The first frames of streams cut at every byte: the input ends inside
// frames and tags that lie across chunks. Each stream's cuts in slices of
// 300 bytes, one test each, so that they spread over the jobs.
struct TruncationSlice {
    const char* name;
    std::size_t first;  // the first cut's size
};

constexpr std::size_t truncation_slice = 300;
constexpr std::size_t truncation_end = 2600;  // at most, the stream's size

std::vector<TruncationSlice> truncation_slices() {
    std::vector<TruncationSlice> slices;
    for (const char* name :
         {"l2_dual_32k_192_crc.mp2", "l3_joint_44k_128_id3.mp3", "l2_stereo_44k_free160_pad.mp2"}) {
        for (std::size_t first = 0; first <= truncation_end; first += truncation_slice)
            slices.push_back({name, first});
    }
    return slices;
}

class TruncationScanTest : public ::testing::TestWithParam<TruncationSlice> {};

TEST_P(TruncationScanTest, AgreesOnEveryTruncation) {
    const CutOptions whole = options_of({"-f"});
    const CutOptions cut = options_of({"-s3", "-e9"});
    SCOPED_TRACE(GetParam().name);
    const Bytes bytes = test::read_file(test::test_data / GetParam().name);
    const std::size_t end = std::min<std::size_t>(bytes.size(), truncation_end);
    const std::size_t last = std::min(end, GetParam().first + truncation_slice - 1);
    for (std::size_t size = GetParam().first; size <= last; ++size) {
        SCOPED_TRACE(::testing::Message() << "cut at " << size);
        const Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(size));
        // marks in two cuts of three, closer than frames in some
        const ScanPlan plans[] = {{3, 1 + static_cast<std::uint32_t>(size % 7) * 40,
                                   50 + static_cast<std::uint32_t>(size % 13) * 31,
                                   size % 3 == 0 ? 0 : 1 + static_cast<std::uint32_t>(size % 11) * 37}};
        // every fifth cut read ahead from a file, as a run reads it
        const InputSetup setup{size % 5 == 0 ? Input::file : Input::failing, 0, 0};
        compare(part, size % 2 == 0 ? whole : cut, plans, setup);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(ParallelScanTest, TruncationScanTest, ::testing::ValuesIn(truncation_slices()),
                         [](const ::testing::TestParamInfo<TruncationSlice>& param) {
                             std::string name = param.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_from_" + std::to_string(param.param.first);
                         });

// Random plans for random inputs: 2 to 5 threads, the hand-over anywhere,
// chunks of 1 byte to 5 KB, marks in a third of them.
ScanPlan random_plan(Random& random) {
    ScanPlan plan{2 + random.below(4), 1 + random.below(3000), 1 + random.below(5000)};
    if (random.below(3) == 0) plan.mark_bytes = 1 + random.below(1500);
    return plan;
}

CutOptions random_options(Random& random) {
    const std::vector<CutOptions> all = every_option_set();
    return all[random.below(static_cast<std::uint32_t>(all.size()))];
}

TEST(ParallelScanTest, AgreesOnRandomBytes) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const ScanPlan plans[] = {random_plan(random)};
        compare(random_bytes(random, random.below(20000)), random_options(random), plans);
        if (HasFailure()) return;
    }
}

// Committed streams with bytes flipped, dropped, doubled, or junk and
// sync-like patterns put in.
Bytes mutate(Random& random, Bytes bytes) {
    const std::uint32_t edits = 1 + random.below(12);
    for (std::uint32_t i = 0; i < edits && !bytes.empty(); ++i) {
        const std::size_t at = random.below(static_cast<std::uint32_t>(bytes.size()));
        const auto pos = bytes.begin() + static_cast<long>(at);
        switch (random.below(5)) {
            case 0:
                bytes[at] ^= static_cast<std::uint8_t>(1u << random.below(8));
                break;
            case 1:
                bytes.erase(pos, pos + std::min<long>(1 + random.below(300),
                                                      static_cast<long>(bytes.size() - at)));
                break;
            case 2: {
                const Bytes copy(pos, pos + std::min<long>(1 + random.below(900),
                                                           static_cast<long>(bytes.size() - at)));
                bytes.insert(pos, copy.begin(), copy.end());
                break;
            }
            case 3:
                bytes.insert(pos, {0xFF, 0xFE, 0xFF, 0xFB});
                break;
            default: {
                const Bytes junk = random_bytes(random, random.below(400));
                bytes.insert(pos, junk.begin(), junk.end());
                break;
            }
        }
    }
    return bytes;
}

TEST(ParallelScanTest, AgreesOnMutatedStreams) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    const std::vector<fs::path> streams = committed_streams();
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        const fs::path& path = streams[random.below(static_cast<std::uint32_t>(streams.size()))];
        SCOPED_TRACE(path.filename().string());
        const ScanPlan plans[] = {random_plan(random)};
        compare(mutate(random, test::read_file(path)), random_options(random), plans);
        if (HasFailure()) return;
    }
}

// Pieces of streams of every layer and rate, one after the other, with junk
// between some of them: Layer III frames behind Layer I frames count 384
// samples, behind Layer II frames 1152.
Bytes mixed_stream(Random& random, std::vector<std::size_t>* switches = nullptr) {
    const std::vector<fs::path> streams = committed_streams();
    Bytes out;
    for (int piece = 0; piece < 14; ++piece) {
        Bytes bytes;
        if (random.below(3) == 0) {
            test::Layer1FrameSpec spec;
            spec.bitrate_index =
                6 + static_cast<int>(random.below(9));  // room for every allocation field
            spec.sampling_frequency = static_cast<int>(random.below(3));
            spec.mode = static_cast<int>(random.below(4));
            test::fill_layer1_allocation(spec, random());
            bytes = test::make_layer1_stream(spec, 3 + static_cast<int>(random.below(20)),
                                             test::Layer1Padding::as_encoder)
                        .bytes;
        } else {
            const fs::path& path =
                streams[random.below(static_cast<std::uint32_t>(streams.size()))];
            const Bytes whole = test::read_file(path);
            std::vector<std::uint32_t> offsets;
            // whole frames: from a frame's offset to another's, by the offsets file
            std::FILE* list = std::fopen((path.string() + ".offsets").c_str(), "r");
            unsigned long value = 0;
            while (list != nullptr && std::fscanf(list, "%lu", &value) == 1)
                offsets.push_back(static_cast<std::uint32_t>(value));
            if (list != nullptr) std::fclose(list);
            if (offsets.size() < 3) continue;
            const std::size_t from = random.below(static_cast<std::uint32_t>(offsets.size() - 2));
            const std::size_t to = std::min(offsets.size() - 1, from + 1 + random.below(15));
            bytes.assign(whole.begin() + offsets[from], whole.begin() + offsets[to]);
        }
        if (switches != nullptr) switches->push_back(out.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (random.below(4) == 0) {
            const Bytes junk = random_bytes(random, random.below(200));
            out.insert(out.end(), junk.begin(), junk.end());
        }
    }
    return out;
}

TEST(ParallelScanTest, AgreesOnMixedLayersAndRates) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const ScanPlan plans[] = {random_plan(random), {3, 1, 1 + random.below(400)}};
        compare(mixed_stream(random), random_options(random), plans);
        if (HasFailure()) return;
    }
}

// A chunk that begins right where the layer changes: its first frame is the
// first of the new layer, and the chain from the chunk before meets it there.
TEST(ParallelScanTest, AgreesWithAChunkBoundaryOnALayerSwitch) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    const CutOptions whole = options_of({"-f"});
    for (int round = 0; round < 10; ++round) {
        std::vector<std::size_t> switches;
        const Bytes bytes = mixed_stream(random, &switches);
        for (const std::uint32_t handover : {1u, 100u, 700u}) {
            // where the threads' first chunk begins: the first frame at or
            // behind the hand-over
            CutOptions options = whole;
            ScanState state{};
            scan_state_reset(state);
            test::MemoryReader memory(bytes);
            SampleArea area{};
            BodyScratch scratch{};
            scratch.sample = &area;
            ::testing::internal::CaptureStdout();
            const bool found = find_first_sync(memory.reader, 0, state) &&
                               scan_frames_until(memory.reader, options, state, scratch, nullptr,
                                                 std::uint64_t{state.current_position.next_offset} +
                                                     handover) == ScanStop::reached_offset;
            ::testing::internal::GetCapturedStdout();
            if (!found) continue;
            const std::uint32_t first = state.current_position.next_offset;
            for (const std::size_t at : switches) {
                if (at <= first) continue;
                SCOPED_TRACE(::testing::Message() << "round " << round << ", hand-over " << first
                                                  << ", switch at " << at);
                const auto span = static_cast<std::uint32_t>(at - first);
                const ScanPlan plans[] = {{3, handover, span},
                                          {2, handover, span % 2 == 0 ? span / 2 : span}};
                compare(bytes, whole, plans);
            }
            if (HasFailure()) return;
        }
    }
}

// Long chunks with marks, where pieces begin, cuts start and end and the
// input ends between marks, in front of the first and behind the last (16
// marks fill a chunk's summary), and marks closer than frames: the runs
// up to a mark are taken whole, the frames behind it walked.
TEST(ParallelScanTest, AgreesWithMarksInLongChunks) {
    const Bytes sample = test::read_file(test::test_data / "sample.mp2");
    Bytes bytes;
    for (int i = 0; i < 3; ++i)
        bytes.insert(bytes.end(), sample.begin(), sample.end());
    const Bytes layer3 = test::read_file(test::test_data / "l3_joint_44k_128_id3.mp3");
    const std::vector<CutOptions> all = every_option_set();
    std::vector<CutOptions> more = all;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-p100"}, {"-ps2.5", "-f"}, {"-s1000", "-e1500"}, {"-ss20", "-ls3.3"}, {"-p1"}}) {
        more.push_back(options_of(args));
    }
    const ScanPlan plans[] = {{4, 3000, 200000, 5000},
                              {3, 1, 60000, 1},
                              {2, 100, 150000, 40000},
                              {5, 7, 33333, 777}};
    for (const CutOptions& options : more) {
        compare(bytes, options, plans);
        compare(layer3, options, plans);
        if (HasFailure()) return;
    }
}

// Reads that fail: before, inside and behind what the one-thread scan reads,
// for whole scans and for cuts that end early.
TEST(ParallelScanTest, AgreesOnReadErrors) {
    const Bytes sample = test::read_file(test::test_data / "sample.mp2");
    Bytes bytes;
    for (int i = 0; i < 8; ++i)
        bytes.insert(bytes.end(), sample.begin(), sample.end());  // 1.15 MB
    const std::vector<CutOptions> all = every_option_set();
    const ScanPlan plans[] = {{3, 5000, 60000}, {4, 40000, 9000}, {3, 5000, 60000, 4000}};
    for (const std::uint64_t fail_from :
         {std::uint64_t{0}, std::uint64_t{3000}, std::uint64_t{40000}, std::uint64_t{70000},
          std::uint64_t{300000}, std::uint64_t{1000000}, std::uint64_t{bytes.size() - 10}}) {
        for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{5000}}) {
            SCOPED_TRACE(::testing::Message()
                         << "failing from " << fail_from << ", " << length << " bytes");
            InputSetup setup{Input::failing, fail_from, fail_from + length};
            for (const std::size_t o :
                 {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{8}, std::size_t{9}}) {
                compare(bytes, all[o], plans, setup);
            }
            if (HasFailure()) return;
        }
    }
}

// A cut that ends before a bad stretch far in: the threads read it, the
// one-thread scan does not, and no error is reported.
TEST(ParallelScanTest, ReportsNoErrorThatTheOneThreadScanWouldNot) {
    const Bytes sample = test::read_file(test::test_data / "sample.mp2");
    Bytes bytes;
    for (int i = 0; i < 8; ++i)
        bytes.insert(bytes.end(), sample.begin(), sample.end());
    const InputSetup setup{Input::failing, 900000, 900100};
    const CutOptions cut = options_of({"-s10", "-e400"});
    const ScanResult one = scan(bytes, cut, one_thread, setup);
    EXPECT_FALSE(one.read_failed);
    const ScanPlan plans[] = {{4, 1000, 3000}, {4, 1000, 200000}, {4, 1000, 200000, 5000}};
    compare(bytes, cut, plans, setup);
}

// A bad stretch in the block of the reading ahead that holds the end of a
// cut: the one-thread scan takes that block and reports the failure, though
// it needs none of its bad bytes; the threads read the rest of that block
// and report it too. A bad stretch in a later block is reported by neither;
// a whole scan reaches the unmapped page behind the end and reports it.
TEST(ParallelScanTest, ReadsTheReadingAheadsLastBlockAsOneThreadDoes) {
    const Bytes sample = test::read_file(test::test_data / "sample.mp2");
    Bytes bytes;
    for (int i = 0; i < 8; ++i)
        bytes.insert(bytes.end(), sample.begin(), sample.end());
    bytes.resize(bytes.size() / 65536 * 65536);
    constexpr std::size_t block = read_ahead_requests * 32768;
    // frame 480 ends near byte 300,000, in the block from 262,144 on
    const CutOptions cut = options_of({"-s10", "-e480"});
    const CutOptions whole = options_of({"-f"});
    const ScanPlan plans[] = {{4, 10000, 50000}, {3, 100000, 7000}, {4, 10000, 50000, 3000}};
    for (const std::size_t hole : {block + 131072, 2 * block + 65536}) {
        SCOPED_TRACE(::testing::Message() << "unmapped from " << hole);
        const ProcessMemoryFile memory(bytes, hole, hole + 65536);
        if (!memory.usable()) GTEST_SKIP() << "no /proc/self/mem";
        const InputSetup setup{Input::process_memory, 0, 0, &memory};
        EXPECT_EQ(scan(bytes, cut, one_thread, setup).read_failed, hole < 2 * block);
        EXPECT_TRUE(scan(bytes, whole, one_thread, setup).read_failed);
        compare(bytes, cut, plans, setup);
        compare(bytes, whole, plans, setup);
        if (HasFailure()) return;
    }
}

// -- the binary --------------------------------------------------------------------------

class ParallelRunTest : public test::EndToEndTest {
   protected:
    // The bundled sample repeated to 14 MB, long enough that a run hands
    // over to the threads, as long.mp2 in the test's folder.
    fs::path write_long_sample() {
        const Bytes sample = test::sample.bytes();
        Bytes bytes;
        while (bytes.size() < 14'000'000)
            bytes.insert(bytes.end(), sample.begin(), sample.end());
        const fs::path input = dir_ / "long.mp2";
        test::write_file(input, bytes);
        return input;
    }
};

// A stream long enough that a run hands over to the threads: VELMO_THREADS=1
// and the default give the same lines, status and output.
TEST_F(ParallelRunTest, TheBinaryCutsAlikeWithOneThreadAndWithMany) {
    const fs::path input = write_long_sample();
    const std::vector<std::vector<std::string>> cases = {
        {"-f", "-n"}, {"-ss500"}, {"-s20000", "-l30000", "-f"}, {"-ss30", "-ls5"}, {"-es600"}};
    for (const auto& options : cases) {
        std::vector<std::string> args = {"long.mp2", "out.mp2"};
        args.insert(args.end(), options.begin(), options.end());
        SCOPED_TRACE(args[2]);
        setenv("VELMO_THREADS", "1", 1);
        const test::Outcome one = run(args, input);
        const Bytes one_output =
            fs::exists(dir_ / "out.mp2") ? test::read_file(dir_ / "out.mp2") : Bytes{};
        fs::remove(dir_ / "out.mp2");
        setenv("VELMO_THREADS", "4", 1);
        const test::Outcome many = run(args, input);
        unsetenv("VELMO_THREADS");
        EXPECT_EQ(one.out, many.out);
        EXPECT_EQ(one.status, many.status);
        EXPECT_EQ(one.status, 0) << one.err;
        const Bytes many_output =
            fs::exists(dir_ / "out.mp2") ? test::read_file(dir_ / "out.mp2") : Bytes{};
        EXPECT_TRUE(one_output == many_output);
        fs::remove(dir_ / "out.mp2");
    }
}

// Splits of a stream long enough for the threads' chunks and their marks:
// VELMO_THREADS=1 and 4 give the same lines, status and pieces, which begin
// inside chunks, between marks.
TEST_F(ParallelRunTest, TheBinarySplitsAlikeWithOneThreadAndWithMany) {
    const fs::path input = write_long_sample();
    const auto pieces = [&](const char* folder) {
        std::vector<Bytes> all;
        for (int number = 1; fs::exists(dir_ / folder / test::format("part-%03d.mp2", number));
             ++number) {
            all.push_back(test::read_file(dir_ / folder / test::format("part-%03d.mp2", number)));
        }
        return all;
    };
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-ps7.3"}, {"-p997"}, {"-ss100", "-ls300", "-ps11"}}) {
        SCOPED_TRACE(options[0]);
        std::vector<std::vector<Bytes>> outputs;
        std::vector<test::Outcome> outcomes;
        for (const char* threads : {"1", "4"}) {
            const std::string folder = std::string("threads") + threads;
            fs::remove_all(dir_ / folder);
            fs::create_directory(dir_ / folder);
            std::vector<std::string> args = {"long.mp2", folder + "/part.mp2"};
            args.insert(args.end(), options.begin(), options.end());
            setenv("VELMO_THREADS", threads, 1);
            test::Outcome outcome = run(args, input);
            unsetenv("VELMO_THREADS");
            // the lines name the folder
            for (std::size_t at; (at = outcome.out.find(folder)) != std::string::npos;)
                outcome.out.replace(at, folder.size(), "pieces");
            outcomes.push_back(outcome);
            outputs.push_back(pieces(folder.c_str()));
        }
        EXPECT_EQ(outcomes[0].out, outcomes[1].out);
        EXPECT_EQ(outcomes[0].status, outcomes[1].status);
        EXPECT_EQ(outcomes[0].status, 0) << outcomes[0].out << outcomes[0].err;
        EXPECT_GT(outputs[0].size(), 10u);
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

TEST(ParallelScanTest, TakesTheThreadCountFromTheSetting) {
    EXPECT_EQ(default_scan_plan("1").threads, 1u);
    EXPECT_EQ(default_scan_plan("3").threads, 3u);
    EXPECT_EQ(default_scan_plan("999").threads, max_scan_threads);
    const unsigned machine = default_scan_plan(nullptr).threads;
    EXPECT_GE(machine, 1u);
    EXPECT_LE(machine, max_scan_threads);
    for (const char* ignored : {"", "0", "x", "2x", "-2"})
        EXPECT_EQ(default_scan_plan(ignored).threads, machine) << ignored;
}

}  // namespace
}  // namespace velmo
