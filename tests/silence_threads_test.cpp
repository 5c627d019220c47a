// The silences found on several threads against those found on one: the
// same silences (start, end, loudest level and middle frame, to the bit),
// told once each and in the same order, the same split points, the same
// lines and the same scan, on the silence fixtures and on every committed
// stream (Layers I, II and III, the half rates, layer switches), with
// chunks of random sizes, so that chunk boundaries fall inside silences, at
// their edges and in the Layer III frames whose main data lies in the
// frames before. The binary on a stream long enough for its threads gives
// the same listing and the same pieces with one thread and with many.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cli/scan_lines.h"
#include "scan/parallel_scan.h"
#include "scan/pieces.h"
#include "scan/silence_scan.h"
#include "stream/id3v2_tag.h"
#include "stream/read_ahead.h"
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

struct SilenceResult {
    std::string printed;  // the scan's lines
    std::string told;     // each silence as on_silence got it
    std::vector<SilenceFound> found;
    std::vector<PieceStart> split;  // the later pieces' starts
    ScanState state{};
    bool read_failed = false;
};

std::string describe(const SilenceFound& s) {
    return test::format("%.17g to %.17g, loudest %.9g, middle frame %u at %u (%.17g), %d%d",
                        s.start_seconds, s.end_seconds, static_cast<double>(s.loudest),
                        s.middle.frame_number, s.middle.offset, s.middle.seconds,
                        s.at_range_start ? 1 : 0, s.at_range_end ? 1 : 0);
}

void tell(const SilenceFound& silence, void* context) {
    *static_cast<std::string*>(context) += describe(silence) + "\n";
}

// Bytes whose reads fail from fail_from on, as a bad stretch of a disk
// does: a read that reaches into it delivers what lies before it.
struct FailingMemory {
    const Bytes* bytes;
    std::uint64_t fail_from;
};

long read_failing(const void* context, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    const auto& memory = *static_cast<const FailingMemory*>(context);
    const std::uint64_t size = memory.bytes->size();
    if (offset >= size) return 0;
    if (offset >= memory.fail_from) return -1;
    const std::uint64_t end = std::min<std::uint64_t>({offset + n, size, memory.fail_from});
    std::memcpy(to, memory.bytes->data() + offset, end - offset);
    return static_cast<long>(end - offset);
}

// What scan_input does with a silence log, by the plan; with fail_from, the
// reader and the threads read through FailingMemory; sparse off, the one
// thread reads every frame's levels.
SilenceResult scan(const Bytes& bytes, const CutOptions& options, const ScanPlan& plan,
                   std::uint64_t fail_from = 0, bool sparse = true) {
    SilenceResult result;
    BitReader reader{};
    FailingMemory failing{&bytes, fail_from};
    InputSource source{read_failing, &failing, bytes.size()};
    SourceCursor cursor{&source, 0};
    int descriptor = -1;
    if (fail_from != 0) {
        bit_reader_attach_source(reader, ReaderSource{request_from_source, &cursor},
                                 input_buffer_size, 0);
    } else {
        bit_reader_attach(reader, test::memory_file(bytes), input_buffer_size);
        // the source reads through the descriptor it points to
        descriptor = fileno(reader.file);
        source = descriptor_source(descriptor, bytes.size());
        EXPECT_TRUE(read_ahead_start(reader));
    }
    SampleArea area{};
    BodyScratch scratch{};
    scratch.sample = &area;
    scan_state_reset(result.state);
    const std::uint32_t tag =
        id3v2_tag_length(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 10)));
    PieceLog pieces = piece_log_begin(options);
    const bool silence_split = options.split_silence_seconds != 0.0;
    auto log = std::make_unique<SilenceLog>(
        silence_log_begin(options, silence_split ? &pieces : nullptr));
    log->on_silence = tell;
    log->context = &result.told;
    log->keep = true;
    log->sparse = sparse;
    PieceLog* frame_pieces = splits_into_pieces(options) && !silence_split ? &pieces : nullptr;

    ::testing::internal::CaptureStdout();
    if (find_first_sync(reader, tag, result.state)) {
        result.read_failed = scan_frames_planned(reader, options, result.state, scratch, nullptr,
                                                 plan, source, frame_pieces, log.get());
    }
    result.printed = ::testing::internal::GetCapturedStdout();
    silence_log_end(*log);
    read_ahead_stop(reader);
    result.read_failed = result.read_failed || bit_reader_failed(reader);
    bit_reader_close(reader);
    result.found = log->found;
    result.split = pieces.later_starts;
    return result;
}

