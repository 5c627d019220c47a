#pragma once

#include <string>

#include "cli/command_line.h"
#include "output/tag_plan.h"
#include "scan/pieces.h"
#include "scan/scan.h"
#include "scan/silence_scan.h"
#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/input_file.h"

namespace velmo {

inline constexpr auto sample_area_size = static_cast<std::int32_t>(sizeof(SampleArea));

// One whole run: banner, command line, the input's checks, the scan, the
// report and the copy. Returns the exit status 0; every error ends the
// process with its message and status 1. argv[0] is not examined.
int run_cutter(int argc, const char* const* argv);

// Refuses, in this order, an input that is not a regular file (the copy must
// seek in it), an output_path (the output, or a split's first piece) that
// names the input file itself (any spelling, a hard link or a symbolic link;
// standard_output, when not -1, is the output's descriptor), and an input of
// 4 GiB or more (offsets are 32-bit). Nothing has been read yet.
void check_input_file(const InputFile& input, const CutOptions& options,
                      const std::string& output_path, int standard_output);

// Ends the process with the output's create message, behind its reason on
// standard error, when the output (or a split's first piece) could not be
// created (output_creatable); nothing is made or left behind.
void check_output_creatable(const std::string& output_path);

// Opens the input as the reader's: the file named by options.input_path, or
// for "-" standard input, read from its first byte. Returns what every part
// of the run reads of it.
InputFile open_input(BitReader& reader, const CutOptions& options);

// The tags around the input's audio (tags.h); none for an input that is not
// a regular file, which is scanned to its end. Ends the process with the
// input's read message when reading failed.
TagLayout find_input_tags(const InputFile& input, const CutOptions& options);

// Finds the first syncword behind the tags in front of layout, and no
// earlier than search_from, and scans the frames up to the tags behind.
// Ends the process with "no sync-code" when there is none, and with the
// input's read message when reading failed (not at its end). A piece log,
// when given, records the pieces of a split. A silence log, when given, gets
// the silences of the range: the scan then runs on one thread. Returns the
// input's tags, their bytes read but with -x. When a large part of what the
// scan read lies outside frames, a line on standard error says so.
InputTags scan_input(BitReader& reader, const InputFile& input, const CutOptions& options,
                     const TagLayout& layout, ScanState& state, BodyScratch& scratch,
                     PieceLog* pieces = nullptr, SilenceLog* silences = nullptr,
                     std::uint32_t search_from = 0);

}  // namespace velmo
