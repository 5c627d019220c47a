#!/usr/bin/env bash
# Makes the test streams in this directory from scratch.
#
#   tests/data/make-fixtures.sh
#
# Needs sox, twolame, lame, ffprobe and python3 (Debian: apt-get install sox
# twolame lame ffmpeg python3). Rerunnable and deterministic: the source audio
# is synthesised by sox with its fixed random seed (-R) and without dither
# (-D), so running it again with the same tool versions rewrites every file
# byte for byte (the versions that made the committed files are in
# FIXTURES.md).
#
# For every stream X it writes:
#   X          the stream, about one second long (sample.mp2: six; the mixed
#              streams are made of other streams here);
#   X.offsets  the byte offset of every frame, one decimal per line, walked
#              by the lengths the frame headers declare (frame_offsets.py).
# The walk must land on a syncword at every step and end exactly at the end
# of the file, and it must agree with ffprobe's packet positions (and their
# durations with the frames' play time) wherever
# ffprobe can read the stream (apart from the frames ffprobe is known to
# leave out, see FIXTURES.md); the script fails otherwise. FIXTURES.md is
# rewritten with one row per stream.
#
# Layer I has no encoder here; tests/layer1_generator.h writes Layer I
# streams (MPEG-1 and half-rate) in the tests themselves.

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in sox twolame lame ffprobe python3; do
    command -v "$tool" >/dev/null || { echo "make-fixtures.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows="$work/rows.md"
: >"$rows"

# source NAME RATE CHANNELS SECONDS SYNTH-AND-EFFECTS...
# The rate and channel count are set on the null input, so that sox
# synthesises at the target rate instead of resampling from its default.
source_audio() {
    local name=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    sox -R -D -r "$rate" -c "$channels" -n "$work/$name.wav" synth "$seconds" "$@"
}

# record STREAM MADE: the offsets file and the table row.
record() {
    local stream=$1 made=$2 probe=()
    if ffprobe -v error -show_entries packet=pos,duration -of compact=p=0 "$stream" \
        >"$work/probe.txt" 2>/dev/null; then
        probe=(--ffprobe "$work/probe.txt")
    fi
    python3 "$here/frame_offsets.py" "$stream" --offsets "$stream.offsets" "${probe[@]}" \
        --made "$made" >>"$rows"
}

# l2 OUT SOURCE TWOLAME-OPTIONS...
l2() {
    local out=$1 src=$2
    shift 2
    twolame --quiet "$@" "$work/$src.wav" "$out"
    record "$out" "twolame $* on $src"
}

# l3 OUT SOURCE LAME-OPTIONS...
l3() {
    local out=$1 src=$2
    shift 2
    lame --quiet "$@" "$work/$src.wav" "$out"
    record "$out" "lame $* on $src"
}

# mixed OUT STREAM...: the streams made above, one behind the other.
mixed() {
    local out=$1
    shift
    cat "$@" >"$out"
    record "$out" "cat $*"
}

## Source audio
source_audio tone32m 32000 1 1 sine 440
source_audio tone44m 44100 1 1 sine 440
source_audio tone48m 48000 1 1 sine 440
source_audio tone32s 32000 2 1 sine 440 sine 660
source_audio tone44s 44100 2 1 sine 440 sine 660
source_audio tone48s 48000 2 1 sine 440 sine 660
source_audio noise44s 44100 2 1 pinknoise pinknoise vol 0.5
source_audio noise48s 48000 2 1 pinknoise pinknoise vol 0.5
source_audio sqnoise44s 44100 2 1 square 220 pinknoise vol 0.5
source_audio sqnoise32s 32000 2 1 square 220 pinknoise vol 0.5
source_audio squares32s 32000 2 1 square 220 square 330 vol 0.5
source_audio squares44s 44100 2 1 square 220 square 330 vol 0.5
# Half-rate (16, 22.05, 24 kHz) and MPEG-2.5 (8, 11.025, 12 kHz).
for rate in 8000 11025 12000 16000 22050 24000; do
    nn=$((rate / 1000))
    source_audio "tone${nn}m" "$rate" 1 1 sine 440
    source_audio "tone${nn}s" "$rate" 2 1 sine 440 sine 660
    source_audio "noise${nn}s" "$rate" 2 1 pinknoise pinknoise vol 0.5
done
source_audio squares16s 16000 2 1 square 220 square 330 vol 0.5
source_audio squares24s 24000 2 1 square 220 square 330 vol 0.5
# Full scale, fading out over the second half: the peak of the right channel
# is 0x7FFF in the loud frames, whose energy bytes then end in 0xFF.
source_audio loud44s 44100 2 1 sine 440 sine 660 gain -n fade t 0 1 0.5
# The README's sample: a C major chord with a slow tremolo.
sox -R -D -r 44100 -c 4 -n "$work/chord.wav" synth 6 sine C4 sine E4 sine G4 sine C5 \
    remix 1,2,3 2,3,4 tremolo 3 30 fade 0.5 6 1 norm -6

## Layer II (twolame). The allocation table of each is in FIXTURES.md.
l2 l2_mono_32k_48.mp2 tone32m -m m -b 48
l2 l2_mono_32k_160.mp2 tone32m -m m -b 160
l2 l2_mono_44k_48.mp2 tone44m -m m -b 48
l2 l2_mono_48k_96_crc.mp2 tone48m -m m -b 96 --protect
l2 l2_stereo_32k_64.mp2 tone32s -m s -b 64
l2 l2_stereo_44k_128_pad.mp2 tone44s -m s -b 128 --padding
l2 l2_stereo_44k_192.mp2 tone44s -m s -b 192
l2 l2_stereo_48k_96.mp2 tone48s -m s -b 96
l2 l2_stereo_44k_192_energy.mp2 loud44s -m s -b 192 --energy
l2 l2_stereo_44k_free160_pad.mp2 squares44s -m s -b 160 --freeformat --padding
l2 l2_joint_32k_96.mp2 squares32s -m j -b 96
l2 l2_joint_32k_128_crc.mp2 sqnoise32s -m j -b 128 --protect
l2 l2_joint_44k_96.mp2 sqnoise44s -m j -b 96
l2 l2_joint_44k_192.mp2 noise44s -m j -b 192
l2 l2_joint_44k_192_tone.mp2 tone44s -m j -b 192
l2 l2_joint_48k_192.mp2 noise48s -m j -b 192
l2 l2_dual_32k_192_crc.mp2 tone32s -m d -b 192 --protect
l2 l2_dual_48k_128.mp2 tone48s -m d -b 128

## Layer II at half rate (twolame): 8 and 160 kbps are the lowest and highest
## half-rate bitrates; joint stereo with mode_extension 1, 2 and 3.
l2 l2_mono_16k_8.mp2 tone16m -m m -b 8
l2 l2_stereo_16k_8.mp2 tone16s -m s -b 8
l2 l2_mono_22k_8_pad.mp2 tone22m -m m -b 8 --padding
l2 l2_mono_22k_32.mp2 tone22m -m m -b 32
l2 l2_mono_24k_48_crc.mp2 tone24m -m m -b 48 --protect
l2 l2_stereo_16k_160.mp2 tone16s -m s -b 160
l2 l2_stereo_22k_64_pad.mp2 tone22s -m s -b 64 --padding
l2 l2_stereo_24k_96.mp2 tone24s -m s -b 96
l2 l2_joint_16k_64.mp2 squares16s -m j -b 64
l2 l2_joint_22k_96.mp2 noise22s -m j -b 96
l2 l2_joint_24k_96_crc.mp2 noise24s -m j -b 96 --protect
l2 l2_joint_24k_128.mp2 squares24s -m j -b 128
l2 l2_dual_16k_64.mp2 tone16s -m d -b 64
l2 l2_dual_24k_160_crc.mp2 tone24s -m d -b 160 --protect

## Layer III (lame), constant bitrate, no resampling.
l3 l3_stereo_44k_128.mp3 tone44s -t --cbr -b 128 -m s --resample 44.1
l3 l3_joint_44k_128_info.mp3 noise44s --cbr -b 128 -m j --resample 44.1
l3 l3_mono_48k_64.mp3 tone48m -t --cbr -b 64 -m m --resample 48
l3 l3_joint_44k_128_id3.mp3 tone44s -t --cbr -b 128 -m j --resample 44.1 \
    --id3v2-only --id3v2-utf16 --tt "Velmo test tone" --ta "Velmo"

## Layer III at half rate and MPEG-2.5 (lame), constant and variable bitrate,
## without an Info frame (-t).
l3 l3_mono_16k_8.mp3 tone16m -t --cbr -b 8 -m m --resample 16
l3 l3_stereo_16k_32.mp3 tone16s -t --cbr -b 32 -m s --resample 16
l3 l3_mono_16k_v7.mp3 tone16m -t -V 7 -m m --resample 16
l3 l3_joint_22k_64.mp3 noise22s -t --cbr -b 64 -m j --resample 22.05
l3 l3_joint_22k_v5.mp3 noise22s -t -V 5 -m j --resample 22.05
l3 l3_mono_24k_48.mp3 tone24m -t --cbr -b 48 -m m --resample 24
l3 l3_stereo_24k_160.mp3 tone24s -t --cbr -b 160 -m s --resample 24
l3 l3_joint_24k_v2.mp3 noise24s -t -V 2 -m j --resample 24
l3 l3_mono_8k_8.mp3 tone8m -t --cbr -b 8 -m m --resample 8
l3 l3_mono_8k_16.mp3 tone8m -t --cbr -b 16 -m m --resample 8
l3 l3_stereo_8k_64.mp3 tone8s -t --cbr -b 64 -m s --resample 8
l3 l3_stereo_11k_32.mp3 tone11s -t --cbr -b 32 -m s --resample 11.025
l3 l3_joint_11k_v6.mp3 noise11s -t -V 6 -m j --resample 11.025
l3 l3_mono_12k_24.mp3 tone12m -t --cbr -b 24 -m m --resample 12
l3 l3_joint_12k_32.mp3 noise12s -t --cbr -b 32 -m j --resample 12

## Layer III with a header frame (lame without -t): an Info frame ahead of a
## CBR stream, a Xing frame ahead of a VBR one, each with a LAME tag; MPEG-1
## and half rate, two channels and one (the tag sits behind side information
## of 32, 17 and 9 bytes). Three seconds of pink noise whose loudness swells
## and fades once in two seconds (tremolo 0.5 Hz), so that
## the VBR frames vary in size.
source_audio swell44s 44100 2 3 pinknoise pinknoise tremolo 0.5 100
source_audio swell48m 48000 1 3 pinknoise tremolo 0.5 100
source_audio swell22s 22050 2 3 pinknoise pinknoise tremolo 0.5 100
source_audio swell24m 24000 1 3 pinknoise tremolo 0.5 100
l3 l3_joint_44k_64_info.mp3 swell44s --cbr -b 64 -m j --resample 44.1
l3 l3_joint_44k_v2_xing.mp3 swell44s -V 2 -m j --resample 44.1
l3 l3_mono_48k_v6_xing.mp3 swell48m -V 6 -m m --resample 48
l3 l3_joint_22k_v5_xing.mp3 swell22s -V 5 -m j --resample 22.05
l3 l3_mono_24k_v7_xing.mp3 swell24m -V 7 -m m --resample 24

## Streams whose frames change version and rate.
mixed l2_mixed_32k_24k_48.mp2 l2_mono_32k_48.mp2 l2_mono_24k_48_crc.mp2 l2_mono_32k_48.mp2
mixed l3_mixed_48k_24k_8k.mp3 l3_mono_48k_64.mp3 l3_mono_24k_48.mp3 l3_mono_8k_16.mp3

## The README's sample.
twolame --quiet -m s -b 192 "$work/chord.wav" sample.mp2
record sample.mp2 "twolame -m s -b 192 on chord"

## FIXTURES.md
{
    cat <<'EOF'
# Test streams

Made by `make-fixtures.sh` (rerun it to remake them all; this file is written
by it). Each stream `X` has `X.offsets` beside it: the byte offset of every
frame, one decimal per line.

## Where the offsets come from

Every `.offsets` file is the walk of `frame_offsets.py`: from the first
syncword (behind an ID3v2 tag, if the file starts with one), frame by frame,
by the length each header declares: `144000 * kbps / Hz + padding_bit` bytes
for Layer II and MPEG-1 Layer III, `72000 * kbps / Hz + padding_bit` for
half-rate and MPEG-2.5 Layer III (Layer I: `(12000 * kbps / Hz + padding_bit)
* 4`), with the bitrates and rates of the frame's version: MPEG-1 (id 1: 44.1,
48, 32 kHz), MPEG-2 half-rate (id 0: 22.05, 24, 16 kHz; Layers II and III 8 to
160 kbps) or MPEG-2.5 (syncword 0xFF 0xE2 or 0xE3, Layer III only: 11.025, 12,
8 kHz, the half-rate Layer III bitrates). For free format the unpadded length
is the distance from the first syncword to the next one with the same constant
header bits, less the first frame's padding byte. The walk must land on a
syncword at every step and end exactly at the end of the file.

Wherever ffprobe can read a stream, the script compares the walk with
`ffprobe -v error -show_entries packet=pos,duration -of compact=p=0` and fails
unless the positions agree and the packets' durations add up to the play time
of the frames ffprobe read (samples / Hz of each frame: 384 for Layer I, 1152
for Layer II and MPEG-1 Layer III, 576 for half-rate and MPEG-2.5 Layer III).
ffprobe leaves out frames in two known ways, and the comparison allows exactly
these:

- It starts at the first frame whose header equals the next frame's header in
  sync, id, layer, sampling rate, mode, copyright, original and emphasis
  (ffmpeg's mp3 demuxer mask 0xFFFE0CCF). twolame's joint-stereo streams can
  begin with one joint-stereo frame followed by plain stereo frames; ffprobe
  then drops frame 0. The `.offsets` file keeps it: it is a real frame.
- For a lame stream with a Xing/Info frame, ffprobe's first packet is the
  frame behind it. The `.offsets` file keeps the Info frame: it has a valid
  header and is a frame like any other to a cutter.

ffprobe cannot read free format at all (`Failed to read frame size`); there
the walk alone gives the offsets. In the mixed streams, where the frame
duration changes, ffprobe's packet durations keep the old duration for three
more packets; there the positions are compared and the play time is the
frames'.

## Streams

Columns: *layer* names the versions other than MPEG-1. *table* is the Layer II
allocation table that the header selects: for MPEG-1 frames by the per-channel
bitrate (per-channel kbps = bitrate / channels; table 0 when 48 kHz and over
55, or 56 to 80 at any rate; else table 1 when not 48 kHz and over 95; else
table 3 when 32 kHz or over 48; else table 2), for every half-rate frame the
one half-rate table, B.1 (half-rate): 30 subbands, whatever the bitrate.
*Mode* lists every mode that occurs, with the number of frames where more than
one does. *Seconds* is the play time of all frames. *Sync patterns* counts
byte-aligned 0xFF, 0xFx pairs inside frames (not a frame's own syncword), and
behind "MPEG-2.5" the MPEG-2.5 syncwords there (0xFF, 0xE2 or 0xE3, then a
byte with a bitrate_index of 1 to 14 and a sampling_frequency of 0 to 2): a
search that starts inside a frame, ahead of such a pattern, takes it for a
syncword. In the Layer II streams they lie in the audio data, which a walk of
the frame passes over; only those behind it (the energy bytes) meet a search.

| file | made with | layer | mode | kHz | kbps | table | frames | seconds | notes | offsets | sync patterns |
|---|---|---|---|---|---|---|---|---|---|---|---|
EOF
    cat "$rows"
    cat <<'EOF'

Sources (sox, `-R -D`, rate and channels set on the null input): `toneNNm`
a 440 Hz sine, mono; `toneNNs` 440 Hz left, 660 Hz right; `noiseNNs` pink
noise in both channels at half scale; `sqnoiseNNs` a 220 Hz square left, pink
noise right; `squaresNNs` squares of 220 and 330 Hz; `loud44s` the two sines
at full scale, fading out over the second half; `chord` six seconds of a C
major chord (C4 E4 G4 C5, two notes spread to each side) with a slow tremolo;
`swellNNs` and `swellNNm` three seconds of pink noise, two channels or one,
swelling and fading once in two seconds (tremolo 0.5 Hz at full depth).
NN is the rate in kHz, without its fraction (22 is 22.05, 11 is 11.025). The
mixed streams are streams of the table, one behind the other.

## Known differences

- `l2_stereo_44k_192_energy.mp2`: twolame's `--energy` writes each channel's
  peak level into the last bytes of every frame (`7f ff 00 7f ff` at full
  scale). Where the right channel peaks at 0x7FFF the frame's last byte is
  0xFF, and 0xFF followed by the next frame's 0xFF 0xFD is a syncword pattern
  one byte early: a literal search behind the audio data finds that frame at
  its offset minus 1. The count of such frames is in the table; the frames of
  the fade-out end otherwise.
- `l2_stereo_44k_free160_pad.mp2`: twolame codes free-format frames with the
  allocation table of a high bitrate (table 1 at 44.1 and 32 kHz, table 0 at
  48 kHz, whatever the bitrate given), while the table rule gives
  bitrate_index 0 (per-channel bitrate 0) table 2 at 44.1 kHz. A reader that
  follows the rule misreads the audio data of every frame: mpg123 reports
  "missing bits in layer II step two" for twolame's free-format frames. The
  offsets above are the encoder's frames. In this stream a table-2 walk
  happens to stop inside every frame and ahead of any syncword pattern
  (checked by hand when the source was chosen), so a search behind it still
  lands on the encoder's frames; with the 440/660 Hz tones at 200 kbps, 3 of
  39 frames held a pattern between the table-2 walk's end and the frame's
  end.
- In every twolame joint-stereo stream tried while choosing these (pink
  noise, squares and tones at 64 to 256 kbps and all three rates), the
  joint-stereo bound stayed within the table's subband limit: only
  mode_extension 0 with table 2 and 0 or 1 with table 3. Frames with a bound
  above the limit come from the tests' own frame builders. At half rate the
  limit is 30 and every bound (4 to 16) lies below it; twolame's half-rate
  joint stereo uses all four mode extensions.
- The mixed streams change version and rate from one frame to the next;
  mpg123 warns "Big change (MPEG version, layer, rate). Frankenstein stream?"
  there, and ffmpeg decodes them without error.
- `l3_joint_44k_128_id3.mp3`: the ID3v2.3 tag holds TSSE (the encoder's name,
  Latin-1), TIT2 and TPE1 (UTF-16 with the byte order mark 0xFF 0xFE: one
  syncword pattern each) and TLEN; the first frame follows the tag.
- Layer III frames hold many syncword patterns in their side information and
  main data (see the table): only a search from a frame's declared end finds
  the next frame reliably.
EOF
    printf '\nMade with: %s; %s; %s; %s.\n' \
        "$(sox --version | sed 's/^sox: *//')" \
        "$(twolame --help 2>&1 | head -n 1)" \
        "$(lame --version | head -n 1)" \
        "$(ffprobe -version | head -n 1 | cut -d' ' -f1-3)"
} >FIXTURES.md

echo "make-fixtures.sh: $(wc -l <"$rows") streams written"
