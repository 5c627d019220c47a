#include "cli/split.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/messages.h"
#include "cli/fatal.h"

namespace velmo {

void refuse_names_of_input(const BitReader& reader, const NamePattern& pattern,
                           std::uint32_t count) {
    struct stat input {};
    if (fstat(fileno(reader.file), &input) != 0) return;  // checked before the scan
    for (std::uint32_t number = 1; number <= count; ++number) {
        struct stat output {};
        if (stat(piece_name(pattern, number).c_str(), &output) == 0 &&
            output.st_dev == input.st_dev && output.st_ino == input.st_ino) {
            fatal("%s", msg_same_file);
        }
    }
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
