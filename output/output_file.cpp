#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "output/signal_removal.h"
#include "stream/input_file.h"

namespace velmo {

namespace {

constexpr const char* standard_output_name = "-";
constexpr const char* temporary_name = ".velmo-XXXXXX";  // mkstemp fills in the Xs
constexpr int most_link_hops = 40;
constexpr mode_t new_file_mode = 0666;  // what fopen "wb" asks for

bool is_null_device(const struct stat& status) {
    struct stat null_device {};
    return S_ISCHR(status.st_mode) && stat("/dev/null", &null_device) == 0 &&
           status.st_rdev == null_device.st_rdev;
}

// The directory part of path, with its slash: "a/b" gives "a/", "b" gives "".
std::string directory_of(const std::string& path) {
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
        target = next.front() == '/' ? next : directory_of(target) + next;
    }
    return target;
}

// 0 when a new file can be made in the directory of path, else the errno.
int directory_writable(const std::string& path) {
    const std::string directory = directory_of(path);
    const char* name = directory.empty() ? "." : directory.c_str();
    struct stat folder {};
    if (stat(name, &folder) != 0) return errno;
    if (!S_ISDIR(folder.st_mode)) return ENOTDIR;
    return faccessat(AT_FDCWD, name, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The umask can only be read by setting it; no other thread makes files.
mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A new file beside the target, registered for removal on a signal before a
// signal can see it.
bool create_temporary(OutputFile& output) {
    const std::string name = directory_of(output.target) + temporary_name;
    output.temporary.assign(name.begin(), name.end());
    output.temporary.push_back('\0');
    const sigset_t previous = hold_signals();
    output.descriptor = mkostemp(output.temporary.data(), O_CLOEXEC);
    if (output.descriptor >= 0) output.removal_slot = register_removal(output.temporary.data());
    release_signals(previous);
    if (output.descriptor < 0) {
        output.temporary.clear();
        return false;
    }
    if (output.removal_slot < 0) {
        discard_output(output);
        return false;
    }
    return true;
}

// The existing output's owner (where this process may give it) and
// permission bits, or those of a new file.
bool take_over_mode(const OutputFile& output, const struct stat* existing) {
    if (existing == nullptr) {
        return fchmod(output.descriptor, new_file_mode & ~current_umask()) == 0;
    }
    if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
        // only a privileged process may give a file away; others keep it as theirs
        const int ignored = fchown(output.descriptor, existing->st_uid, existing->st_gid);
        (void)ignored;
    }
    return fchmod(output.descriptor, existing->st_mode & 07777) == 0;
}

bool open_in_place(OutputFile& output) {
    output.descriptor =
        open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_file_mode);
    return output.descriptor >= 0;
}

}  // namespace

int divert_standard_output(const std::string& output_path) {
    struct stat out {};
    if (output_path != standard_output_name) {
        struct stat named {};
        if (fstat(STDOUT_FILENO, &out) != 0 || stat(output_path.c_str(), &named) != 0) return -1;
        if (!same_file(out, named) || is_null_device(out)) return -1;
    }
    // what standard output holds in its buffer (the banner) goes to standard error too
    const int data = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (data < 0) return -1;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(data);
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
    // "-" names standard output only, which could not be had
    if (path == standard_output_name) return false;

    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    // a path that cannot be looked at fails to open as it always has
    if (!exists && errno != ENOENT) return open_in_place(output);
    if (exists && !S_ISREG(existing.st_mode)) return open_in_place(output);
    output.target = link_target(path);
    // a file that could not be opened for writing is not replaced either
    if (exists && faccessat(AT_FDCWD, output.target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    if (!create_temporary(output)) return false;
    if (take_over_mode(output, exists ? &existing : nullptr)) return true;
    discard_output(output);
    return false;
}

int output_creatable(const std::string& path) {
    if (path.empty() || path == standard_output_name) return 0;
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return EISDIR;
        if (!S_ISREG(existing.st_mode)) return 0;
        const std::string target = link_target(path);
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
        return directory_writable(target);
    }
    if (errno != ENOENT) return errno;
    // a path that ends in a slash names a directory, which is not there
    if (path.back() == '/') return EISDIR;
    return directory_writable(link_target(path));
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

bool close_output(OutputFile& output) {
    const int descriptor = output.descriptor;
    output.descriptor = -1;
    return close(descriptor) == 0;
}

bool commit_output(OutputFile& output) {
    if (output.temporary.empty()) return true;
    const sigset_t previous = hold_signals();
    const bool renamed = std::rename(output.temporary.data(), output.target.c_str()) == 0;
    if (renamed) {
        // what a signal now removes is the output, until release_output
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
    const int error = errno;  // the failure's, for its message
    if (output.descriptor >= 0) close_output(output);
    if (!output.temporary.empty()) {
        const sigset_t previous = hold_signals();
        unlink(output.temporary.data());
        unregister_removal(output.removal_slot);
        output.removal_slot = -1;
        output.temporary.clear();
        release_signals(previous);
    }
    errno = error;
}

}  // namespace velmo
