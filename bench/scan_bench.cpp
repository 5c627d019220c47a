// The stream scan over an input held in memory, frame by frame as the cutter
// scans: syncword, header, crc_check word, body walk, the search from the
// declared frame end. One benchmark per input, reported in bytes per second.
//
// Inputs: the pieces bench/compare.sh makes (piece_*.mp2, piece_*.mp3 in
// build/bench-data, or the directory in VELMO_BENCH_DATA), and the committed
// test streams, each repeated byte for byte to about 16 MB.
//
//   build/bench/bench/scan_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A lower bound, 16777216 bytes: repeated input ends on a whole copy, so it is usually somewhat
// longer.
constexpr std::size_t repeated_size = 16u << 20;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whole copies only, so that no copy is cut in mid-stream. The overshoot is less than one copy,
// which the reserve covers: a stream of 5000000 bytes is taken four times, giving 20000000.
Bytes repeated(const Bytes& bytes) {
    Bytes out;
    out.reserve(repeated_size + bytes.size());
    while (out.size() < repeated_size)
        out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Frames found in one scan of bytes.
std::uint32_t scan(Bytes& bytes) {
    // The stream reads straight from the memory of bytes, so bytes must stay in place until the
    // scan ends.
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    velmo::BitReader reader;
    velmo::bit_reader_attach(reader, file, 32768);
    velmo::FrameHeader header{};
    velmo::FrameParams params{};
    // The header decoded through params is the one read directly below; header, params and scratch
    // are reused from frame to frame.
    params.header = &header;
    velmo::SampleArea samples{};
    velmo::BodyScratch scratch{};
    scratch.sample = &samples;
    std::uint32_t frames = 0;
    bool found = velmo::find_sync(reader);
    while (found) {
        // The search has already consumed two bytes of the frame, so this steps back to where the
        // frame begins, the point its declared length counts from.
        const std::uint32_t offset = reader.bytes_consumed - 2;
        velmo::decode_frame_header(reader, params);
        if (header.error_protection) {
            std::int32_t crc = 0;
            velmo::read_crc_word(reader, crc);
        }
        if (header.layer == 1) velmo::walk_layer1_body(reader, params, scratch);
        if (header.layer == 2) velmo::walk_layer2_body(reader, params, scratch);
        // A frame that runs into the end of the input is not counted.
        if (reader.end_of_stream) break;
        ++frames;
        const std::uint32_t length = velmo::declared_frame_length(header);
        // The jump only goes forward. With offset 1000 and length 417 the target is 1417; a walk
        // that stopped at 1420, or a length of 0, leaves the search to go on from where the reader
        // stands.
        if (length != 0 && reader.bytes_consumed <= offset + length) {
            velmo::skip_to_offset(reader, offset + length);
        }
        found = velmo::find_sync(reader);
    }
    velmo::bit_reader_close(reader);
    return frames;
}

void scan_benchmark(benchmark::State& state, Bytes bytes) {
    std::uint32_t frames = 0;
    // Opening the stream and setting up the reader happen inside scan, so they are timed in every
    // iteration.
    for (auto _ : state) {
        frames = scan(bytes);
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["frames"] = frames;
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

std::vector<fs::path> streams_in(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> paths;
    // A directory that does not exist gives an empty list, so its benchmarks are left out without
    // an error.
    if (!fs::is_directory(dir)) return paths;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        // The prefix counts only at the start of the name, and an empty one matches every name.
        // The extensions are case-sensitive.
        if (name.rfind(prefix, 0) == 0 && (ext == ".mp2" || ext == ".mp3"))
            paths.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the benchmarks in the same order
    // from run to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    const char* bench_data = std::getenv("VELMO_BENCH_DATA");
    // Inputs are loaded as they are registered, before the filter is parsed, so a filtered run
    // still reads every file.
    for (const fs::path& path : streams_in(bench_data ? bench_data : VELMO_BENCH_DATA, "piece_")) {
        benchmark::RegisterBenchmark(("scan/" + path.stem().string()).c_str(), scan_benchmark,
                                     read_file(path))
            ->Unit(benchmark::kMillisecond);
    }
    for (const fs::path& path : streams_in(VELMO_TEST_DATA, "")) {
        benchmark::RegisterBenchmark(("scan/fixture/" + path.stem().string()).c_str(),
                                     scan_benchmark, repeated(read_file(path)))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
