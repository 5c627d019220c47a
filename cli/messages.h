#pragma once

// Every text the program writes, in one place, so that the tests and the
// manual quote the same strings: the stream reading and the driver both take
// their lines from here. Each line carries its own line break; the reasons
// and readings are the parts that fill msg_refused and msg_read_as.

namespace velmo {

inline constexpr const char* msg_banner = "velmo ver0.3  frame-exact MPEG audio cutter\n";
inline constexpr const char* msg_file_names = "  input file : %s\n  output file: %s\n";
inline constexpr const char* msg_input_name = "  input file : %s\n";

// The progress line of a long scan, on a terminal only (cli/progress.h).
inline constexpr const char* msg_progress = "\rvelmo: scanning %3u%%  %*llu of %llu bytes";

// ---------------------------------------------------------------------------
// The command line

inline constexpr const char* usage_text =
    "  usage:  velmo <in.file> <out.file> [<-option>]\n"
    "  <option> -s[#]    start frame\n"
    "           -e[#]    end frame\n"
    "           -l[#]    length(frames)\n"
    "           -ss[#.#] start time(sec)\n"
    "           -es[#.#] end time(sec)\n"
    "           -ls[#.#] length(sec)\n"
    "           -n       no entire copy\n";

// -h and --help: the usage text's first line, then this list of every
// option, each once.
inline constexpr const char* usage_line = "  usage:  velmo <in.file> <out.file> [<-option>]\n";
inline constexpr const char* help_text =
    "\n"
    "  every option (N a frame number, T a time, L a level), each one argument\n"
    "  with its value right behind its letters, no space between: -s100,\n"
    "  -ss1.5, -ls1:30, -qt-60 (-ss 30 would be -ss with no value, then an\n"
    "  output path named 30):\n"
    "    -sN          start at frame N (frames count from 0)\n"
    "    -ssT         start at the frame playing at T\n"
    "    -eN          end before frame N\n"
    "    -esT         end with the frames that end at or before T\n"
    "    -lN          N frames from the start frame on\n"
    "    -lsT         T from the start frame's start time on\n"
    "    -n           stop without a copy when the range is the whole input\n"
    "    -f           scan to the end and print the frame totals\n"
    "    -x           keep the pure slice: header frame and tags as they are\n"
    "    -pN          split the range into pieces of N frames\n"
    "    -psT         split the range into pieces of T\n"
    "    -q           list the silences of the range instead of copying\n"
    "    -qT          a silence lasts at least T (default 1)\n"
    "    -qtL         a silence stays below L dBFS (default -50)\n"
    "    -pqT         split the range in the middle of every silence of T\n"
    "                 (pieces of at least 5 s)\n"
    "    -aT          move each split point of -p or -ps to the middle of\n"
    "                 the nearest silence within T\n"
    "    -h, --help   this text\n"
    "    --version    the version\n"
    "  A time is seconds (90, 1.5, 1e1) or a clock time M:S or H:M:S\n"
    "  (1:30, 1:00:00.5). -s and -ss alone start at 0, -e, -l and -ls alone\n"
    "  run to the end. A path of - is standard input or standard output.\n";

// One line on standard error for a refused command line, before the usage
// text: the argument or arguments, and why.
inline constexpr const char* msg_refused = "velmo: %s: %s\n";
inline constexpr const char* msg_refused_no_paths = "velmo: no input and no output path\n";

inline constexpr const char* why_no_such_option = "no such option (velmo -h lists them)";
inline constexpr const char* why_third_path = "a third path: velmo takes one input and one output";
inline constexpr const char* why_no_output = "no output path behind this input";
inline constexpr const char* why_end_frame = "the end frame must lie behind the start frame";
inline constexpr const char* why_end_time = "the end time must lie behind the start time";
inline constexpr const char* why_clock_form =
    "a clock time is M:S or H:M:S, in digits, the seconds with an optional fraction";
inline constexpr const char* why_clock_minutes = "the minutes of a clock time must be below 60";
inline constexpr const char* why_clock_seconds = "the seconds of a clock time must be below 60";
inline constexpr const char* why_piece_frames = "a piece must hold at least 1 frame";
inline constexpr const char* why_piece_seconds = "a piece must last longer than 0 seconds";
inline constexpr const char* why_piece_seconds_number =
    "a piece time is seconds (90, 1.5, 1e1) or a clock time (M:S, H:M:S): this is neither";
inline constexpr const char* why_silence_seconds = "a silence must last longer than 0 seconds";
inline constexpr const char* why_silence_level = "the threshold must be a level in dBFS, such as -50";
inline constexpr const char* why_snap_window = "the window must last longer than 0 seconds";
inline constexpr const char* why_snap_without_split = "-a moves the split points of -p or -ps";
inline constexpr const char* why_piece_name_form =
    "the only % forms of a piece name are %d or %0Nd (N from 1 to 9) for the number and %% for a "
    "percent sign";
inline constexpr const char* why_piece_name_fields =
    "a piece name holds only one number field (%d or %0Nd)";
inline constexpr const char* why_pieces_to_standard_output =
    "the pieces of a split are files: they cannot go to standard output";

// One line on standard error for an accepted argument that was not read in
// full: the argument, what it was read as, and what of it was left unread.
inline constexpr const char* msg_read_as = "velmo: %s: read as %s%s\n";
inline constexpr const char* msg_ignored = ", \"%s\" ignored";
inline constexpr const char* msg_capped = " (the largest frame number)";

// One line on standard error for an option that takes a value and has none,
// and for an output path that looks like the value of the option in front.
inline constexpr const char* msg_no_value = "velmo: %s: no value behind it: read as %s\n";
inline constexpr const char* msg_output_looks_like_value =
    "velmo: the output is '%s': values follow their option with no space, as in %s%s\n";

inline constexpr const char* read_as_start_frame = "start frame %lu";
inline constexpr const char* read_as_end_frame = "end frame %lu";
inline constexpr const char* read_as_length_frames = "a length of %lu frames";
inline constexpr const char* read_as_piece_frames = "pieces of %lu frames";
inline constexpr const char* read_as_start_time = "start time %s s";
inline constexpr const char* read_as_end_time = "end time %s s";
inline constexpr const char* read_as_length_time = "a length of %s s";
inline constexpr const char* read_as_piece_time = "pieces of %s s";
inline constexpr const char* read_as_silence_time = "silences of at least %s s";
inline constexpr const char* read_as_silence_level = "a threshold of %s dBFS";
inline constexpr const char* read_as_silence_pieces = "pieces between silences of %s s";
inline constexpr const char* read_as_snap_window = "a window of %s s";
inline constexpr const char* read_as_open_end = "an open end";
inline constexpr const char* read_as_letter = "-%c";

// ---------------------------------------------------------------------------
// Opening, reading and scanning the input

inline constexpr const char* msg_not_enough_memory = "!! Not enough memory !!\n";
inline constexpr const char* msg_could_not_open = "Could not open '%s'...\n";
inline constexpr const char* msg_could_not_read = "!! Could not read '%s' !!\n";
inline constexpr const char* msg_same_file = "!! Input and output are the same file !!\n";
inline constexpr const char* msg_input_too_large = "!! Input file too large !!\n";
inline constexpr const char* msg_no_sync = "!! No sync-code found !!\n";

// On standard error, for what the input holds besides frames: how much lies
// outside them (sizes as size_text writes them), and a RIFF/WAVE file.
inline constexpr const char* msg_outside_frames =
    "velmo: %s of %s lie outside MPEG audio frames (%s before the first frame, %s between and "
    "behind frames)\n";
inline constexpr const char* msg_wave_file =
    "velmo: '%s' is a RIFF/WAVE file (format tag 0x%04x), not an MPEG audio stream\n";
inline constexpr const char* msg_wave_mpeg =
    "velmo: '%s' is a RIFF/WAVE file with MPEG audio inside (format tag 0x%04x): velmo cuts the "
    "frames in its data chunk\n";

// layer, mode, bitrate in kbps, sampling rate in Hz
inline constexpr const char* msg_music_specs = "  music specs: layer%s, %s, %dkbps, %5luHz\n";
inline constexpr const char* msg_eof_in_frame = "  !! Warning: EOF in frame %ld !!\n";
inline constexpr const char* msg_total_frames = " total frames: %lu\n";
inline constexpr const char* msg_joint_frames = " joint frames: %lu\n";

// On a terminal's standard error, rewritten in place: percent, bytes read
// (right-aligned in the width of the size), the input's size.

// ---------------------------------------------------------------------------
// The report and the copy

inline constexpr const char* msg_no_frame = "!! No frame found !!\n";
inline constexpr const char* msg_start_not_found = "!! Start frame not found !!\n";
inline constexpr const char* msg_start_line = "        start:%8luframe ,%10.3fsec,%10lubyte\n";
inline constexpr const char* msg_length_line = "       length:%8luframes,%10.3fsec,%10lubytes\n";
inline constexpr const char* msg_plays_line = "        plays %.3f s to %.3f s\n";
inline constexpr const char* msg_header_frame = " header frame: %s rewritten to describe the cut\n";
inline constexpr const char* msg_header_frame_made = " header frame: %s made to describe the cut\n";
inline constexpr const char* msg_invalid_file_size = "!! Invalid file size !!\n";
inline constexpr const char* msg_invalid_frame_size = "!! Invalid frame size !!\n";
inline constexpr const char* msg_stop_entire_copy = "Stop: entire copy\n";
inline constexpr const char* msg_warning_entire_copy = "Warning: entire copy !\n";
// One line on standard error beside each failure's line: what could not be
// done to which file, and why (the system's error text, or one of these).
inline constexpr const char* msg_cannot = "velmo: cannot %s '%s': %s\n";
inline constexpr const char* cannot_open = "open";
inline constexpr const char* cannot_read = "read";
inline constexpr const char* cannot_create = "create";
inline constexpr const char* cannot_write = "write";
inline constexpr const char* cannot_rename = "rename the new file to";
inline constexpr const char* why_not_regular = "not a regular file: velmo seeks in its input";
inline constexpr const char* why_input_shorter = "the input is shorter than when it was scanned";
inline constexpr const char* why_read_failed = "a read failed";
inline constexpr const char* why_no_standard_output = "standard output cannot be had";
inline constexpr const char* msg_could_not_create = "!! Could not create '%s' !!\n";
inline constexpr const char* msg_could_not_write = "!! Could not write '%s' !!\n";
// Pieces whose names lead to one file (after symbolic links and ..), and a
// split into something that is not a file (a device, a FIFO).
inline constexpr const char* msg_pieces_one_file = "!! Pieces '%s' and '%s' are the same file !!\n";
inline constexpr const char* msg_not_a_file = "!! '%s' is not a file: the pieces of a split are files !!\n";
// On standard error: the report could not be written (a full disk), and a
// signal that came once the outputs were complete, which ends nothing.
inline constexpr const char* msg_report_lost = "velmo: standard output: the report could not be written\n";
inline constexpr const char* msg_signal_after_commit =
    "velmo: signal %d came after the outputs were complete: they are kept\n";
// On standard error beside the messages of a range that cannot be cut: how
// long the stream plays (a clock time) and how many frames it holds, or why
// the range is empty.
inline constexpr const char* msg_start_beyond_end =
    "velmo: the start lies beyond the end: the stream plays %s (%lu frames)\n";
inline constexpr const char* msg_start_before_zero =
    "velmo: the start time lies before 0 s: the stream plays %s (%lu frames)\n";
inline constexpr const char* msg_empty_range = "velmo: the range is empty: %s\n";
inline constexpr const char* why_empty_length_time = "no frame ends within %g s of the start";
inline constexpr const char* why_empty_length_frames = "a length of 0 frames";
inline constexpr const char* why_empty_end_frame =
    "the end frame %lu does not lie behind the start frame %lu";
inline constexpr const char* why_empty_end_time = "no frame from the start on ends before %g s";

// A split's report: each piece's name, ahead of its start and length lines.
inline constexpr const char* msg_piece_line = "        piece: %s\n";
// A silence of the range (-q): start, end, length and its loudest block in dBFS.
inline constexpr const char* msg_silence_line =
    "      silence:%10.3fsec to%10.3fsec,%7.3fsec,%5d dB\n";
// A split point of -a: how far it moved to the middle of a silence, or that
// none lay within the window.
inline constexpr const char* msg_snap_moved = "        moved:%+10.3fsec, split point %lu to%10.3fsec\n";
inline constexpr const char* msg_snap_none =
    "     no silence within %ssec of split point %lu at%10.3fsec: it stays\n";

}  // namespace velmo
