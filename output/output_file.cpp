#include "output/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/signal_removal.h"

namespace velmo {

namespace {

constexpr int most_link_hops = 40;
constexpr int most_name_tries = 100;
constexpr mode_t new_file_mode = 0666;  // what fopen "wb" asks for

FileIdentity file_identity(const struct stat& status) {
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

// 0 when a new file can be made in the folder of path, else the errno.
int folder_writable(const std::string& path) {
    const std::string folder = folder_of(path);
    const char* name = folder.empty() ? "." : folder.c_str();
    struct stat status {};
    if (stat(name, &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    return faccessat(AT_FDCWD, name, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The umask can only be read by setting it; no other thread makes files.
mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A fresh name for the folder: ".velmo-" and 16 random hexadecimal digits
// (the process number and the record's address where no random bytes can be
// had); one that is taken is tried again.
void make_name(MadeName& name, const void* record) {
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        random = static_cast<std::uint64_t>(getpid()) << 48 ^ reinterpret_cast<std::uintptr_t>(record);
    }
    std::snprintf(name.data(), name.size(), ".velmo-%016llx",
                  static_cast<unsigned long long>(random));
}

// An unnamed file in the folder, where the file system makes one and the
// output is not a piece (a split's pieces would each hold a descriptor
// until the commit); else a named one, registered for removal on a signal
// before a signal can see it.
bool create_temporary(OutputFile& output, bool piece) {
    if (!piece) output.descriptor = openat(output.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (output.descriptor >= 0) {
        output.unnamed = true;
        return true;
    }
    for (int attempt = 0; attempt < most_name_tries; ++attempt) {
        make_name(output.temporary, &output);
        const HeldSignals previous = hold_signals();
        output.descriptor = openat(output.folder, output.temporary.data(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (output.descriptor >= 0) {
            output.removal_slot = register_removal_at(output.folder, output.temporary.data());
        }
        release_signals(previous);
        if (output.descriptor >= 0 && output.removal_slot >= 0) return true;
        if (output.descriptor >= 0) {
            discard_output(output);
            return false;
        }
        if (errno != EEXIST) break;
    }
    output.temporary[0] = '\0';
    return false;
}

// The existing output's owner (where this process may give it) and
// permission bits, or those of a new file.
bool take_over_mode(const OutputFile& output, const OutputPath& at) {
    if (!at.exists) {
        return fchmod(output.descriptor, new_file_mode & ~current_umask()) == 0;
    }
    if (at.owner != geteuid() || at.group != getegid()) {
        // only a privileged process may give a file away; others keep it as theirs
        const int ignored = fchown(output.descriptor, at.owner, at.group);
        (void)ignored;
    }
    return fchmod(output.descriptor, at.mode) == 0;
}

// The unnamed file takes a temporary name in its folder.
bool name_unnamed(OutputFile& output) {
    std::array<char, 64> self{};
    std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", output.descriptor);
    for (int attempt = 0; attempt < most_name_tries; ++attempt) {
        make_name(output.temporary, &output);
        if (linkat(AT_FDCWD, self.data(), output.folder, output.temporary.data(),
                   AT_SYMLINK_FOLLOW) == 0 ||
            linkat(output.descriptor, "", output.folder, output.temporary.data(),
                   AT_EMPTY_PATH) == 0) {
            output.removal_slot = register_removal_at(output.folder, output.temporary.data());
            output.unnamed = false;
            const bool closed = close(output.descriptor) == 0;
            output.descriptor = -1;
            return closed;
        }
        if (errno != EEXIST) break;
    }
    output.temporary[0] = '\0';
    return false;
}

// Whether another user's file in a sticky folder (/tmp): this process may
// neither replace it nor remove a second name of it, so it gets none.
bool held_by_sticky_folder(int folder, const struct stat& old) {
    struct stat status {};
    const uid_t self = geteuid();
    return self != 0 && fstat(folder, &status) == 0 && (status.st_mode & S_ISVTX) != 0 &&
           old.st_uid != self && status.st_uid != self;
}

// Where the output's name is a symbolic link, the file it leads to is the
// one replaced: a link within the folder by its name there, any other by
// the folder it leads into, opened through the folder held open.
bool follow_links(OutputFile& output, OutputFolders& folders, int folder,
                  const std::string& path) {
    output.folder = folder;
    std::string name = file_part(path);
    std::array<char, 4096> text{};
    bool moved = false;
    for (int hop = 0; hop < most_link_hops; ++hop) {
        struct stat link {};
        if (fstatat(output.folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode)) {
            break;
        }
        const ssize_t length = readlinkat(output.folder, name.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) break;
        std::string next(text.data(), static_cast<std::size_t>(length));
        moved = true;
        if (next.find('/') == std::string::npos) {
            name = next;
            continue;
        }
        if (next.front() != '/') next = "/proc/self/fd/" + std::to_string(output.folder) + "/" + next;
        const std::string target = link_target(next);
        output.folder = output_folder(folders, target);
        if (output.folder < 0) return false;
        name = file_part(target);
        break;
    }
    if (!moved) return true;
    output.linked = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(output.linked.get(), name.c_str(), name.size() + 1);
    return true;
}

}  // namespace

// The folder part of path, with its slash: "a/b" gives "a/", "b" gives "".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file the path's symbolic links lead to, which need not exist yet.
std::string link_target(const std::string& path) {
    std::string target = path;
    std::array<char, 4096> text{};
    for (int hop = 0; hop < most_link_hops; ++hop) {
        struct stat link {};
        if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        const ssize_t length = readlink(target.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) break;
        const std::string next(text.data(), static_cast<std::size_t>(length));
        target = next.front() == '/' ? next : folder_of(target) + next;
    }
    return target;
}

int output_folder(OutputFolders& folders, const std::string& path) {
    const std::string folder = folder_of(path);
    if (folders.last >= 0 && folder == folders.last_path) return folders.last;
    const int descriptor =
        open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    folders.descriptors.push_back(descriptor);
    folders.last_path = folder;
    folders.last = descriptor;
    return descriptor;
}

void close_output_folders(OutputFolders& folders) {
    for (const int descriptor : folders.descriptors)
        close(descriptor);
    folders = OutputFolders{};
}

const char* file_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

int take_standard_output() {
    // what standard output holds in its buffer (the banner) goes to standard error too
    const int data = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (data < 0) return -1;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(data);
        return -1;
    }
    return data;
}

OutputPath look_at_output(OutputFolders& folders, const std::string& path,
                          const FileIdentity* input) {
    OutputPath at;
    // looked at in the folder held open: not where its path may lead by now
    at.folder = output_folder(folders, path);
    struct stat existing {};
    at.exists = at.folder >= 0 ? fstatat(at.folder, file_part(path), &existing, 0) == 0
                               : stat(path.c_str(), &existing) == 0;
    at.error = errno;
    if (!at.exists) return at;
    at.input = input != nullptr && file_identity(existing) == *input;
    at.regular = S_ISREG(existing.st_mode);
    at.mode = existing.st_mode & 07777;
    at.owner = existing.st_uid;
    at.group = existing.st_gid;
    return at;
}

OpenResult open_in_place(OutputFile& output, const std::string& path) {
    output.in_place = true;
    output.descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_file_mode);
    return output.descriptor >= 0 ? OpenResult::opened : OpenResult::uncreatable;
}

OpenResult open_temporary(OutputFile& output, OutputFolders& folders, const std::string& path,
                          const OutputPath& at, bool piece) {
    if (!follow_links(output, folders, at.folder, path)) return OpenResult::uncreatable;
    const char* name = target_name(output, path);
    // a file that could not be opened for writing is not replaced either
    if (at.exists && faccessat(output.folder, name, W_OK, AT_EACCESS) != 0) {
        return OpenResult::uncreatable;
    }
    if (!create_temporary(output, piece)) return OpenResult::uncreatable;
    if (take_over_mode(output, at)) return OpenResult::opened;
    discard_output(output);
    return OpenResult::uncreatable;
}

int output_creatable(const std::string& path) {
    if (path.empty() || path == standard_output_name) return 0;
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return EISDIR;
        if (!S_ISREG(existing.st_mode)) return 0;
        const std::string target = link_target(path);
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
        return folder_writable(target);
    }
    if (errno != ENOENT) return errno;
    // a path that ends in a slash names a directory, which is not there
    if (path.back() == '/') return EISDIR;
    return folder_writable(link_target(path));
}

void reserve_output(const OutputFile& output, std::uint64_t bytes) {
#if defined(__linux__)
    if (output.in_place || bytes == 0) return;
    // the blocks beyond the end are the writes' to take; a failure is theirs to meet
    (void)fallocate(output.descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
    (void)output, (void)bytes;
#endif
}

bool write_output(OutputFile& output, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(output.descriptor, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_output_at(OutputFile& output, const std::uint8_t* bytes, std::size_t count,
                     std::uint64_t at) {
    while (count > 0) {
        const ssize_t written = pwrite(output.descriptor, bytes, count, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
        at += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool close_output(OutputFile& output) {
    if (output.unnamed) return true;
    const int descriptor = output.descriptor;
    output.descriptor = -1;
    return close(descriptor) == 0;
}

const char* target_name(const OutputFile& output, const std::string& path) {
    return output.linked ? output.linked.get() : file_part(path);
}

bool names_input(const OutputFile& output, const char* name, const FileIdentity* input) {
    struct stat status {};
    return input != nullptr && fstatat(output.folder, name, &status, 0) == 0 &&
           file_identity(status) == *input;
}

bool name_temporary(OutputFile& output) {
    return !output.unnamed || name_unnamed(output);
}

bool keep_old(OutputFile& output, const char* name) {
    struct stat old {};
    if (fstatat(output.folder, name, &old, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (held_by_sticky_folder(output.folder, old)) {
        errno = EPERM;
        return false;
    }
    for (int attempt = 0; attempt < most_name_tries; ++attempt) {
        make_name(output.kept_name, &output);
        if (linkat(output.folder, name, output.folder, output.kept_name.data(), 0) == 0) {
            output.kept = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

bool rename_in_folder(const OutputFile& output, const char* from, const char* to) {
    return renameat(output.folder, from, output.folder, to) == 0;
}

void remove_in_folder(const OutputFile& output, const char* name) {
    unlinkat(output.folder, name, 0);
}

}  // namespace velmo
