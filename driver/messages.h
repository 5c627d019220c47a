/*
 * Holds the printf formats and fixed texts of the driver's output. The conversions in a format fix
 * the number, order and types of the arguments its callers pass: scan.cpp and report.cpp cast
 * their 32-bit counts and offsets to long types to match %ld and %lu, so a changed conversion
 * needs its calls changed with it.
 */
#pragma once

// Every text the driver writes to standard output, in one place, so that the
// tests quote the same strings. Each carries its own line break.

namespace velmo {

inline constexpr const char* msg_banner = "velmo ver0.3  frame-exact MPEG audio cutter\n";
inline constexpr const char* msg_file_names = "  input file : %s\n  output file: %s\n";

inline constexpr const char* msg_could_not_read = "!! Could not read '%s' !!\n";
inline constexpr const char* msg_same_file = "!! Input and output are the same file !!\n";
inline constexpr const char* msg_input_too_large = "!! Input file too large !!\n";
inline constexpr const char* msg_no_sync = "!! No sync-code found !!\n";

// Takes a signed long, unlike the two totals that follow.
inline constexpr const char* msg_eof_in_frame = "  !! Warning: EOF in frame %ld !!\n";
inline constexpr const char* msg_total_frames = " total frames: %lu\n";
inline constexpr const char* msg_joint_frames = " joint frames: %lu\n";

inline constexpr const char* msg_no_frame = "!! No frame found !!\n";
inline constexpr const char* msg_start_not_found = "!! Start frame not found !!\n";
// Padded so that its columns line up with the length line: a range of frames 10 to 14 shows 10
// here and 5 there.
inline constexpr const char* msg_start_line = "        start:%8luframe ,%10.3fsec,%10lubyte\n";
inline constexpr const char* msg_length_line = "       length:%8luframes,%10.3fsec,%10lubytes\n";
inline constexpr const char* msg_invalid_file_size = "!! Invalid file size !!\n";
inline constexpr const char* msg_invalid_frame_size = "!! Invalid frame size !!\n";
inline constexpr const char* msg_stop_entire_copy = "Stop: entire copy\n";
inline constexpr const char* msg_warning_entire_copy = "Warning: entire copy !\n";
inline constexpr const char* msg_could_not_create = "!! Could not create '%s' !!\n";
inline constexpr const char* msg_could_not_write = "!! Could not write '%s' !!\n";

}  // namespace velmo
