#include "cli/split.h"

#include <cstdio>
#include <string>

#include "cli/fatal.h"
#include "cli/messages.h"

namespace velmo {

void refuse_names_of_input(const InputFile& input, const NamePattern& pattern,
                           std::uint32_t count) {
    for (std::uint32_t number = 1; number <= count; ++number) {
        if (names_input(piece_name(pattern, number).c_str(), input)) fatal("%s", msg_same_file);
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
