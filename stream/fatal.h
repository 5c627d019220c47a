#pragma once

// The program's one way out on an error: one message on standard output, then
// exit status 1. Process exit flushes and closes every open stream, so callers
// close nothing themselves.

namespace velmo {

inline constexpr const char* msg_not_enough_memory = "!! Not enough memory !!\n";
inline constexpr const char* msg_could_not_open = "Could not open '%s'...\n";

// Writes the formatted text (which carries its own line break) to standard
// output and ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmo
