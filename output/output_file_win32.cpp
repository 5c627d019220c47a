// The Windows side of output_file.h. Windows holds no folder open as POSIX
// systems do: a folder is its path, kept once per run (OutputFolders), and
// every name is that path and the name in it. The temporary file is made
// with CreateFileW beside the output, open to deletion while it is written
// (FILE_SHARE_DELETE, so that the console's handler can remove it); there is
// no unnamed file, so a cut's temporary file is named too and registered for
// removal like a piece's. At the commit the old file moves to a hidden name
// (MoveFileExW) and the temporary file takes the output's name; whatever
// fails moves the old file back. Windows keeps no permission bits: a
// read-only output is refused here, as the system itself would refuse to
// open it for writing (and wine does not refuse the move). Symbolic links
// are not followed. Paths are UTF-8 until the system's door.
// The steps of opening and of the commit themselves are output_steps.cpp,
// shared with POSIX systems over the looks, moves and removals here.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/output_file.h"
#include "output/signal_removal.h"
#include "stream/platform.h"

namespace velmo {

namespace {

constexpr int most_name_tries = 100;

// Where the folder part of path ends: behind its last separator, or behind
// the drive of "C:b"; 0 for a bare name.
std::size_t file_part_begin(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return separator + 1;
    if (path.size() >= 2 && path[1] == ':') return 2;
    return 0;
}

// A fresh name for the folder: ".velmo-" and 16 hexadecimal digits from the
// process, the clock, the record and the try; one that is taken is tried
// again.
void make_name(MadeName& name, const void* record, int attempt) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const std::uint64_t mix =
        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
        static_cast<std::uint64_t>(counter.QuadPart) ^
        (reinterpret_cast<std::uintptr_t>(record) << 8) ^
        (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    std::snprintf(name.data(), name.size(), ".velmo-%016llx", static_cast<unsigned long long>(mix));
}

std::wstring wide_in_folder(const OutputFile& output, const char* name) {
    return wide_text((std::string(output.folder_path) + name).c_str());
}

// A named file beside the output, registered for removal before the
// handler can see it.
bool create_temporary(OutputFile& output) {
    for (int attempt = 0; attempt < most_name_tries; ++attempt) {
        make_name(output.temporary, &output, attempt);
        const std::wstring name = wide_in_folder(output, output.temporary.data());
        const HeldSignals previous = hold_signals();
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
        if (handle != INVALID_HANDLE_VALUE) {
            output.descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                                _O_WRONLY | _O_BINARY);
            if (output.descriptor < 0) {
                CloseHandle(handle);
                DeleteFileW(name.c_str());
            } else {
                output.removal_slot =
                    register_removal_at(output.folder_path, output.temporary.data());
            }
        }
        release_signals(previous);
        if (output.descriptor >= 0 && output.removal_slot >= 0) return true;
        if (output.descriptor >= 0) {
            discard_output(output);
            return false;
        }
        if (handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS) continue;
        errno = handle == INVALID_HANDLE_VALUE ? errno_of(error) : EMFILE;
        break;
    }
    output.temporary[0] = '\0';
    return false;
}

// 0 when the folder of path is there to make a file in, else the errno.
int folder_present(const std::string& path) {
    const std::string folder = folder_of(path);
    const DWORD attributes = GetFileAttributesW(wide_text(folder.empty() ? "." : folder.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return errno_of(GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

}  // namespace

std::string folder_of(const std::string& path) {
    return path.substr(0, file_part_begin(path));
}

std::string link_target(const std::string& path) {
    return path;
}

const char* file_part(const std::string& path) {
    return path.c_str() + file_part_begin(path);
}

int output_folder(OutputFolders& folders, const std::string& path) {
    const std::string folder = folder_of(path);
    if (folders.last >= 0 && folder == folders.last_path) return folders.last;
    if (folder_present(path) != 0) return -1;
    auto kept = std::make_unique<char[]>(folder.size() + 1);
    std::memcpy(kept.get(), folder.c_str(), folder.size() + 1);
    folders.paths.push_back(std::move(kept));
    const int index = static_cast<int>(folders.paths.size() - 1);
    folders.descriptors.push_back(index);
    folders.last_path = folder;
    folders.last = index;
    return index;
}

void close_output_folders(OutputFolders& folders) {
    folders = OutputFolders{};
}

int take_standard_output() {
    // what standard output holds in its buffer (the banner) goes to standard error too
    std::fflush(stdout);
    const int data = _dup(1);
    if (data < 0) return -1;
    _setmode(data, _O_BINARY);
    if (_dup2(2, 1) < 0) {
        _close(data);
        return -1;
    }
    return data;
}

OutputPath look_at_output(OutputFolders& folders, const std::string& path,
                          const FileIdentity* input) {
    OutputPath at;
    at.folder = output_folder(folders, path);
    const FileFacts existing = facts_of_path(path.c_str());
    at.exists = existing.known;
    at.error = existing.error;
    at.input = at.exists && input != nullptr && existing.identity == *input;
    // a device (NUL, CON) or a directory, which fails to open, is not regular
    at.regular = existing.regular;
    return at;
}

OpenResult open_in_place(OutputFile& output, const std::string& path) {
    output.in_place = true;
    output.descriptor = _wopen(wide_text(path.c_str()).c_str(),
                               _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    return output.descriptor >= 0 ? OpenResult::opened : OpenResult::uncreatable;
}

OpenResult open_temporary(OutputFile& output, OutputFolders& folders, const std::string& path,
                          const OutputPath& at, bool) {
    output.folder = at.folder;
    output.folder_path = folders.paths[static_cast<std::size_t>(at.folder)].get();
    // a file that could not be opened for writing is not replaced either
    const DWORD attributes = GetFileAttributesW(wide_text(path.c_str()).c_str());
    if (at.exists && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return OpenResult::uncreatable;
    }
    return create_temporary(output) ? OpenResult::opened : OpenResult::uncreatable;
}

int output_creatable(const std::string& path) {
    if (path.empty() || path == standard_output_name) return 0;
    const DWORD attributes = GetFileAttributesW(wide_text(path.c_str()).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
        if (!facts_of_path(path.c_str()).regular) return 0;
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
        return folder_present(path);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return errno_of(error);
    // a path that ends in a separator names a directory, which is not there
    if (path.back() == '/' || path.back() == '\\') return EISDIR;
    return folder_present(path);
}

void reserve_output(const OutputFile&, std::uint64_t) {
    // the writes take their room as they come
}

bool write_output(OutputFile& output, const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t most = 1u << 30;
    while (count > 0) {
        const auto asked = static_cast<unsigned>(count < most ? count : most);
        const int written = _write(output.descriptor, bytes, asked);
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_output_at(OutputFile& output, const std::uint8_t* bytes, std::size_t count,
                     std::uint64_t at) {
    const __int64 position = _telli64(output.descriptor);
    if (position < 0 || _lseeki64(output.descriptor, static_cast<__int64>(at), SEEK_SET) < 0)
        return false;
    const bool written = write_output(output, bytes, count);
    return _lseeki64(output.descriptor, position, SEEK_SET) >= 0 && written;
}

bool close_output(OutputFile& output) {
    const int descriptor = output.descriptor;
    output.descriptor = -1;
    return _close(descriptor) == 0;
}

const char* target_name(const OutputFile&, const std::string& path) {
    return file_part(path);
}

bool names_input(const OutputFile& output, const char* name, const FileIdentity* input) {
    if (input == nullptr) return false;
    const FileFacts facts = facts_of_path(utf8_text(wide_in_folder(output, name).c_str()).c_str());
    return facts.known && facts.identity == *input;
}

// Every temporary file here has its name from the start.
bool name_temporary(OutputFile&) {
    return true;
}

bool keep_old(OutputFile& output, const char* name) {
    const std::wstring target = wide_in_folder(output, name);
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        errno = errno_of(error);
        return error == ERROR_FILE_NOT_FOUND;
    }
    for (int attempt = 0; attempt < most_name_tries; ++attempt) {
        make_name(output.kept_name, &output.kept_name, attempt);
        if (MoveFileExW(target.c_str(), wide_in_folder(output, output.kept_name.data()).c_str(),
                        MOVEFILE_WRITE_THROUGH) != 0) {
            output.kept = true;
            return true;
        }
        const DWORD error = GetLastError();
        errno = errno_of(error);
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    return false;
}

bool rename_in_folder(const OutputFile& output, const char* from, const char* to) {
    if (MoveFileExW(wide_in_folder(output, from).c_str(), wide_in_folder(output, to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    errno = errno_of(GetLastError());
    return false;
}

void remove_in_folder(const OutputFile& output, const char* name) {
    DeleteFileW(wide_in_folder(output, name).c_str());
}

}  // namespace velmo
