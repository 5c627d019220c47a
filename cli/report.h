#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "cli/piece_names.h"
#include "output/gapless_plan.h"
#include "output/header_frame_plan.h"
#include "output/tag_plan.h"
#include "output/writer.h"
#include "scan/pieces.h"
#include "scan/scan.h"
#include "stream/bit_reader.h"
#include "stream/input_file.h"

namespace velmo {

// The last stage of a run: checks what the scan found, settles the end of the
// range (end_position), refuses an empty or inverted range (showing its
// lines first), makes the plan (one output for a cut; for a split, with
// pattern, one per piece, none of whose names may name the input), prints
// it (each output's start and length lines, a split's piece by name, a
// header frame rewritten in it, and its tags' lines), applies the entire-copy rule to a plan of
// one output that is the whole input, and writes the outputs from the
// reader's file (standard_output: see output_file.h; -1 for none), which
// take their names together once the last is complete. Closes the reader and
// returns the exit status 0. A gapless input (gapless, targets: see
// output/gapless_plan.h) gives Layer III outputs that play exactly their
// samples, each with a line that says which; every failure (a signal too) removes every
// output this run has made and ends the process with the message that names
// the file; existing files of the outputs' names stay as they were.
//
// A split's pattern takes its width from the count (fit_piece_count). Before
// the plan is printed, a split whose pieces' names lead to the input or to
// one file is refused; before anything is written, a report that standard
// output did not take fails the run (check_report_written). pending holds
// the folders opened so far (a cut's before the scan) and what no output
// may be. A signal that comes after the commit point is reported on standard
// error and the run ends as complete.
int report_and_write(BitReader& reader, const InputFile& input, const CutOptions& options,
                     ScanState& state, const PieceLog& log, const InputHeaderFrame& header,
                     const InputTags& tags, NamePattern* pattern, int standard_output, const GaplessInput& gapless,
                     const SampleTargets& targets, PendingOutputs& pending);

// Every line printed so far has reached standard output, or the run ends
// with a message on standard error and status 1 (a full disk: nothing has
// been written yet).
void check_report_written();

// Ends the process after a failure of the writer: every output of pending
// is abandoned, then the message that names the input or the output.
[[noreturn]] void abandon_run(PendingOutputs& pending, const WriteFailure& failure,
                              const char* input_path);

// What report_and_write does first: ends the process when the scan saw no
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
