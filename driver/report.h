#pragma once

#include <cstdint>

#include "driver/cut_options.h"
#include "driver/scan.h"
#include "stream/bit_reader.h"

namespace velmo {

inline constexpr std::uint32_t copy_chunk_size = 32768;

// Where the copy starts and stops in the input; the byte at end_byte is not
// copied.
struct ByteRange {
    std::uint32_t start_byte;
    std::uint32_t end_byte;
};

// The last stage of a run: checks what the scan found, settles the end of the
// range (end_position), writes the start and length lines, refuses an empty
// or inverted range, applies the entire-copy rule and copies the range's
// bytes from the reader's file into the output (see output_file.h; the
// descriptor standard_output when the output is standard output, else -1).
// Closes the reader and returns the exit status 0; every failure ends the
// process with its message and status 1, and removes the temporary output
// file first, so that an existing output stays as it was.
int report_and_copy(BitReader& reader, const CutOptions& options, ScanState& state,
                    int standard_output);

// The end of the range, given the input's size: without an end option the
// last complete frame and the end of the input; with one, end_position, or
// the last complete frame when the rule never settled.
ByteRange settle_range(const CutOptions& options, ScanState& state, std::uint32_t file_size);

}  // namespace velmo
