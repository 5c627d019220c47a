#pragma once

// The output of a cut, or one piece of a split. A regular file, or a name
// where nothing is yet, is never written in place: the bytes go to a new
// temporary file in the same folder, unnamed where the file system allows
// (O_TMPFILE: nothing is left behind even when the process is killed) for a
// cut, else (and for every piece of a split) named, which takes the output's name only at the commit (see
// writer.h), so that until then the output's name shows the old file or
// nothing, never a part of the cut. Anything else (a device, a FIFO,
// standard output) is written in place by a cut, and refused for a piece.
//
// Every name is relative to its folder, which is opened once, when it is
// first needed (for a cut, before the scan), and held open until the end:
// a folder renamed or replaced meanwhile does not move the output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/input_file.h"

namespace velmo {

// The chunk of a copy through this process: small enough to stay in the
// processor's cache between the read and the write.
inline constexpr std::uint32_t copy_chunk_size = 131072;
// The kernel copies a range page by page when it starts on this boundary.
inline constexpr std::uint32_t input_page_size = 4096;

// A name this process makes in an output's folder: ".velmo-" and 16 random
// hexadecimal digits.
using MadeName = std::array<char, 24>;

// One output, small and of one size whatever its path (a split keeps one per
// piece until the commit): its name is made again from the plan when needed.
struct OutputFile {
    int descriptor = -1;     // where the bytes go; -1 once closed
    int folder = -1;         // the folder its names are relative to (not its own)
    int removal_slot = -1;   // of its named temporary file
    bool in_place = false;   // written where it is, nothing to rename
    bool unnamed = false;    // the temporary file has no name until the commit
    bool kept = false;       // the old file is held by kept_name during the commit
    MadeName temporary{};    // the temporary file's name; empty for none
    MadeName kept_name{};
    // the name its symbolic links lead to, where the output's name is one;
    // null otherwise: the output's own file name
    std::unique_ptr<char[]> linked;
#if defined(_WIN32)
    // Windows holds no folder open: the folder's path, with its separator,
    // kept by OutputFolders ("" for the working folder); folder is its index
    const char* folder_path = "";
#endif
};

// The folders the outputs of a run are in, each opened once.
struct OutputFolders {
    std::vector<int> descriptors;
#if defined(_WIN32)
    std::vector<std::unique_ptr<char[]>> paths;  // the folders' paths, where descriptors are indices
#endif
    std::string last_path;  // the folder part of the path last asked for
    int last = -1;
};

// The descriptor of the folder path's file lies in, opened on first use;
// -1 when it cannot be opened.
int output_folder(OutputFolders& folders, const std::string& path);
void close_output_folders(OutputFolders& folders);

// The folder part of path, with its slash: "a/b" gives "a/", "b" gives "".
std::string folder_of(const std::string& path);

// The file the path's symbolic links lead to, which need not exist yet.
std::string link_target(const std::string& path);

// The file part of path: "a/b.mp2" gives "b.mp2".
const char* file_part(const std::string& path);

// When the output is standard output ("-", or a path that names the file
// standard output writes to: /dev/stdout, or the file it is redirected to),
// the cut goes to a descriptor of its own, and standard output from now on
// writes to standard error, so that the report and every message keep out of
// the cut. Returns that descriptor, or -1 when the output is another file
// (/dev/null counts as another file: nothing written there is kept, and
// standard output sent there is a report to be silenced).
int divert_standard_output(const std::string& output_path);

enum class OpenResult { opened, uncreatable, input_named, not_a_file };

// Opens the output named path, or takes standard_output (a descriptor from
// divert_standard_output, -1 for none). Refuses an output that is the input
// (input_named; input null: none to compare), and, with files_only, one that
// exists and is not a regular file (not_a_file, which is never opened, so
// that nothing blocks), and gives it a named temporary file (a piece). uncreatable: a missing folder, a folder, an
// existing file that is not writable, a folder where no new file can be
// made. Nothing is left behind on a refusal. A temporary file gets the
// existing output's permission bits (and, where allowed, its owner), or those
// a new file gets under the umask; a named one is registered for removal on
// a signal.
OpenResult open_output(OutputFile& output, OutputFolders& folders, const std::string& path,
                       int standard_output, const FileIdentity* input, bool files_only);

// Whether open_output could create the output named path, found out
// without making a file: 0 when it could, as far as the file system tells
// now, else the errno of the reason (EISDIR for a directory, ENOENT for a
// missing directory, EACCES or EROFS where no file can be made or the file
// is not writable). A path that is not a regular file or a place for one (a
// device, a FIFO) counts as creatable: it is opened in place later.
int output_creatable(const std::string& path);

// Room for the bytes a new output will hold, set aside at once before they
// are written, where the system can (Linux: the file system allocates the
// blocks together; the writes then fill them, and a rename over an old
// output need not write the new one out first). The file's size stays as
// written, and where no room is set aside (another system, a full disk,
// standard output or a device) the writes meet what they always met.
void reserve_output(const OutputFile& output, std::uint64_t bytes);

// Writes all of bytes at the output's position. False on a failed write.
bool write_output(OutputFile& output, const std::uint8_t* bytes, std::size_t count);

// Writes all of bytes at the output's offset at, which a temporary file
// has; the position stays. False on a failed write.
bool write_output_at(OutputFile& output, const std::uint8_t* bytes, std::size_t count,
                     std::uint64_t at);

// Closes the descriptor (an unnamed file's stays open until it has a name).
// False when closing failed (a delayed write error).
bool close_output(OutputFile& output);

enum class CommitStep { done, failed, input_named };

// The output (named path) takes its name, with signals held off by the
// caller: checked once more against the input, the old file kept by a
// hidden link, then the temporary file renamed over the name. Whatever
// fails leaves the name as it was. undo_output puts the old file (or
// nothing) back; free_kept drops the hidden link of a committed output.
CommitStep commit_output(OutputFile& output, const std::string& path, const FileIdentity* input);
void undo_output(OutputFile& output, const std::string& path);
void free_kept(OutputFile& output);

// Closes the descriptor if it is open and removes the temporary file, if
// any. Nothing else is ever deleted: what was written in place stays.
// errno is kept as it was, for the message of the failure that led here.
void discard_output(OutputFile& output);

// ---------------------------------------------------------------------------
// What each system does (output_file.cpp, output_file_win32.cpp) under the
// steps of opening and committing an output that every system shares
// (output_steps.cpp). A name is relative to the output's folder.

// The name of standard output as an output.
inline constexpr const char* standard_output_name = "-";

// A descriptor of standard output's file for the cut, standard output
// writing to standard error from now on; -1 when that could not be done.
int take_standard_output();

// What is at an output's path, looked at once when it is opened.
struct OutputPath {
    int folder = -1;         // output_folder's; -1 when it could not be opened
    bool exists = false;
    bool regular = false;    // a regular file
    bool input = false;      // the input itself
    int error = 0;           // why it could not be looked at, where it does not exist
    std::uint32_t mode = 0;  // the existing file's permission bits, owner and group (POSIX)
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// Looks at path: on POSIX systems in its folder, held open from now on.
OutputPath look_at_output(OutputFolders& folders, const std::string& path,
                          const FileIdentity* input);

// The output written where it is: a device, a FIFO, or a path that cannot be
// looked at, opened as such a path always was.
OpenResult open_in_place(OutputFile& output, const std::string& path);

// A regular file, or nothing yet, at path: its temporary file (a named one
// for a piece), refused where the old file is not writable.
OpenResult open_temporary(OutputFile& output, OutputFolders& folders, const std::string& path,
                          const OutputPath& at, bool piece);

// The name the output's file has in its folder.
const char* target_name(const OutputFile& output, const std::string& path);

// Whether name, in the output's folder, is the input (null: none).
bool names_input(const OutputFile& output, const char* name, const FileIdentity* input);

// The temporary file has a name (an unnamed one takes one); false when it
// could not get one.
bool name_temporary(OutputFile& output);

// The old file under name, if any, is kept by a hidden name (kept_name,
// kept set); false, with errno, when it could not be.
bool keep_old(OutputFile& output, const char* name);

// Whether the hidden name is a second name of the old file, which stays
// under its own (POSIX), or the old file moved to it (Windows).
#if defined(_WIN32)
inline constexpr bool kept_as_second_name = false;
#else
inline constexpr bool kept_as_second_name = true;
#endif

// from takes the name to, replacing what was there; false, with errno.
bool rename_in_folder(const OutputFile& output, const char* from, const char* to);

// name goes from the output's folder; nothing else does.
void remove_in_folder(const OutputFile& output, const char* name);

}  // namespace velmo
