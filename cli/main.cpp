#include "cli/run.h"

int main(int argc, char** argv) {
    return velmo::run_cutter(argc, argv);
}