::testing::AssertionResult same_silences(const SilenceResult& a, const SilenceResult& b) {
    if (a.printed != b.printed)
        return ::testing::AssertionFailure() << "printed:\n" << a.printed << "against\n" << b.printed;
    if (a.told != b.told)
        return ::testing::AssertionFailure() << "told:\n" << a.told << "against\n" << b.told;
    std::string kept_a;
    std::string kept_b;
    for (const SilenceFound& s : a.found)
        kept_a += describe(s) + "\n";
    for (const SilenceFound& s : b.found)
        kept_b += describe(s) + "\n";
    if (kept_a != kept_b)
        return ::testing::AssertionFailure() << "found:\n" << kept_a << "against\n" << kept_b;
    if (a.split.size() != b.split.size())
        return ::testing::AssertionFailure() << "pieces " << a.split.size() + 1 << "/"
                                             << b.split.size() + 1;
    for (std::size_t k = 0; k < a.split.size(); ++k) {
        if (a.split[k].frame_number != b.split[k].frame_number ||
            a.split[k].offset != b.split[k].offset || a.split[k].seconds != b.split[k].seconds)
            return ::testing::AssertionFailure() << "piece " << k + 2 << " at frame "
                                                 << a.split[k].frame_number << "/"
                                                 << b.split[k].frame_number;
    }
    const ScanState& s = a.state;
    const ScanState& t = b.state;
    if (s.frame_count != t.frame_count || !(s.last_position == t.last_position) ||
        !(s.start_position == t.start_position) || !(s.end_position == t.end_position) ||
        !(s.range == t.range) || a.read_failed != b.read_failed)
        return ::testing::AssertionFailure() << "scans differ: frames " << s.frame_count << "/"
                                             << t.frame_count;
    return ::testing::AssertionSuccess();
}

// The listing's rules, ranges that begin and end inside silences, splits at
// silences and split points moved to them; a threshold of 0 dBFS makes
// nearly every frame quiet, more than a chunk keeps.
const std::vector<std::vector<std::string>> fixture_option_sets = {
    {"-q"},
    {"-q0.3", "-qt-60"},
    {"-q0.5", "-qt-40"},
    {"-q0.05", "-qt-30"},
    {"-q", "-ss3", "-es12"},
    {"-q0.3", "-s100", "-l300"},
    {"-q", "-qt0"},
    {"-pq1"},
    {"-pq0.4", "-qt-40"},
    {"-ps2", "-a1"},
    {"-p100", "-a0.5", "-qt-40"},
};

// On streams of any content, thresholds high enough to find quiet frames.
const std::vector<std::vector<std::string>> stream_option_sets = {
    {"-q0.05", "-qt-20"},
    {"-q0.2", "-qt-6"},
    {"-pq0.1", "-qt-10"},
};

std::vector<fs::path> streams_in(const fs::path& folder) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path ext = entry.path().extension();
        if (ext == ".mp2" || ext == ".mp3" || ext == ".mp1") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

constexpr ScanPlan one_thread{1, 1, 1};

// Plans of random chunk sizes, a few bytes to more than a fixture, and tiny chunks.
std::vector<ScanPlan> random_plans(test::Random& random) {
    std::vector<ScanPlan> plans;
    for (int i = 0; i < 3; ++i) {
        plans.push_back(ScanPlan{2 + static_cast<unsigned>(random() % 3),
                                 1 + static_cast<std::uint32_t>(random() % 5000),
                                 200 + static_cast<std::uint32_t>(random() % 40000)});
    }
    plans.push_back(ScanPlan{3, 1, 1 + static_cast<std::uint32_t>(random() % 97)});
    plans.push_back(ScanPlan{4, 1000, 150000});
    return plans;
}

