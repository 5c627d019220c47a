#pragma once

// The program's one way out on an error: one message on standard output, then
// exit status 1. Process exit flushes and closes every open stream, so callers
// close nothing themselves. The messages are in cli/messages.h.

namespace velmo {

// Writes the formatted text (which carries its own line break) to standard
// output and ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line on standard error, after what standard output holds so far: what
// could not be done to path (a cannot_ word of messages.h), and why: the
// system's text for error, or why_text when error is 0.
void say_why(const char* action, const char* path, int error, const char* why_text = nullptr);

// The input's read message, behind its reason on standard error (say_why).
[[noreturn]] void fatal_read(const char* path, int error, const char* why_text = nullptr);

}  // namespace velmo
