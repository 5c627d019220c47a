#pragma once

// The one writer: carries a run's outputs out, each into a new output file
// (see output_file.h), and gives them their names together at the commit.
// It prints nothing and ends nothing: a failure is returned, with what it
// concerns, for the command line to name.
//
// The commit point is the rename of the last output over its name. Before
// it, whatever happens (a failed rename, a name that has come to lead to the
// input, a signal, too little memory) leaves every old file as it was and
// nothing of the run: each old file is kept by a hidden link until the last
// rename is done, and put back when one fails; signals are held off from the
// first rename to the last. From the commit point on, the outputs are the
// run's result: a signal only is noted (signal_removal.h), and the run ends
// as complete; the hidden links of the old files go after it, outside the
// window in which signals are held, since freeing a large file takes long.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "output/plan.h"
#include "scan/scan.h"
#include "stream/input_file.h"

namespace velmo {

// What failed: a read of the input (it had fewer bytes than the plan
// takes), the creation of an output, a write to it (its close and its rename
// included), its rename, an output that is the input or is not a file, the
// memory; path names the output.
struct WriteFailure {
    enum Kind { none, reading, creating, writing, renaming, input_named, not_a_file, memory };
    Kind kind = none;
    std::string path;
    int error = 0;  // the failed call's errno; 0 for a read that found the input shorter
};

// The path of the plan's output of that index, made when needed: a split
// keeps its pieces' names once, as a pattern, not once per piece.
using OutputNamer = std::function<std::string(std::size_t)>;
// The plan's output of that index, made when it is written.
using OutputMaker = std::function<Output(std::size_t)>;

// Outputs a run has written and closed but not yet given their names: the
// output of a cut, or the pieces of a split. Each keeps its one slot in the
// registry of signal_removal.h while its temporary file has a name. Outputs
// are reserved up front, so that the names the slots point into stay where
// they are.
struct PendingOutputs {
    std::vector<OutputFile> outputs;
    OutputFolders folders;
    OutputNamer name_of;
    const FileIdentity* input = nullptr;  // no output may be it; null: none to compare
    bool files_only = false;              // a split: every output a regular file or none
    unsigned threads =
        1;  // that may sum a made header frame's music CRC while its bytes are copied
};

// Discards every output: after a failure, which has left the old files as
// they were. Nothing else is ever removed.
void abandon_outputs(PendingOutputs& pending);

// Room for count outputs, each then written in turn from make (standard_output
// for a cut's: see output_file.h; -1 for none), closed but not yet under its
// name: its input ranges in the kernel where a range starts on a page
// boundary, else (and whatever the kernel leaves) through one buffer of
// copy_chunk_size bytes, and its made bytes as they are. A made header
// frame whose sums are pending gets them from its bytes as they are copied
// (through the buffer; on a thread beside the copy, which reads them again,
// where threads is above 1), and is written last, in its place, or, in an
// output written in place, from one read of them before.
// False on a failure, which is said in failure; pending is to be abandoned
// then.
[[nodiscard]] bool write_plan(std::FILE* input, std::size_t count, const OutputMaker& make,
                              int standard_output, PendingOutputs& pending,
                              WriteFailure& failure);

// Every pending output takes its name, in order, up to the commit point (see
// above). False on a failure, said in failure, with every old file put back;
// pending is to be abandoned then.
[[nodiscard]] bool commit_outputs(PendingOutputs& pending, WriteFailure& failure);

}  // namespace velmo
