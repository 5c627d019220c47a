#include <string>
#include <vector>

#include "cli/run.h"
#include "stream/platform.h"

int main(int argc, char** argv) {
    velmo::prepare_standard_streams();
    // in UTF-8 on every system
    const std::vector<std::string> arguments = velmo::program_arguments(argc, argv);
    std::vector<const char*> texts;
    for (const std::string& argument : arguments)
        texts.push_back(argument.c_str());
    texts.push_back(nullptr);
    return velmo::run_cutter(static_cast<int>(arguments.size()), texts.data());
}
