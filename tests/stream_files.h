#pragma once

// Test-only: the committed streams a table of cases runs over.

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <vector>

namespace velmo::test {

// The files of folder whose names end in one of extensions, in the order of
// their names (the order a failure names them in, on every system).
inline std::vector<std::filesystem::path> streams_in(
    const std::filesystem::path& folder,
    std::initializer_list<const char*> extensions = {".mp2", ".mp3"}) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::path extension = entry.path().extension();
        for (const char* wanted : extensions) {
            if (extension == wanted) paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace velmo::test
