#pragma once

// The one writer: carries a run's outputs out, each into a new output file
// (see output_file.h), and gives them their names together at the commit.
// It prints nothing and ends nothing: a failure is returned, with what it
// concerns, for the command line to name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "output/plan.h"
#include "scan/scan.h"

namespace velmo {

// What failed: a read of the input, the creation of an output or a write to
// it (its close and its rename included); path names the output.
struct WriteFailure {
    enum Kind { none, reading, creating, writing, renaming };
    Kind kind = none;
    std::string path;
    int error = 0;  // the failed call's errno; 0 for a read that found the input shorter
};

// Outputs a run has written and closed but not yet given their names (see
// output_file.h): the output of a cut, or the pieces of a split, which take
// their names together once the last is written, so that a failure leaves
// every existing file as it was. Each keeps its one slot in the registry of
// signal_removal.h from its creation on: what a signal removes is its
// temporary file until the rename, then the output (a piece that has taken
// its name is removed when a later one fails), nothing for an output written
// in place; every slot is given up once all have their names. Outputs are
// reserved up front, so that the paths the slots point into stay where they
// are.
struct PendingOutputs {
    std::vector<OutputFile> outputs;
    std::size_t committed = 0;  // outputs that have taken their names
};

// Room for count outputs.
void pending_outputs_begin(PendingOutputs& pending, std::size_t count);

// Discards every output that has not taken its name and removes those that
// have (when they replaced a regular file or none). Nothing else is ever
// removed. What a failure leads to before its message.
void abandon_outputs(PendingOutputs& pending);

// Writes output from input into a new file of its path (standard_output:
// see output_file.h; -1 for none), which goes on pending, closed but not yet
// under its name: its input ranges in the kernel where a range starts on a
// page boundary, else (and whatever the kernel leaves) through one buffer of
// copy_chunk_size bytes, and its made bytes as they are. False on a failure,
// which is said in failure; this output is discarded then, and pending is
// to be abandoned.
[[nodiscard]] bool write_output_file(std::FILE* input, const Output& output, int standard_output,
                                     PendingOutputs& pending, WriteFailure& failure);

// Room on pending for every output of the plan, then each written in turn
// (write_output_file; standard_output for each, -1 for none).
[[nodiscard]] bool write_plan(std::FILE* input, const std::vector<Output>& outputs,
                              int standard_output, PendingOutputs& pending,
                              WriteFailure& failure);

// Every pending output takes its name, in order, with signals held off, and
// nothing is removed on a signal any more: a signal that comes meanwhile ends
// the process once all have their names. False on a failed rename, said in
// failure; pending is to be abandoned then.
[[nodiscard]] bool commit_outputs(PendingOutputs& pending, WriteFailure& failure);

}  // namespace velmo
