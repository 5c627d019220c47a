#pragma once

// The output of a cut. A regular file, or a path where nothing is yet, is
// never written in place: the cut goes to a new temporary file in the same
// directory, which takes the output's name only once its last byte is
// written and the file is closed, so that until then the output's path shows
// the old file or nothing, never a part of the cut. Anything else (a device,
// a FIFO, standard output) is written in place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

// The chunk of a copy through this process: small enough to stay in the
// processor's cache between the read and the write.
inline constexpr std::uint32_t copy_chunk_size = 131072;
// The kernel copies a range page by page when it starts on this boundary.
inline constexpr std::uint32_t input_page_size = 4096;

struct OutputFile {
    int descriptor = -1;  // where the bytes go; -1 once closed
    std::string path;     // as given, for the messages
    std::string target;   // the file that is replaced: path, or where its symbolic links lead
    // the temporary file's path, null-terminated, until the rename; empty when
    // written in place. A vector, so that moving the record keeps the bytes
    // the signal handler has been given where they are.
    std::vector<char> temporary;
    int removal_slot = -1;  // of the temporary file, then of the output it replaced
};

// When the output is standard output ("-", or a path that names the file
// standard output writes to: /dev/stdout, or the file it is redirected to),
// the cut goes to a descriptor of its own, and standard output from now on
// writes to standard error, so that the report and every message keep out of
// the cut. Returns that descriptor, or -1 when the output is another file
// (/dev/null counts as another file: nothing written there is kept, and
// standard output sent there is a report to be silenced).
int divert_standard_output(const std::string& output_path);

// Opens the output named path, or takes standard_output (a descriptor from
// divert_standard_output, -1 for none). False when it cannot be created (a
// missing directory, a directory, an existing file that is not writable, a
// directory where no new file can be made); nothing is left behind then. A
// temporary file gets the existing output's permission bits (and, where
// allowed, its owner), or those a new file gets under the umask, and is
// registered for removal on a signal.
bool open_output(OutputFile& output, const std::string& path, int standard_output);

// Whether open_output could create the output named path, found out
// without making a file: 0 when it could, as far as the file system tells
// now, else the errno of the reason (EISDIR for a directory, ENOENT for a
// missing directory, EACCES or EROFS where no file can be made or the file
// is not writable). A path that is not a regular file or a place for one (a
// device, a FIFO) counts as creatable: it is opened in place later.
int output_creatable(const std::string& path);

// Writes all of bytes at the output's position. False on a failed write.
bool write_output(OutputFile& output, const std::uint8_t* bytes, std::size_t count);

// Closes the descriptor. False when closing failed (a delayed write error).
bool close_output(OutputFile& output);

// After close_output: the temporary file takes the output's name, which a
// signal now removes in its place until release_output. False when the
// rename failed; the temporary file is still there then.
bool commit_output(OutputFile& output);

// A signal no longer removes anything of the output: it is kept.
void release_output(OutputFile& output);

// Closes the descriptor if it is open and removes the temporary file, if any.
// Nothing else is ever deleted: what was written in place stays.
// errno is kept as it was, for the message of the failure that led here.
void discard_output(OutputFile& output);

}  // namespace velmo
