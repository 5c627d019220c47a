#pragma once

// Reading the input ahead of the scan, on a thread of its own.
//
// Without it the scan spends about a quarter of its time waiting for read
// requests, which copy the file out of the page cache; with it the copy of
// the next block runs while the reader hands out the bits of this one. The
// thread reads the file's descriptor with pread from the file's position on,
// in the reader's requests of buffer_size bytes, read_ahead_requests of them
// to a block, into two blocks in turn; a block is handed over whole. The
// reader takes a block where it would make its next read request: the bytes
// it keeps (the unread ones, and the last byte taken) are carried in front
// of the block, and the buffer then is that block. Every value the reader
// hands out, bytes_consumed, bits_left and end_of_stream included, is what
// its own read requests would give; file_exhausted is set when a request
// delivered fewer than buffer_size bytes, as there.
//
// The thread never touches the FILE, so the stream's own buffer and position
// stay the caller's; a failed read ends the reading ahead like the end of
// the file, and counts as a read error once the reader takes its block.

#include <cstdint>

#include "stream/bit_reader.h"

namespace velmo {

inline constexpr std::int32_t read_ahead_requests = 8;

// Starts reading the reader's file ahead from its current position. The
// reader must not have read anything yet. False, and the reader keeps
// making its own requests, when the file has no descriptor, its position
// cannot be told, or no thread or memory can be had.
bool read_ahead_start(BitReader& reader);

// The reader's source while the thread reads ahead: the next block for the
// reader, with buffer[from] to buffer[fill - 1]
// carried in front of it (from in 0..read_pos; the fill - from bytes kept
// are at most reader_window_bytes + 1, the unread bytes of a top-up short of
// its wanted bytes and the last byte taken). read_pos moves down by from.
void read_ahead_take(BitReader& reader, std::int32_t from);

// Ends the reading ahead, waiting for a read in flight. The reader hands out
// nothing more afterwards; its file is the caller's, to seek and read. Does
// nothing when no reading ahead runs.
void read_ahead_stop(BitReader& reader);

}  // namespace velmo
