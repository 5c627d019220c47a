#include "stream/read_ahead.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace velmo {

namespace {

// Room in front of a block for the bytes the reader keeps.
constexpr std::int32_t front_bytes = reader_window_bytes + 16;

enum class BlockState { free, ready, in_use };

struct Block {
    std::uint8_t* memory = nullptr;  // front_bytes, then the block, then padding
    std::int32_t delivered = 0;
    bool exhausted = false;  // a request delivered fewer bytes than asked
    bool failed = false;     // ... because a read failed
    int error = 0;           // the failed read's errno
    BlockState state = BlockState::free;
};

}  // namespace

struct ReadAhead {
    int descriptor = -1;
    off_t offset = 0;  // of the next request; the thread's own
    std::int32_t request_size = 0;
    std::uint8_t* own_buffer = nullptr;  // the reader's, given back at the stop
    ReaderSource own_source;             // the same
    std::array<Block, 2> blocks{};
    std::size_t next_taken = 0;  // the block the reader takes next
    bool stop = false;
    bool finished = false;  // the thread has made its last request
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
};

namespace {

std::int32_t block_bytes(const ReadAhead& ahead) {
    return ahead.request_size * read_ahead_requests;
}

// One read request: up to request_size bytes at the next offset, fewer only
// at the end of the file or on a failed read.
std::int32_t request(ReadAhead& ahead, std::uint8_t* to, bool& failed, int& error) {
    std::int32_t got = 0;
    while (got < ahead.request_size) {
        const ssize_t n = pread(ahead.descriptor, to + got,
                                static_cast<std::size_t>(ahead.request_size - got), ahead.offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            if (failed) error = errno;
            break;
        }
        got += static_cast<std::int32_t>(n);
        ahead.offset += n;
    }
    return got;
}

void fill_block(ReadAhead& ahead, Block& block) {
    std::uint8_t* body = block.memory + front_bytes;
    block.delivered = 0;
    for (std::int32_t i = 0; i < read_ahead_requests && !block.exhausted; ++i) {
        const std::int32_t got = request(ahead, body + block.delivered, block.failed, block.error);
        block.delivered += got;
        block.exhausted = got < ahead.request_size;
    }
}

// The blocks in turn, each as soon as the reader has let go of it, until a
// request comes up short or the stop.
void read_blocks(ReadAhead& ahead) {
    std::unique_lock lock(ahead.mutex);
    for (std::size_t next = 0; !ahead.finished; next ^= 1) {
        Block& block = ahead.blocks[next];
        ahead.changed.wait(lock, [&] { return ahead.stop || block.state == BlockState::free; });
        if (ahead.stop) return;
        lock.unlock();
        fill_block(ahead, block);
        lock.lock();
        block.state = BlockState::ready;
        ahead.finished = block.exhausted;
        ahead.changed.notify_all();
    }
}

void release(ReadAhead* ahead) {
    for (Block& block : ahead->blocks)
        std::free(block.memory);
    delete ahead;
}

}  // namespace

bool read_ahead_start(BitReader& reader) {
    const int descriptor = fileno(reader.file);
    const off_t offset = descriptor < 0 ? -1 : ftello(reader.file);
    if (offset < 0) return false;
    auto* ahead = new (std::nothrow) ReadAhead;
    if (ahead == nullptr) return false;
    ahead->descriptor = descriptor;
    ahead->offset = offset;
    ahead->request_size = reader.buffer_size;
    ahead->own_buffer = reader.buffer;
    const auto size =
        static_cast<std::size_t>(front_bytes + block_bytes(*ahead) + reader_padding_bytes);
    for (Block& block : ahead->blocks) {
        block.memory = static_cast<std::uint8_t*>(std::calloc(size, 1));
        if (block.memory == nullptr) {
            release(ahead);
            return false;
        }
    }
    // the thread starts with every signal held off, so that a signal's handler
    // runs on the thread that owns the files it removes, which stops meanwhile
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        ahead->thread = std::thread(read_blocks, std::ref(*ahead));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        release(ahead);
        return false;
    }
    reader.read_ahead = ahead;
    ahead->own_source = reader.source;
    reader.source = ReaderSource{read_ahead_take, ahead, read_ahead_stop};
    return true;
}

void read_ahead_take(BitReader& reader, std::int32_t from) {
    ReadAhead& ahead = *reader.read_ahead;
    Block& block = ahead.blocks[ahead.next_taken];
    std::unique_lock lock(ahead.mutex);
    ahead.changed.wait(lock, [&] { return block.state == BlockState::ready || ahead.finished; });
    const bool none = block.state != BlockState::ready;  // the file ended in the last one
    const std::int32_t carried = reader.fill - from;
    std::uint8_t* const start = block.memory + front_bytes - carried;
    std::memcpy(start, reader.buffer + from, static_cast<std::size_t>(carried));
    Block& left = ahead.blocks[ahead.next_taken ^ 1];
    if (left.state == BlockState::in_use) left.state = BlockState::free;
    block.state = BlockState::in_use;
    ahead.next_taken ^= 1;
    lock.unlock();
    ahead.changed.notify_all();

    reader.buffer = start;
    reader.read_pos -= from;
    reader.fill = carried + (none ? 0 : block.delivered);
    reader.file_exhausted = none || block.exhausted ? 1 : 0;
    if (!none && block.failed) {
        reader.read_failed = 1;
        reader.read_error = block.error;
    }
}

void read_ahead_stop(BitReader& reader) {
    ReadAhead* ahead = reader.read_ahead;
    if (ahead == nullptr) return;
    {
        const std::lock_guard lock(ahead->mutex);
        ahead->stop = true;
    }
    ahead->changed.notify_all();
    ahead->thread.join();
    reader.buffer = ahead->own_buffer;
    reader.source = ahead->own_source;
    reader.fill = 0;
    reader.read_pos = 0;
    reader.file_exhausted = 1;
    reader.read_ahead = nullptr;
    release(ahead);
}

}  // namespace velmo
