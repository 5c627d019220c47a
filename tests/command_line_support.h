#pragma once

// Test-only: read_command_line as a yes or no, and the options of a cut of
// "in" into "out" with some arguments behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace velmo::test {

// True when the command line is accepted.
inline bool parse_command_line(int argc, const char* const* argv, CutOptions& options) {
    return read_command_line(argc, argv, options).verdict == Verdict::accepted;
}

// The options of velmo in out args..., which must be accepted.
inline CutOptions options_of(std::vector<std::string> args) {
    args.insert(args.begin(), {"velmo", "in", "out"});
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    CutOptions options;
    EXPECT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), options));
    return options;
}

}  // namespace velmo::test
