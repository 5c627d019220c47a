/*
 * Gets memory and a reader on the input, ending the process through fatal on failure, so callers
 * check no result.
 */
#include "cli/input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/fatal.h"
#include "cli/messages.h"

namespace velmo {

void* alloc_or_die(std::int32_t size) {
    const auto bytes = static_cast<std::size_t>(size);
    // malloc(0) may return null, which would pass for exhaustion; asking for one byte keeps size 0
    // valid.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) fatal("%s", msg_not_enough_memory);
    std::memset(block, 0, bytes);
    return block;
}

void bit_reader_open(BitReader& reader, const char* path, std::int32_t buffer_size) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        say_why(cannot_open, path, errno);
        fatal(msg_could_not_open, path);
    }
    bit_reader_attach_or_die(reader, file, buffer_size);
}

void bit_reader_attach_or_die(BitReader& reader, std::FILE* file, std::int32_t buffer_size) {
    if (!bit_reader_attach(reader, file, buffer_size)) fatal("%s", msg_not_enough_memory);
}

}  // namespace velmo
