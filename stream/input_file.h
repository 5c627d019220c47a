#pragma once

// The input, opened once: its stream and descriptor, and what the system
// said of it at the opening, for every part of a run to read; and the one
// test whether two names lead to the same file.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace velmo {

// A file as the system knows it, whatever its names.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity file_identity(const struct stat& status) {
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

// Whether the two are the same file: a hard link has the same inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
    return file_identity(a) == file_identity(b);
}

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
    struct stat status {};
    if (input.descriptor < 0) return input;
    if (fstat(input.descriptor, &status) != 0) {
        input.error = errno;
        return input;
    }
    input.known = true;
    input.regular = S_ISREG(status.st_mode);
    input.directory = S_ISDIR(status.st_mode);
    input.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    input.identity = file_identity(status);
    return input;
}

// Whether path (stat follows symbolic links) names the input.
inline bool names_input(const char* path, const InputFile& input) {
    struct stat status {};
    return input.known && stat(path, &status) == 0 && file_identity(status) == input.identity;
}

}  // namespace velmo
