#pragma once

// The program's one way out on an error: one message on standard output, then
// exit status 1. Process exit flushes and closes every open stream, so callers
// close nothing themselves. The messages are in cli/messages.h.

namespace velmo {

// Writes the formatted text (which carries its own line break) to standard
// output and ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmo
