#pragma once

#include <cstdint>

#include "cli/command_line.h"
#include "cli/piece_names.h"
#include "scan/pieces.h"
#include "scan/scan.h"
#include "stream/bit_reader.h"

namespace velmo {

// The names of a split's pieces, from the output path. A path that cannot be
// a pattern is refused: one line on standard error names it and says why,
// then the usage text ends the process with status 1.
NamePattern name_pattern_or_usage(const CutOptions& options);

// The last stage of a split, in place of report_and_copy: the same checks of
// the scan and the range (an empty or inverted range shows the single range's
// lines before its message); the same-file rule for every piece's name; for
// each piece its name, start and length lines, all before the first copy (a
// header frame that the single cut would rewrite is rewritten the same way, in
// the first piece, and said so behind its lines); the
// entire-copy rule when the range is one piece that is the whole input; then
// the pieces, one after the other, each into a temporary file beside its
// name, and once the last is complete, every one under its name. A failure
// (a signal too) removes every piece this run has made and ends the process
// with the message that names the file; existing files of the pieces' names
// stay as they were, and nothing else is removed. Returns the exit status 0.
int report_and_copy_pieces(BitReader& reader, const CutOptions& options, ScanState& state,
                           const PieceLog& log, const NamePattern& pattern);

}  // namespace velmo
