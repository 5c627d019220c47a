#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli/messages.h"
#include "cli/run.h"
#include "output/signal_removal.h"

// Memory that could not be had anywhere in the run ends it like any other
// failure: what the run made is removed, then the message and status 1.
int main(int argc, char** argv) {
    try {
        return velmo::run_cutter(argc, argv);
    } catch (const std::bad_alloc&) {
        velmo::remove_registered_files();
        std::fputs(velmo::msg_not_enough_memory, stdout);
        std::exit(1);
    }
}
