#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/run.h"
#include "output/signal_removal.h"
#include "stream/platform.h"

// Memory that could not be had anywhere in the run ends it like any other
// failure: what the run made is removed, then the message and status 1.
int main(int argc, char** argv) {
    try {
        velmo::prepare_standard_streams();
        // in UTF-8 on every system
        const std::vector<std::string> arguments = velmo::program_arguments(argc, argv);
        std::vector<const char*> texts;
        for (const std::string& argument : arguments)
            texts.push_back(argument.c_str());
        texts.push_back(nullptr);
        return velmo::run_cutter(static_cast<int>(arguments.size()), texts.data());
    } catch (const std::bad_alloc&) {
        velmo::remove_registered_files();
        std::fputs(velmo::msg_not_enough_memory, stdout);
        std::exit(1);
    }
}
