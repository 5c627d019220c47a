// The scan's reading of its input without the scan: THREADS threads take the
// file's 2 MiB chunks in turn, each thread through a descriptor of its own,
// and read every chunk with 32 KiB pread calls into one buffer that nothing
// looks at. bench/compare.sh times it beside the scan on threads: no scan
// that reads its input this way is faster than this floor.
//
//   build/bench/bench/read_floor FILE THREADS

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t chunk_bytes = 2u << 20;
constexpr std::size_t read_bytes = 32768;

struct Shared {
    const char* path;
    std::uint64_t size;
    std::atomic<std::uint64_t> next_chunk{0};
    std::atomic<bool> failed{false};
};

bool read_chunk(int descriptor, std::vector<char>& buffer, std::uint64_t from, std::uint64_t end) {
    for (std::uint64_t at = from; at < end;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(read_bytes, end - at));
        const ssize_t got = pread(descriptor, buffer.data(), wanted, static_cast<off_t>(at));
        if (got <= 0) return false;
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

void read_chunks(Shared& shared) {
    const int descriptor = open(shared.path, O_RDONLY);
    if (descriptor < 0) {
        shared.failed = true;
        return;
    }
    std::vector<char> buffer(read_bytes);
    const std::uint64_t chunks = (shared.size + chunk_bytes - 1) / chunk_bytes;
    for (std::uint64_t k; (k = shared.next_chunk++) < chunks;) {
        const std::uint64_t from = k * chunk_bytes;
        if (!read_chunk(descriptor, buffer, from, std::min(shared.size, from + chunk_bytes)))
            shared.failed = true;
    }
    close(descriptor);
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 3 ? std::atoi(argv[2]) : 0;
    if (threads < 1) {
        std::fprintf(stderr, "usage: read_floor FILE THREADS\n");
        return 2;
    }
    struct stat status {};
    if (stat(argv[1], &status) != 0) {
        std::fprintf(stderr, "read_floor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    Shared shared{argv[1], static_cast<std::uint64_t>(status.st_size)};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(read_chunks, std::ref(shared));
    for (std::thread& worker : workers)
        worker.join();
    if (shared.failed) {
        std::fprintf(stderr, "read_floor: %s: a read failed\n", argv[1]);
        return 1;
    }
    return 0;
}
