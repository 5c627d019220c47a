#include "cli/split.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "cli/fatal.h"
#include "cli/messages.h"
#include "output/output_file.h"

namespace velmo {

void refuse_names_of_input(const InputFile& input, const NamePattern& pattern,
                           std::uint32_t count) {
    for (std::uint32_t number = 1; number <= count; ++number) {
        if (names_input(piece_name(pattern, number).c_str(), input)) fatal("%s", msg_same_file);
    }
}

namespace {

// Where a piece's name leads: the folder it ends in and its name there.
struct FileKey {
    FileIdentity folder;
    std::string name;
    bool operator<(const FileKey& other) const {
        return std::tie(folder.device, folder.inode, name) <
               std::tie(other.folder.device, other.folder.inode, other.name);
    }
};

bool key_of(const std::string& path, FileKey& key) {
    const std::string target = link_target(path);
    const std::string folder = folder_of(target);
    struct stat status {};
    if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0) return false;
    key.folder = file_identity(status);
    key.name = file_part(target);
    return true;
}

bool is_link(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Whether two pieces' names can lead to one file: the number lies in a
// folder's name, or a piece's name is a symbolic link; else every name
// differs in one folder.
bool names_can_meet(const NamePattern& pattern, std::uint32_t count) {
    if (pattern.after.find('/') != std::string::npos) return true;
    for (std::uint32_t number = 1; number <= count; ++number) {
        if (is_link(piece_name(pattern, number))) return true;
    }
    return false;
}

}  // namespace

void refuse_pieces_of_one_file(const NamePattern& pattern, std::uint32_t count) {
    if (!names_can_meet(pattern, count)) return;
    std::map<FileKey, std::uint32_t> seen;
    for (std::uint32_t number = 1; number <= count; ++number) {
        const std::string name = piece_name(pattern, number);
        FileKey key;
        if (!key_of(name, key)) continue;  // its folder is missing: its creation fails
        const auto [at, added] = seen.emplace(std::move(key), number);
        if (!added) {
            fatal(msg_pieces_one_file, piece_name(pattern, at->second).c_str(), name.c_str());
        }
    }
}

void refuse_split_into_non_file(const CutOptions& options) {
    struct stat status {};
    if (stat(options.output_path.c_str(), &status) != 0) return;
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return;
    fatal(msg_not_a_file, options.output_path.c_str());
}

NamePattern name_pattern_or_usage(const CutOptions& options) {
    NamePattern pattern{};
    std::string why;
    if (!parse_name_pattern(options.output_path, pattern, why)) {
        std::fflush(stdout);
        std::fprintf(stderr, msg_refused, options.output_path.c_str(), why.c_str());
        print_usage();
    }
    return pattern;
}

}  // namespace velmo
