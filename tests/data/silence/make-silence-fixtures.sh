#!/usr/bin/env bash
# Makes the silence fixtures in this directory from scratch.
#
#   tests/data/silence/make-silence-fixtures.sh
#
# Needs sox, twolame, lame and ffmpeg. Rerunnable and deterministic: sox
# synthesises with its fixed random seed (-R) and without dither (-D).
#
# Every stream X is 12 to 16 seconds of speech-like signal (pink noise in a
# band of speech, shaped into syllables by a deep tremolo) or music-like
# tones (sums of sines, some with vibrato), with pauses between: digital
# zero, or white noise at -90, -60 or -40 dBFS RMS (sox's white noise is
# uniform, its peak 4.8 dB above its RMS), 0.3 to 5 seconds long, some behind
# a fade into silence. Beside it, X.silences holds what ffmpeg's
# silencedetect finds in the decoded audio, one line per silence:
#
#   noise_db duration_s start_s end_s
#
# for noise -60, -57, -50, -47, -40 and -37 dB (each threshold and 3 dB
# above it) and shortest silences of 1 and 0.3 s. A "run noise_db
# duration_s" line comes before the silences of each run, so that a run
# that finds none is still recorded. Times are ffmpeg's, on its timeline of
# the decoded audio.

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in sox twolame lame ffmpeg; do
    command -v "$tool" >/dev/null || { echo "make-silence-fixtures.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=48000
parts=()
n=0

# next: the name of the next part in f.
next() {
    n=$((n + 1))
    f="$work/part$n.wav"
}

# speech SECONDS [FADE]: syllables of band-limited pink noise; with FADE, the
# last FADE seconds fade linearly into silence.
speech() {
    local fade=${2:-0.05}
    next
    sox -R -D -r $rate -c 1 -n "$f" synth "$1" pinknoise tremolo 3.7 95 sinc 150-3800 \
        gain -n -3 fade t 0.03 "$1" "$fade"
    parts+=("$f")
}

# tones SECONDS F1 F2 [FADE]: two sines, the upper with vibrato.
tones() {
    local fade=${4:-0.02}
    next
    sox -R -D -r $rate -c 1 -n "$work/a.wav" synth "$1" sine "$2"
    sox -R -D -r $rate -c 1 -n "$work/b.wav" synth "$1" sine "$3" tremolo 5 30
    sox -m "$work/a.wav" "$work/b.wav" "$f" gain -n -6 fade t 0.02 "$1" "$fade"
    parts+=("$f")
}

# pause SECONDS LEVEL: LEVEL zero, or the RMS in dBFS of white noise.
pause() {
    next
    if [ "$2" = zero ]; then
        sox -R -D -r $rate -c 1 -n "$f" trim 0 "$1"
    else
        sox -R -D -r $rate -c 1 -n "$f" synth "$1" whitenoise \
            gain -n "$(echo "$2 + 4.77" | bc)"
    fi
    parts+=("$f")
}

# source NAME RATE: the parts so far, joined, at RATE; a fresh list after.
source_audio() {
    sox -D "${parts[@]}" -r "$2" "$work/$1.wav"
    parts=()
}

# stereo NAME LEFT RIGHT: two mono sources as left and right, the right one
# mixed with the left so that the channels are alike (joint stereo codes them
# together).
stereo() {
    sox -D -m -v 0.3 "$work/$2.wav" -v 0.7 "$work/$3.wav" "$work/mix.wav"
    sox -D -M "$work/$2.wav" "$work/mix.wav" "$work/$1.wav"
}

silences() {
    local stream=$1 out=$1.silences
    : >"$out"
    for noise in -60 -57 -50 -47 -40 -37; do
        for d in 1 0.3; do
            echo "run $noise $d" >>"$out"
            ffmpeg -hide_banner -nostats -i "$stream" \
                -af "silencedetect=noise=${noise}dB:d=$d" -f null - 2>&1 |
                awk -v noise="$noise" -v d="$d" '
                    /silence_start:/ { start = $NF }
                    /silence_end:/ { print noise, d, start, $5; start = "" }
                    END { if (start != "") print noise, d, start, "end" }' >>"$out"
        done
    done
}

# speech: pauses of every kind and length
speech 1.6; pause 0.3 zero; speech 1.2; pause 0.5 -90; speech 1.4; pause 1.2 -60
speech 1.0; pause 1.5 -40; speech 1.3; pause 5 zero; speech 1.5 1.2; pause 1.6 zero
speech 1.2
source_audio speech48 48000
speech 1.6; pause 0.3 zero; speech 1.2; pause 0.5 -90; speech 1.4; pause 1.2 -60
speech 1.0; pause 1.5 -40; speech 1.3; pause 5 zero; speech 1.5 1.2; pause 1.6 zero
speech 1.2
source_audio speech44 44100

# tones with gaps
tones 1.5 220 330; pause 0.4 zero; tones 1.0 262 392; pause 1.0 -90; tones 1.2 196 294
pause 2.0 -60; tones 0.8 330 495; pause 0.7 -40; tones 1.5 247 370 1.5; pause 1.2 zero
tones 1.0 294 440; pause 3.0 -90; tones 1.0 220 440
source_audio tones24 24000
tones 1.5 220 330; pause 0.4 zero; tones 1.0 262 392; pause 1.0 -90; tones 1.2 196 294
pause 2.0 -60; tones 0.8 330 495; pause 0.7 -40; tones 1.5 247 370 1.5; pause 1.2 zero
tones 1.0 294 440; pause 3.0 -90; tones 1.0 220 440
source_audio tones22 22050

# stereo: tones on the left, speech on the right, the right mixed with the left
tones 1.2 330 440; pause 0.6 zero; tones 1.5 262 523 1.0; pause 1.4 -90; tones 1.0 196 392
pause 2.5 -60; tones 1.0 220 660 2.0; pause 1.1 zero; tones 1.0 294 587
source_audio left48 48000
speech 1.2; pause 0.6 zero; speech 1.5 1.0; pause 1.4 -90; speech 1.0
pause 2.5 -60; speech 1.0 2.0; pause 1.1 zero; speech 1.0
source_audio right48 48000
stereo joint48 left48 right48
sox -D "$work/joint48.wav" -r 44100 "$work/joint44.wav"

twolame -b 48 -m m "$work/speech48.wav" speech_48k_mono_48.mp2 2>/dev/null
twolame -b 32 -m m "$work/tones24.wav" tones_24k_mono_32.mp2 2>/dev/null
twolame -b 96 -m j "$work/joint48.wav" joint_48k_96.mp2 2>/dev/null
lame --quiet -b 56 --resample 44.1 -m m "$work/speech44.wav" speech_44k_mono_cbr56.mp3
lame --quiet -V 7 -m m "$work/tones22.wav" tones_22k_mono_v7.mp3
lame --quiet -V 6 -m j "$work/joint44.wav" joint_44k_v6.mp3

for stream in *.mp2 *.mp3; do
    silences "$stream"
done
ls -l *.mp2 *.mp3
