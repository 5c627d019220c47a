// The Windows side of platform.h: the wide ("W") calls of the system with
// UTF-16 paths, 64-bit sizes and offsets, and the file index for identity
// (the C library's stat gives every file the same inode, 0).

// windows.h before the headers that build on it
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <thread>

#include "stream/platform.h"

namespace velmo {

namespace {

// The handle still belongs to the descriptor: callers here use it but never close it.
// INVALID_HANDLE_VALUE stands for a negative descriptor as well as for one the C runtime does not
// know.
HANDLE handle_of(int descriptor) {
    return descriptor < 0 ? INVALID_HANDLE_VALUE
                          : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::uint64_t join(DWORD high, DWORD low) {
    return (std::uint64_t{high} << 32) | low;
}

FileFacts facts_of_handle(HANDLE handle) {
    FileFacts facts;
    if (handle == INVALID_HANDLE_VALUE) return facts;
    const DWORD type = GetFileType(handle);
    // FILE_TYPE_UNKNOWN is also what a failed call returns; only the last error tells the two
    // apart.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return facts;
    if (type != FILE_TYPE_DISK) {
        facts.known = true;
        DWORD mode = 0;
        // a character device that is no console: NUL, the one such a cut meets
        facts.null_device = type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) == 0;
        // Pipes and devices have no file index, so the handle's value serves instead. The largest
        // 64-bit number as device keeps them apart from disk files, whose volume serial number has
        // only 32 bits. Two handles on one pipe therefore count as different.
        facts.identity = FileIdentity{std::numeric_limits<std::uint64_t>::max(),
                                      reinterpret_cast<std::uintptr_t>(handle)};
        return facts;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) return facts;
    facts.known = true;
    facts.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // On a disk, whatever is not a directory counts as regular.
    facts.regular = !facts.directory;
    facts.size = join(information.nFileSizeHigh, information.nFileSizeLow);
    facts.identity = FileIdentity{information.dwVolumeSerialNumber,
                                  join(information.nFileIndexHigh, information.nFileIndexLow)};
    return facts;
}

}  // namespace

std::wstring wide_text(const char* text) {
    // The first call only measures: with -1 as the length it counts the terminating null too, so
    // the text "ab" gives 3, and 2 units remain after pop_back. An answer of 0 means failure and
    // becomes an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.pop_back();  // the terminating null, which the string keeps itself
    return wide;
}

// Measured and then converted, as in wide_text. The size must be asked for, since one UTF-16 unit
// can take up to three bytes in UTF-8.
std::string utf8_text(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.pop_back();
    return narrow;
}

int errno_of(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        // A name the system cannot accept names no file, so it counts as not found.
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        // A file held open or locked by another process reads as access denied.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        // Any code not listed, 0 included, becomes EIO, so the result is never 0.
        default:
            return EIO;
    }
}

FileFacts facts_of_descriptor(int descriptor) {
    FileFacts facts = facts_of_handle(handle_of(descriptor));
    if (!facts.known) facts.error = errno_of(GetLastError());
    return facts;
}

