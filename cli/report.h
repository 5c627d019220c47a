#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "output/writer.h"
#include "scan/scan.h"
#include "stream/bit_reader.h"

namespace velmo {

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

// Ends the process after a failure of the writer: every output of pending
// is abandoned, then the message that names the input or the output.
[[noreturn]] void abandon_run(PendingOutputs& pending, const WriteFailure& failure,
                              const char* input_path);

// What report_and_copy does first: ends the process when the scan saw no
// complete frame or no start frame, takes the input's size and settles the
// range.
ByteRange settle_scanned_range(BitReader& reader, const CutOptions& options, ScanState& state,
                               std::uint32_t& file_size);

// The length of the input, which must still fit 32-bit offsets.
std::uint32_t input_size(std::FILE* input, const char* input_path);

// The start and the length line, in the order the report shows them.
void print_range_lines(std::uint32_t first_frame, double start_seconds, std::uint32_t start_byte,
                       std::uint32_t frames, double seconds, std::uint32_t bytes);

// The start and length lines of the settled range, wrapped and negative
// values included.
void print_report(const ScanState& state, const ByteRange& range);

// A play time as a clock time: M:SS.mmm, or H:MM:SS.mmm from an hour on.
std::string clock_text(double seconds);

// For an empty or inverted range, one line on standard error that says why,
// by the end option given (none for an open end).
void say_why_empty(const CutOptions& options, const ScanState& state, const ByteRange& range);

// Refuses an empty or inverted range with its message.
void check_range(const ScanState& state, const ByteRange& range);

}  // namespace velmo
