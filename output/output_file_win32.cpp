// The Windows side of output_file.h: the temporary file is made with
// CreateFileW beside the output, open to deletion while it is written
// (FILE_SHARE_DELETE, so that the console's handler can remove it), and
// takes the output's name with MoveFileExW, replacing it and writing the
// move through to the disk before it returns. Windows keeps no permission
// bits: a read-only output is refused here, as the system itself would
// refuse to open it for writing (and wine does not refuse the move). Paths
// are UTF-8 until the system's door.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

#include "output/output_file.h"
#include "output/signal_removal.h"
#include "stream/platform.h"

namespace velmo {

namespace {

constexpr const char* standard_output_name = "-";
constexpr int temporary_tries = 100;

// The directory part of path, with its separator: "a\b" and "a/b" give "a\"
// and "a/", "C:b" gives "C:", "b" gives "".
std::string directory_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return std::string();
}

// A name not taken yet, from the process, the clock and the try.
std::string temporary_name(const std::string& directory, int attempt) {
    const unsigned long long mix =
        (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^ GetTickCount64() ^
        (static_cast<unsigned long long>(attempt) * 0x9E3779B9ull);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06llx", mix & 0xFFFFFFull);
    return directory + ".velmo-" + suffix;
}

// A new file beside the target, registered for removal before the handler
// can see it.
bool create_temporary(OutputFile& output) {
    const std::string directory = directory_of(output.target);
    for (int attempt = 0; attempt < temporary_tries; ++attempt) {
        const std::string name = temporary_name(directory, attempt);
        output.temporary.assign(name.begin(), name.end());
        output.temporary.push_back('\0');
        const HeldSignals previous = hold_signals();
        const HANDLE handle = CreateFileW(wide_text(name.c_str()).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
        if (handle != INVALID_HANDLE_VALUE) {
            output.descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                                _O_WRONLY | _O_BINARY);
            if (output.descriptor < 0) {
                CloseHandle(handle);
                DeleteFileW(wide_text(name.c_str()).c_str());
            } else {
                output.removal_slot = register_removal(output.temporary.data());
            }
        }
        release_signals(previous);
        if (handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS) continue;
        if (output.descriptor < 0) break;
        if (output.removal_slot >= 0) return true;
        discard_output(output);
        return false;
    }
    output.temporary.clear();
    return false;
}

bool open_in_place(OutputFile& output) {
    output.descriptor = _wopen(wide_text(output.path.c_str()).c_str(),
                               _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    return output.descriptor >= 0;
}

}  // namespace

int divert_standard_output(const std::string& output_path) {
    if (output_path != standard_output_name) {
        const FileFacts out = facts_of_descriptor(1);
        const FileFacts named = facts_of_path(output_path.c_str());
        if (!out.known || !named.known) return -1;
        if (!(out.identity == named.identity) || out.null_device) return -1;
    }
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

bool open_output(OutputFile& output, const std::string& path, int standard_output) {
    output = OutputFile{};
    output.path = path;
    output.target = path;
    if (standard_output >= 0) {
        output.descriptor = standard_output;
        return true;
    }
    if (path == standard_output_name) return false;

    const DWORD attributes = GetFileAttributesW(wide_text(path.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // a path that cannot be looked at fails to open as it always has
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return open_in_place(output);
        }
    } else {
        // a device (NUL, CON) or a directory, which fails to open
        if (!facts_of_path(path.c_str()).regular) return open_in_place(output);
        // a file that could not be opened for writing is not replaced either
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
    }
    return create_temporary(output);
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

bool close_output(OutputFile& output) {
    const int descriptor = output.descriptor;
    output.descriptor = -1;
    return _close(descriptor) == 0;
}

bool commit_output(OutputFile& output) {
    if (output.temporary.empty()) return true;
    const HeldSignals previous = hold_signals();
    const bool renamed = MoveFileExW(wide_text(output.temporary.data()).c_str(),
                                     wide_text(output.target.c_str()).c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (renamed) {
        change_removal(output.removal_slot, output.target.c_str());
        output.temporary.clear();
    }
    release_signals(previous);
    return renamed;
}

void release_output(OutputFile& output) {
    unregister_removal(output.removal_slot);
    output.removal_slot = -1;
}

void discard_output(OutputFile& output) {
    if (output.descriptor >= 0) close_output(output);
    if (output.temporary.empty()) return;
    const HeldSignals previous = hold_signals();
    DeleteFileW(wide_text(output.temporary.data()).c_str());
    unregister_removal(output.removal_slot);
    output.removal_slot = -1;
    output.temporary.clear();
    release_signals(previous);
}

}  // namespace velmo