// Opens a handle just long enough to ask about it. OPEN_EXISTING creates nothing, sharing
// everything keeps other users of the file undisturbed, and CreateFileW opens a directory only
// with FILE_FLAG_BACKUP_SEMANTICS.
FileFacts facts_of_path(const char* path) {
    // no access asked: only what the system says of it; a directory too
    const HANDLE handle = CreateFileW(wide_text(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FileFacts missing;
        missing.error = errno_of(GetLastError());
        return missing;
    }
    const FileFacts facts = facts_of_handle(handle);
    CloseHandle(handle);
    return facts;
}

// A read at an offset moves the file's pointer on Windows, which a stream
// on the same descriptor reads from next: it is put back where it was.
long read_at(int descriptor, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    const HANDLE handle = handle_of(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER was{};
    const LARGE_INTEGER none{};
    // A move by zero from the current place reports the pointer without changing it. Where that
    // fails there is no place to go back to, and the step after the read is left out.
    const bool kept = SetFilePointerEx(handle, none, &was, FILE_CURRENT) != 0;
    OVERLAPPED at{};
    // OVERLAPPED serves only to carry the offset, split into 32-bit halves: 4294967301 becomes
    // OffsetHigh 1 and Offset 5.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // At most 1 GiB at a time, so that the count fits both ReadFile's DWORD and the 32-bit long
    // returned. Callers that need more must ask again, as read_exactly_at does.
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    const bool read = ReadFile(handle, to, asked, &got, &at) != 0;
    // Taken before the pointer is put back, as that call may overwrite the last error.
    const DWORD error = read ? NO_ERROR : GetLastError();
    if (kept) SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
    // With an offset given, a read at or behind the end fails with ERROR_HANDLE_EOF; to callers
    // that is the end, 0, not a failure.
    if (!read) return error == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

bool read_exactly_at(int descriptor, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
    std::size_t got = 0;
    // Goes on until n bytes are there, since read_at may return fewer: 2.5 GiB take at least three
    // reads. An end or a failure on the way gives false, with the bytes read so far left in the
    // buffer; n of 0 is true without a read.
    while (got < n) {
        const long step = read_at(descriptor, to + got, n - got, offset + got);
        if (step <= 0) return false;
        got += static_cast<std::size_t>(step);
    }
    return true;
}

int reopen_for_reading(int descriptor) {
    const HANDLE handle = handle_of(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    // ReOpenFile makes a new file object with a pointer of its own, whereas _dup would share the
    // old one's.
    const HANDLE reopened = ReOpenFile(
        handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened == INVALID_HANDLE_VALUE) return -1;
    const int own = _open_osfhandle(reinterpret_cast<std::intptr_t>(reopened), _O_RDONLY | _O_BINARY);
    // Once _open_osfhandle succeeds the descriptor owns the handle and _close closes both; only on
    // failure must the handle be closed here.
    if (own < 0) CloseHandle(reopened);
    return own;
}

void close_descriptor(int descriptor) {
    if (descriptor >= 0) _close(descriptor);
}

std::FILE* open_for_reading(const char* path) {
    return _wfopen(wide_text(path).c_str(), L"rb");
}

std::FILE* duplicate_for_reading(std::FILE* stream) {
    const int descriptor = _dup(stream == nullptr ? 0 : _fileno(stream));
    if (descriptor < 0) return nullptr;
    // In text mode the runtime would turn CR LF into LF and take a 0x1A byte for the end of the
    // file.
    _setmode(descriptor, _O_BINARY);
    std::FILE* file = _fdopen(descriptor, "rb");
    // The stream owns the descriptor only once _fdopen has succeeded.
    if (file == nullptr) _close(descriptor);
    return file;
}

std::int64_t stream_position(std::FILE* stream) {
    return _ftelli64(stream);
}

bool seek_stream(std::FILE* stream, std::uint64_t offset) {
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::int64_t stream_size(std::FILE* stream) {
    if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
    return _ftelli64(stream);
}

bool remove_path(const char* path) {
    return DeleteFileW(wide_text(path).c_str()) != 0;
}

bool is_symbolic_link(const char*) {
    return false;
}

// The C runtime's streams are what a run opens; the system's handles have no
// such limit.
void raise_descriptor_limit() {}

unsigned usable_processors() {
    DWORD_PTR mine = 0;
    DWORD_PTR system = 0;
    // One bit for each processor allowed: a mask of binary 1011 gives 3. The mask is 0 when the
    // process has threads in several processor groups, and then the hardware's count is used, at
    // least 1.
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) != 0 && mine != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(mine)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// A console, not just a character device: NUL is one of those too.
bool standard_error_is_terminal() {
    DWORD mode = 0;
    // The mode itself is not wanted; that the call succeeds shows a console.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the command line cannot be split, argv serves as the runtime gave it.
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8_text(wide[i]));
    // CommandLineToArgvW returns the pointers and their texts in one block, so a single LocalFree
    // frees them all, after the texts have been copied.
    LocalFree(wide);
    return arguments;
}

void prepare_standard_streams() {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

void with_signals_held_off(const std::function<void()>& start) {
    start();
}

}  // namespace velmo