void compare(const fs::path& path, const std::vector<std::vector<std::string>>& option_sets,
             test::Random& random) {
    SCOPED_TRACE(path.filename().string());
    const Bytes bytes = test::read_file(path);
    for (const auto& args : option_sets) {
        const CutOptions options = options_of(args);
        std::string named;
        for (const std::string& a : args)
            named += a + " ";
        SCOPED_TRACE(named);
        // every frame's levels read, against levels read only where a silence may lie
        const SilenceResult one = scan(bytes, options, one_thread, 0, false);
        EXPECT_TRUE(same_silences(one, scan(bytes, options, one_thread)));
        for (const ScanPlan& plan : random_plans(random)) {
            SCOPED_TRACE(::testing::Message() << plan.threads << " threads, "
                                              << plan.sequential_bytes << " bytes first, chunks of "
                                              << plan.chunk_bytes);
            EXPECT_TRUE(same_silences(one, scan(bytes, options, plan)));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Each stream with each option set, with plans of a seed of its own.
void compare_all(const std::vector<fs::path>& streams,
                 const std::vector<std::vector<std::string>>& option_sets) {
    const std::uint32_t seed = test::fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    test::Random random(seed);
    for (const fs::path& path : streams) {
        compare(path, option_sets, random);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(SilenceThreadsTest, FindTheSilencesOfOneThreadInTheFixtures) {
    const std::vector<fs::path> fixtures = streams_in(test::test_data / "silence");
    ASSERT_EQ(fixtures.size(), 6u);
    compare_all(fixtures, fixture_option_sets);
}

TEST(SilenceThreadsTest, FindTheSilencesOfOneThreadInEveryCommittedStream) {
    compare_all(streams_in(test::test_data), stream_option_sets);
}

// Layer I, for which no encoder is at hand: runs of loud frames, of digital
// silence (no subband coded) and of quiet ones (scalefactors near the
// smallest), at MPEG-1 and half-rate 44.1 and 22.05 kHz, with Layer II and
// III fixture frames in between.
TEST(SilenceThreadsTest, FindTheSilencesOfOneThreadInLayer1) {
    const std::uint32_t seed = test::fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    test::Random random(seed);
    std::vector<test::Layer1FrameSpec> specs;
    while (specs.size() < 4000) {
        const std::uint32_t kind = random.below(3);
        const std::uint32_t run = 1 + random.below(150);
        test::Layer1FrameSpec spec;
        spec.id = random.below(4) == 0 ? 0 : 1;
        spec.bitrate_index = 6;
        spec.mode = random.below(2) == 0 ? 3 : 1;
        for (std::uint32_t i = 0; i < run; ++i) {
            if (kind != 1) test::fill_layer1_allocation(spec, random());
            if (kind == 2) {
                for (auto& channel : spec.scalefactor)
                    for (std::uint8_t& index : channel) index = static_cast<std::uint8_t>(45 + random.below(18));
            }
            specs.push_back(spec);
        }
    }
    Bytes bytes = test::make_layer1_stream(specs).bytes;
    const Bytes layer2 = test::read_file(test::test_data / "silence" / "tones_24k_mono_32.mp2");
    const Bytes layer3 = test::read_file(test::test_data / "silence" / "speech_44k_mono_cbr56.mp3");
    Bytes mixed(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    mixed.insert(mixed.end(), layer2.begin(), layer2.end());
    mixed.insert(mixed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end());
    mixed.insert(mixed.end(), layer3.begin(), layer3.end());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-q0.2"}, {"-q0.05", "-qt-60"}, {"-pq0.3"}, {"-ps3", "-a1"}}) {
        SCOPED_TRACE(args.front());
        const CutOptions options = options_of(args);
        const SilenceResult one = scan(mixed, options, one_thread, 0, false);
        EXPECT_TRUE(same_silences(one, scan(mixed, options, one_thread)));
        EXPECT_FALSE(one.found.empty());
        for (const ScanPlan& plan : random_plans(random))
            EXPECT_TRUE(same_silences(one, scan(mixed, options, plan)))
                << plan.threads << " threads, " << plan.sequential_bytes << " bytes first, chunks of "
                << plan.chunk_bytes;
        if (HasFailure()) return;
    }
}

// A read that fails in the middle ends the threads, and the one-thread scan
// goes on from where it handed over: the silences the threads' join had
// told are not told again, and the rest are the one-thread scan's.
TEST(SilenceThreadsTest, FindTheSilencesOfOneThreadWhereAReadFails) {
    const std::uint32_t seed = test::fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    test::Random random(seed);
    for (const fs::path& path : streams_in(test::test_data / "silence")) {
        SCOPED_TRACE(path.filename().string());
        const Bytes bytes = test::read_file(path);
        const CutOptions options = options_of({"-q0.3", "-qt-60"});
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t fail_from = 1 + random.below(static_cast<std::uint32_t>(bytes.size()));
            SCOPED_TRACE(::testing::Message() << "reads fail from byte " << fail_from);
            const SilenceResult one = scan(bytes, options, one_thread, fail_from, false);
            EXPECT_TRUE(one.read_failed);
            const ScanPlan plan{3, 1 + random.below(3000), 300 + random.below(9000)};
            EXPECT_TRUE(same_silences(one, scan(bytes, options, plan, fail_from)));
        }
        if (HasFailure()) return;
    }
}

// -- the binary --------------------------------------------------------------------------

class SilenceThreadsRunTest : public test::EndToEndTest {
   protected:
    // The lines, the status and every file written, with the threads VELMO_THREADS sets.
    struct Run {
        test::Outcome outcome;
        std::vector<std::pair<std::string, Bytes>> files;
    };
    Run run_with(const char* threads, const std::vector<std::string>& args,
                 const fs::path& input) {
        setenv("VELMO_THREADS", threads, 1);
        Run result{run(args, input), {}};
        unsetenv("VELMO_THREADS");
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path() != input) made.push_back(entry.path());
        }
        std::sort(made.begin(), made.end());
        for (const fs::path& path : made) {
            result.files.emplace_back(path.filename().string(), test::read_file(path));
            fs::remove(path);
        }
        return result;
    }
};

// Streams of several megabytes (a fixture over and over), which the threads
// scan in chunks: -q, -pq and -a list and write alike with one thread and
// with many.
TEST_F(SilenceThreadsRunTest, ListsAndSplitsAlikeWithOneThreadAndWithMany) {
    for (const char* name : {"speech_48k_mono_48.mp2", "speech_44k_mono_cbr56.mp3"}) {
        SCOPED_TRACE(name);
        const Bytes fixture = test::read_file(test::test_data / "silence" / name);
        Bytes bytes;
        while (bytes.size() < 9'000'000)
            bytes.insert(bytes.end(), fixture.begin(), fixture.end());
        const fs::path input = dir_ / (std::string("long") + fs::path(name).extension().string());
        test::write_file(input, bytes);
        const std::string in = input.filename().string();
        const std::vector<std::vector<std::string>> cases = {
            {in, "-q"},
            {in, "-q0.3", "-qt-60", "-ss200"},
            {in, "piece.out", "-pq1"},
            {in, "piece.out", "-ps30", "-a2"},
        };
        for (const auto& args : cases) {
            SCOPED_TRACE(args[1] + " " + args.back());
            const Run one = run_with("1", args, input);
            const Run many = run_with("4", args, input);
            EXPECT_EQ(one.outcome.out, many.outcome.out);
            EXPECT_EQ(one.outcome.err, many.outcome.err);
            EXPECT_EQ(one.outcome.status, many.outcome.status);
            ASSERT_EQ(one.files.size(), many.files.size());
            for (std::size_t k = 0; k < one.files.size(); ++k) {
                EXPECT_EQ(one.files[k].first, many.files[k].first);
                EXPECT_TRUE(one.files[k].second == many.files[k].second) << one.files[k].first;
            }
            // silences listed, or pieces made at them
            EXPECT_TRUE(one.outcome.out.find("silence:") != std::string::npos ||
                        one.files.size() > 10)
                << one.outcome.out << one.outcome.err;
        }
        fs::remove(input);
    }
}

}  // namespace
}  // namespace velmo
