#pragma once

#include <cstdint>

#include "cli/command_line.h"
#include "cli/piece_names.h"
#include "stream/input_file.h"

namespace velmo {

// The names of a split's pieces, from the output path. A path that cannot be
// a pattern is refused: one line on standard error names it and says why,
// then the usage text ends the process with status 1.
NamePattern name_pattern_or_usage(const CutOptions& options);

// Before anything is written: no piece of the count may name the input
// file, by any spelling, hard link or symbolic link; ends the process with
// the same-file message when one does.
void refuse_names_of_input(const InputFile& input, const NamePattern& pattern,
                           std::uint32_t count);

// Before anything is written: no two pieces of the count may lead to one
// file (after symbolic links and ..); ends the process naming both when two
// do.
void refuse_pieces_of_one_file(const NamePattern& pattern, std::uint32_t count);

// Before the scan: a split whose output path is a device, /dev/null, a FIFO
// or a socket is refused (its pieces would be files beside it).
void refuse_split_into_non_file(const CutOptions& options);

}  // namespace velmo
