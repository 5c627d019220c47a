#pragma once

// Test-only: read_command_line as a yes or no.

#include "cli/command_line.h"

namespace velmo::test {

// True when the command line is accepted.
inline bool parse_command_line(int argc, const char* const* argv, CutOptions& options) {
    return read_command_line(argc, argv, options).verdict == Verdict::accepted;
}

}  // namespace velmo::test
