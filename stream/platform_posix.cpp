/*
 * Answers the questions the layers above put about files, streams, signals and processors with
 * POSIX and Linux calls, keeping no state of its own between them. What a path or a descriptor is
 * goes through stat or fstat into one conversion, which both share; where the call fails, the
 * errno goes back in place of the facts. Reopening a descriptor relies on the same facts to prove
 * that both descriptors mean one file. Failures come back as values: false, null, -1 or facts not
 * known.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

#include "stream/platform.h"

namespace velmo {

namespace {

FileFacts facts_of(const struct stat& status) {
    FileFacts facts;
    facts.known = true;
    facts.regular = S_ISREG(status.st_mode);
    facts.directory = S_ISDIR(status.st_mode);
    // st_size is signed: a negative one becomes 0 rather than a huge unsigned size.
    facts.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    facts.identity = FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                  static_cast<std::uint64_t>(status.st_ino)};
    struct stat null_device {};
    // The device number is compared, not the inode, so a node of the null device under another
    // name counts too. Only a character device costs the second stat.
    facts.null_device = S_ISCHR(status.st_mode) && stat("/dev/null", &null_device) == 0 &&
                        status.st_rdev == null_device.st_rdev;
    return facts;
}

}  // namespace

FileFacts facts_of_descriptor(int descriptor) {
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        FileFacts unknown;
        // A negative descriptor never reaches fstat, so errno would be stale there; EBADF stands
        // in for it.
        unknown.error = descriptor < 0 ? EBADF : errno;
        return unknown;
    }
    return facts_of(status);
}

FileFacts facts_of_path(const char* path) {
    struct stat status {};
    if (stat(path, &status) != 0) {
        FileFacts unknown;
        unknown.error = errno;
        return unknown;
    }
    return facts_of(status);
}

long read_at(int descriptor, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = pread(descriptor, to, n, static_cast<off_t>(offset));
        // Only a read broken off by a signal is tried again; a short count goes back to the caller
        // as it is.
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

bool read_exactly_at(int descriptor, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    return pread(descriptor, to, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// Opened again through /proc: reads of one open file from many threads
// contend for its shared state in the kernel (its reference count and
// read-ahead state), which costs more than the reads.
int reopen_for_reading(int descriptor) {
    if (descriptor < 0) return -1;
    // The longest path has 14 characters, 10 digits and the null, 25 of the 40.
    std::array<char, 40> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", descriptor);
    const int reopened = open(path.data(), O_RDONLY | O_CLOEXEC);
    if (reopened < 0) return -1;
    const FileFacts mine = facts_of_descriptor(reopened);
    const FileFacts theirs = facts_of_descriptor(descriptor);
    // The new descriptor is handed out only if device and inode match the old one's; otherwise it
    // is closed here, as the caller sees only -1.
    if (!mine.known || !theirs.known || !(mine.identity == theirs.identity)) {
        close(reopened);
        return -1;
    }
    return reopened;
}

void close_descriptor(int descriptor) {
    if (descriptor >= 0) close(descriptor);
}

std::FILE* open_for_reading(const char* path) {
    return std::fopen(path, "rb");
}

std::FILE* duplicate_for_reading(std::FILE* stream) {
    const int from = stream == nullptr ? STDIN_FILENO : fileno(stream);
    const int descriptor = fcntl(from, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "rb");
    // Where fdopen fails, nothing else owns the new descriptor yet; once it succeeds, fclose on
    // the stream closes it.
    if (file == nullptr && descriptor >= 0) close(descriptor);
    return file;
}

std::int64_t stream_position(std::FILE* stream) {
    return ftello(stream);
}

bool seek_stream(std::FILE* stream, std::uint64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t stream_size(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    return std::ftell(stream);
}

bool remove_path(const char* path) {
    return unlink(path) == 0;
}

bool is_symbolic_link(const char* path) {
    struct stat status {};
    // lstat looks at the link itself: a link whose target is gone is still a link here, while
    // facts_of_path finds nothing.
    return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

void raise_descriptor_limit() {
    rlimit limit{};
    // The soft limit may rise as far as the hard one without privileges. If setting it fails, the
    // old limit simply stays.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency may answer 0 when it cannot tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_streams() {}

void with_signals_held_off(const std::function<void()>& start) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    start();
    // Puts back the mask as it was, so signals the caller had already blocked stay blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velmo
