#pragma once

// The input, opened once: its stream and descriptor, and what the system
// said of it at the opening, for every part of a run to read; and the one
// test whether a name leads to the input (see platform.h for what the system
// says of a file).

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "stream/platform.h"

namespace velmo {

struct InputFile {
    std::FILE* file = nullptr;  // the reader's, which closes it
    int descriptor = -1;
    bool known = false;    // the system told what the file is
    int error = 0;         // why not: the errno of its fstat
    bool regular = false;  // a regular file (only such an input is cut)
    bool directory = false;
    std::uint64_t size = 0;
    FileIdentity identity{};
};

// What the system says of the open file.
inline InputFile describe_input(std::FILE* file) {
    InputFile input;
    input.file = file;
    input.descriptor = file == nullptr ? -1 : fileno(file);
    if (input.descriptor < 0) return input;
    const FileFacts facts = facts_of_descriptor(input.descriptor);
    input.known = facts.known;
    input.error = facts.error;
    input.regular = facts.regular;
    input.directory = facts.directory;
    input.size = facts.size;
    input.identity = facts.identity;
    return input;
}

// Whether path (symbolic links followed) names the input.
inline bool names_input(const char* path, const InputFile& input) {
    const FileFacts facts = facts_of_path(path);
    return input.known && facts.known && facts.identity == input.identity;
}

}  // namespace velmo
