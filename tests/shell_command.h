#pragma once

// Test helpers for the checks that run other programs through the shell
// (groff, man, cmake, cpack, dpkg-deb) and for their scratch directories.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmo::test {

struct ShellResult {
    int status;          // the exit status, or -1 when the command did not exit
    std::string output;  // what it wrote to standard output
};

// The text as one shell word.
inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Runs command with /bin/sh and collects its standard output; add 2>&1 to
// collect standard error too.
inline ShellResult run_shell(const std::string& command) {
    ShellResult result{-1, {}};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

inline bool have_command(const std::string& name) {
    return run_shell("command -v " + shell_quote(name) + " >/dev/null 2>&1").status == 0;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new empty directory under the system's temporary directory, removed with
// everything in it when the record goes.
struct ScratchDir {
    std::filesystem::path path;

    ScratchDir() {
        std::string name = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) path = name;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace velmo::test
