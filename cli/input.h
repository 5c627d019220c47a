#pragma once

#include <cstdint>

#include "stream/bit_reader.h"

namespace velmo {

// A zero-filled block of size bytes; on exhaustion prints the out-of-memory
// line and exits with status 1.
void* alloc_or_die(std::int32_t size);

// Opens path ("rb") and sets the reader up on it; on failure prints the open
// message (or the out-of-memory line) and exits with status 1. Nothing is
// read yet.
void bit_reader_open(BitReader& reader, const char* path, std::int32_t buffer_size);

// The same on a stream that is already open.
void bit_reader_attach_or_die(BitReader& reader, std::FILE* file, std::int32_t buffer_size);

}  // namespace velmo
