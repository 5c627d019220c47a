/*
 * Reports failures and ends the run: fatal_read gives the reason through say_why, then leaves
 * through fatal.
 */
#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/messages.h"

namespace velmo {

void say_why(const char* action, const char* path, int error, const char* why_text) {
    std::fflush(stdout);
    // With error 0 and no why_text, why stays null and the line falls back to why_read_failed.
    const char* why = error != 0 ? std::strerror(error) : why_text;
    std::fprintf(stderr, msg_cannot, action, path, why != nullptr ? why : why_read_failed);
}

void fatal_read(const char* path, int error, const char* why_text) {
    say_why(cannot_read, path, error, why_text);
    fatal(msg_could_not_read, path);
}

void fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::exit(1);
}

}  // namespace velmo
