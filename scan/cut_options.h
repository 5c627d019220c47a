#pragma once

#include <cstdint>
#include <string>

namespace velmo {

enum class StartRule : std::int32_t {
    settled = 0,   // no start option, or the start frame has been found
    at_frame = 1,  // starts at the frame numbered start_frame_number
    at_time = 2,   // starts at the frame during which start_seconds falls
};

enum class EndRule : std::int32_t {
    settled = 0,         // no end option, or the end of the range has been passed
    end_frame = 1,       // frames numbered below end_frame_number
    end_time = 2,        // frames that end before end_seconds
    length_frames = 3,   // length_in_frames frames from the start frame on
    length_seconds = 4,  // frames that end before the start frame's start + length_in_seconds
    malformed = -1,      // -e or -l followed by neither a digit nor s: never tested, never settles
};

// The parsed command line.
struct CutOptions {
    std::string input_path;  // held in full, whatever its length
    std::string output_path;
    StartRule start_rule = StartRule::settled;
    std::uint32_t start_frame_number = 0;
    double start_seconds = 0.0;
    EndRule end_rule = EndRule::settled;
    std::uint32_t end_frame_number = 0;
    double end_seconds = 0.0;
    std::uint32_t length_in_frames = 0;
    double length_in_seconds = 0.0;
    bool end_given = false;

    bool stop_early = true;  // toggled by each -f
    bool no_entire_copy = false;
    bool pure_slice = false;         // -x: the header frame is copied as it is
    std::uint32_t piece_frames = 0;  // -pN: pieces of N frames; 0: no split
    double piece_seconds = 0.0;      // -psT: pieces of T seconds; 0: no split
    bool list_silences = false;          // -q: the silences are listed, nothing is copied
    bool silence_rule_given = false;     // -qD or -qtL
    double silence_seconds = 1.0;        // -qD: the shortest silence
    double silence_dbfs = -50.0;         // -qtL: the threshold, dBFS
    double split_silence_seconds = 0.0;  // -pqD: pieces between silences of D; 0: none
    double snap_window = 0.0;            // -aW: split points move to silences within W; 0: none
};

// True when the range is to be split into pieces (-p or -ps).
inline bool splits_into_pieces(const CutOptions& options) {
    return options.piece_frames != 0 || options.piece_seconds != 0.0 ||
           options.split_silence_seconds != 0.0;
}

// True when the scan is to look for silence (-q, -pq, -a).
inline bool finds_silence(const CutOptions& options) {
    return options.list_silences || options.split_silence_seconds != 0.0 ||
           options.snap_window != 0.0;
}

}  // namespace velmo
