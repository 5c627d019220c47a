#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/cut_options.h"
#include "driver/output_file.h"
#include "driver/scan.h"
#include "stream/bit_reader.h"

namespace velmo {

struct HeaderFramePlan;

// The chunk of a copy through this process: small enough to stay in the
// processor's cache between the read and the write.
inline constexpr std::uint32_t copy_chunk_size = 131072;
// The kernel copies a range page by page when it starts on this boundary.
inline constexpr std::uint32_t input_page_size = 4096;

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

// Outputs a run has written and closed but not yet given their names (see
// output_file.h): the output of a cut, or the pieces of a split, which take
// their names together once the last is written, so that a failure leaves
// every existing file as it was. removal holds, for each output, what a
// signal removes: the temporary file until the rename, the output after it
// (a piece that has taken its name is removed when a later one fails), null
// for an output written in place. The signal handler is given it as one list
// (signal_removal.h); outputs are reserved up front, so that the paths it
// points into stay where they are.
struct PendingOutputs {
    std::vector<OutputFile> outputs;
    std::unique_ptr<std::atomic<const char*>[]> removal;
    std::size_t capacity = 0;
    std::size_t committed = 0;  // outputs that have taken their names
};

// Room for count outputs, and their list registered for removal on a signal.
void pending_outputs_begin(PendingOutputs& pending, std::size_t count);

// Discards every output that has not taken its name, removes those that have
// (when they replaced a regular file or none), then ends the process with the
// message, formatted with path. Nothing else is ever removed.
[[noreturn]] void abandon_outputs(PendingOutputs& pending, const char* message, const char* path);

// Copies the bytes of range from input into a new output named output_path
// (standard_output: see output_file.h; -1 for none), which goes on pending,
// closed but not yet under its name: in the kernel when the range starts on
// a page boundary, else (and whatever the kernel leaves) through one buffer
// of copy_chunk_size bytes; a header frame to rewrite (see
// header_frame_plan.h) in place of the input's bytes. A failure abandons
// pending with the message that names the input or this output.
void copy_to_output(std::FILE* input, const char* input_path, const ByteRange& range,
                    const HeaderFramePlan& header_frame, const std::string& output_path,
                    int standard_output, PendingOutputs& pending);

// Every pending output takes its name, in order, with signals held off, and
// nothing is removed on a signal any more: a signal that comes meanwhile ends
// the process once all have their names. A failed rename abandons pending.
void commit_outputs(PendingOutputs& pending);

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

// Refuses an empty or inverted range with its message.
void check_range(const ScanState& state, const ByteRange& range);

// The end of the range, given the input's size: without an end option the
// last complete frame and the end of the input; with one, end_position, or
// the last complete frame when the rule never settled.
ByteRange settle_range(const CutOptions& options, ScanState& state, std::uint32_t file_size);

}  // namespace velmo
