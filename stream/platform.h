#pragma once

// What POSIX systems and Windows do differently, behind one face, for every
// layer above: reading a file at an offset, opening it by a UTF-8 name, what
// the system says a file is, removing one, the processors a run may use and
// whether standard error is a terminal. platform_posix.cpp or
// platform_win32.cpp is built, never both. Paths are UTF-8 here; only the
// Windows side turns them into UTF-16, at the system's door.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velmo {

// A file as the system knows it, whatever its names: device and inode, or
// on Windows the volume's serial number and the file index.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What the system says of an open file or of a path.
struct FileFacts {
    bool known = false;    // the system told what the file is
    int error = 0;         // why not: the errno of the system's answer
    bool regular = false;  // a regular file, not a device, a pipe or a directory
    bool directory = false;
    bool null_device = false;
    std::uint64_t size = 0;  // 64 bits on every system
    FileIdentity identity{};
};

FileFacts facts_of_descriptor(int descriptor);
// Follows symbolic links; known is false when nothing is there.
FileFacts facts_of_path(const char* path);

// Up to n bytes of the open file at offset, whatever its position, which a
// stream on it keeps: the count read, 0 at the end, -1 when the read failed.
long read_at(int descriptor, std::uint8_t* to, std::size_t n, std::uint64_t offset);

// Exactly n bytes at offset, else false.
bool read_exactly_at(int descriptor, std::uint8_t* to, std::size_t n, std::uint64_t offset);

// A new open file of the same file, with its own position and the system's
// own state of it, for a thread of its own; -1 where none can be had.
int reopen_for_reading(int descriptor);
void close_descriptor(int descriptor);

// The file of that name for reading, in binary; null when it cannot be opened.
std::FILE* open_for_reading(const char* path);

// A stream of a new descriptor of the file under stream (which shares its
// position), or of standard input when stream is null; binary.
std::FILE* duplicate_for_reading(std::FILE* stream);

// The stream's position in bytes (64 bits), -1 when it has none.
std::int64_t stream_position(std::FILE* stream);

// Moves the stream to offset from the file's start (64 bits); false when it
// cannot seek.
bool seek_stream(std::FILE* stream, std::uint64_t offset);

// Moves the stream to its end: the file's size as it is now, -1 when the
// stream cannot seek.
std::int64_t stream_size(std::FILE* stream);

// Removes the file of that name; false when it could not be removed.
bool remove_path(const char* path);

// Whether the name itself is a symbolic link (Windows: never, as far as
// velmo follows them).
bool is_symbolic_link(const char* path);

// As many open files as the system gives this process: a split whose pieces
// lie in folders of their own holds each folder open.
void raise_descriptor_limit();

// The processors this process may run on, at least 1.
unsigned usable_processors();

// Whether standard error shows on a terminal (a console on Windows).
bool standard_error_is_terminal();

// Runs start with every signal held off in this thread, so that a thread it
// starts begins with them held off and a signal's handler runs on the
// thread that owns the files it removes. Windows delivers no signals to
// threads: start just runs.
void with_signals_held_off(const std::function<void()>& start);

// The program's arguments in UTF-8: argv as given on POSIX systems; on
// Windows the command line's UTF-16 text, split as the C runtime splits it,
// so that names in any script reach the program whole.
std::vector<std::string> program_arguments(int argc, char** argv);

// Standard input, output and error pass bytes as they are (Windows's text
// mode would turn a cut's LF bytes into CR LF); a console shows UTF-8.
void prepare_standard_streams();

#if defined(_WIN32)
// The system's UTF-16 form of a UTF-8 text, and back (ill-formed sequences
// become U+FFFD).
std::wstring wide_text(const char* text);
std::string utf8_text(const wchar_t* text);
// The errno nearest to a system error code (GetLastError's).
int errno_of(unsigned long error);
#endif

}  // namespace velmo
