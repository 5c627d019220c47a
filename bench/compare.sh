#!/usr/bin/env bash
# Times velmo against cat, dd and ffmpeg on inputs of about 1 GB and
# prints the figures as a table (Markdown).
#
#   bench/compare.sh [DATA_DIR]
#
# DATA_DIR (default build/bench-data, never committed) receives the inputs:
# three minutes of audio synthesised by sox, encoded by twolame (Layer II:
# 44.1 kHz stereo 192 kbps, 48 kHz mono 64 kbps, 44.1 kHz stereo 384 kbps,
# and two with 576-byte frames: 48 kHz stereo 192 kbps and the half-rate
# 24 kHz stereo 96 kbps) and lame (Layer III, 44.1 kHz stereo 128 kbps), each
# repeated byte for byte to about 1 GB (frames are self-contained, so the
# repeat is a valid stream), and a piece of about 15 MB of each for the
# instruction counts.
# Inputs already there are kept.
#
# The binary is build/bench/velmo (cmake --preset bench && cmake --build
# --preset bench), or $VELMO; the floor of the reading on threads
# build/bench/bench/read_floor of the same build, or $READ_FLOOR.
# ONLY_INPUTS=1 stops after making the inputs;
# RUNS sets the number of timed runs of velmo and cat (default 10),
# PEER_RUNS those of ffmpeg (default 3); ROUNDS the number of
# times the whole scan of the Layer II 192 kbps input and cat are timed
# again, one after the other, for the spread (default 5); VELMO_SHARED names
# a build linked to the shared libraries (default build/shared/velmo, from
# cmake -B build/shared -DVELMO_STATIC=OFF) whose peak memory is shown
# beside, when it is there. Missing tools (sox,
# twolame, lame, ffmpeg, hyperfine, valgrind, GNU time) are
# installed with apt-get.
#
# Measured:
#   - instructions per input byte of a whole scan (velmo in out -f -n) on
#     the 15 MB piece, counted by valgrind --tool=callgrind;
#   - wall time of the whole scan of the 1 GB input against cat file
#     >/dev/null, warm cache, medians of hyperfine runs, and the processor
#     time velmo's threads took; the same with one thread (VELMO_THREADS=1),
#     and both velmo and cat on two processors (taskset -c 0,1);
#   - the cut of the last 10 % of the 1 GB Layer II 192 kbps input against
#     dd copying exactly the same bytes, ffmpeg's stream copy of the same
#     range (-ss/-t as output options, so that ffmpeg cuts at frames, as
#     velmo does);
#   - a cut of 5 seconds near the start of the 1 GB input;
#   - peak resident memory (GNU time) of the scan, the cut and ffmpeg;
#   - first, the targets side by side, each table's commands in one hyperfine
#     run: the whole scan of every input against cat on every processor and
#     on two, the Layer III inputs on 4 and on 15 threads beside the same
#     threads only reading the input (bench/read_floor.cpp), the cuts of
#     the last and the middle 10 % against dd copying the same bytes, and the
#     peak memory, and the new outputs against what they add to (a cut with
#     a made header frame, reservoir frame and tags against -x, a split into
#     100 pieces against one copy, the silence listing against the scan,
#     gapless cuts of a 1 GB and a 10 MB input with an Info frame and tags
#     against -x)
#     (TARGETS=0 leaves them out, ONLY_TARGETS=1 runs only them).
# The Layer III inputs besides the CBR one: lame -V2 and half-rate lame CBR
# 64 kbps at 22.05 kHz, and lame CBR 128 kbps, all three from ten minutes of
# sox scenes (noise, sweep, chord, near-silence). WRITE_RESULTS=1 puts the
# tables into bench/RESULTS.md in place of the last run's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rel() { realpath -m --relative-to="$root" "$1"; }  # paths as the repository names them
data=${1:-$root/build/bench-data}
velmo=${VELMO:-$root/build/bench/velmo}
read_floor=${READ_FLOOR:-$root/build/bench/bench/read_floor}
runs=${RUNS:-10}
peer_runs=${PEER_RUNS:-3}
rounds=${ROUNDS:-5}
mkdir -p "$data"
for built in "$velmo" "$read_floor"; do
    [ -x "$built" ] || { echo "compare.sh: $built is missing; build it with: cmake --preset bench && cmake --build --preset bench" >&2; exit 1; }
done

# -- tools ----------------------------------------------------------------------
needed=()
for tool in sox twolame lame ffmpeg hyperfine valgrind; do
    command -v "$tool" >/dev/null || needed+=("$tool")
done
[ -x /usr/bin/time ] || needed+=(time)
if ((${#needed[@]})); then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "compare.sh: installing ${needed[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${needed[@]}" >/dev/null
fi

# -- inputs ---------------------------------------------------------------------
seconds=180
big_size=$((1000 * 1000 * 1000))
piece_size=$((15 * 1000 * 1000))

# source NAME RATE CHANNELS: pink noise under a slow tremolo with a sine sweep,
# so that most subbands carry audio and the allocations change from frame to
# frame; fixed seed, no dither: the same bytes every time.
source_audio() {
    local wav="$data/$1.wav"
    [ -s "$wav" ] || sox -R -D -r "$2" -c "$3" -n "$wav" \
        synth "$seconds" pinknoise synth "$seconds" sine mix 110-5000 \
        tremolo 0.7 40 vol 0.6 2>/dev/null
    echo "$wav"
}

# repeat BASE OUT SIZE: BASE byte for byte until OUT holds SIZE bytes or more.
repeat() {
    local base=$1 out=$2 size=$3 have=0 one
    [ -s "$out" ] && return
    one=$(stat -c %s "$base")
    : >"$out.part"
    while ((have < size)); do
        cat "$base" >>"$out.part"
        have=$((have + one))
    done
    mv "$out.part" "$out"
}

make_input() {  # NAME ENCODED-BASE
    repeat "$2" "$data/big_$1" "$big_size"
    repeat "$2" "$data/piece_$1" "$piece_size"
}

# scenes NAME RATE: ten minutes of four scenes of 150 s each (pink noise, a
# sine sweep, a chord, near-silence), so that a VBR encoder's frames range
# from the smallest to the largest and a CBR one's reservoir fills and drains.
scenes_audio() {
    local wav="$data/$1.wav" part
    if [ ! -s "$wav" ]; then
        part=$data/$1.scene
        sox -R -D -r "$2" -c 2 -n "$part.1.wav" synth 150 pinknoise vol 0.5 2>/dev/null
        sox -R -D -r "$2" -c 2 -n "$part.2.wav" synth 150 sine 40-12000 vol 0.5 2>/dev/null
        sox -R -D -r "$2" -c 2 -n "$part.3.wav" synth 150 pluck C3 pluck E4 pluck G4 \
            remix 1,2,3 1,2,3 vol 0.3 2>/dev/null ||
            sox -R -D -r "$2" -c 2 -n "$part.3.wav" synth 150 sine 220 sine 330 vol 0.3 2>/dev/null
        sox -R -D -r "$2" -c 2 -n "$part.4.wav" synth 150 whitenoise vol 0.002 2>/dev/null
        sox "$part.1.wav" "$part.2.wav" "$part.3.wav" "$part.4.wav" "$wav"
        rm -f "$part".?.wav
    fi
    echo "$wav"
}

w44s=$(source_audio src_44k_stereo 44100 2)
w48m=$(source_audio src_48k_mono 48000 1)
w48s=$(source_audio src_48k_stereo 48000 2)
w24s=$(source_audio src_24k_stereo 24000 2)
w44scenes=$(scenes_audio scenes_44k_stereo 44100)
w22scenes=$(scenes_audio scenes_22k_stereo 22050)
inputs=(l2_192k_stereo.mp2 l2_64k_mono.mp2 l2_384k_stereo.mp2 l3_128k_stereo.mp3
    l2_192k_stereo_48khz.mp2 l2_96k_stereo_24khz.mp2 l3_vbr_v2_stereo.mp3 l3_64k_stereo_22khz.mp3
    l3_128k_scenes.mp3)
[ -s "$data/base_${inputs[0]}" ] || twolame --quiet -b 192 -m s "$w44s" "$data/base_${inputs[0]}"
[ -s "$data/base_${inputs[1]}" ] || twolame --quiet -b 64 -m m "$w48m" "$data/base_${inputs[1]}"
[ -s "$data/base_${inputs[2]}" ] || twolame --quiet -b 384 -m s "$w44s" "$data/base_${inputs[2]}"
[ -s "$data/base_${inputs[3]}" ] || lame --quiet -t --cbr -b 128 -m s "$w44s" "$data/base_${inputs[3]}"
[ -s "$data/base_${inputs[4]}" ] || twolame --quiet -b 192 -m s "$w48s" "$data/base_${inputs[4]}"
[ -s "$data/base_${inputs[5]}" ] || twolame --quiet -b 96 -m s "$w24s" "$data/base_${inputs[5]}"
[ -s "$data/base_${inputs[6]}" ] || lame --quiet -t -V2 -m j "$w44scenes" "$data/base_${inputs[6]}"
[ -s "$data/base_${inputs[7]}" ] || lame --quiet -t --cbr -b 64 -m j "$w22scenes" "$data/base_${inputs[7]}"
[ -s "$data/base_${inputs[8]}" ] || lame --quiet -t --cbr -b 128 -m j "$w44scenes" "$data/base_${inputs[8]}"
for name in "${inputs[@]}"; do make_input "$name" "$data/base_$name"; done
[ "${ONLY_INPUTS:-}" = 1 ] && exit 0
targets_only=${ONLY_TARGETS:-}

# -- measurements ------------------------------------------------------------------
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() {  # hyperfine JSON, command index: the median in seconds
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}
cpu() {  # hyperfine JSON, command index: mean user + system time in seconds
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print(r["user"] + r["system"])' "$1" "$2"
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
ms() { python3 -c "print(f'{$1 * 1000:.1f} ms')"; }
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# Drops FILE's pages from the page cache and reads it back once. A file
# just written sits in the cache in small pages and one read back from the
# disk in large ones, and cat reads the latter about three times as fast
# (40 against 130 ms a GB here): every input is timed read back, so that
# the figures do not depend on how and when it was made.
settle_in_cache() {
    python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fsync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$1"
    cat "$1" >/dev/null
}

# The targets side by side: every command of a table runs in the same
# hyperfine run, so that the machine's load falls on all of them alike.
targets_table() {
    local name big size c v c2 v2 json=$tmp/targets.json
    echo "### Side by side (hyperfine medians of $runs runs, warm cache; load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
    echo
    echo "Whole scan (\`velmo in out -f -n\`) against \`cat\`, on every processor ($(nproc)) and on two (\`taskset -c 0,1\`):"
    echo
    echo "| input | cat | velmo | x cat | cat, 2 processors | velmo, 2 processors | x cat | velmo CPU time |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    for name in "${inputs[@]}"; do
        big=$data/big_$name
        settle_in_cache "$big"
        hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" "cat $big" \
            "$velmo $big $tmp/out -f -n" "taskset -c 0,1 cat $big" \
            "taskset -c 0,1 $velmo $big $tmp/out -f -n" >/dev/null 2>&1
        c=$(median "$json" 0); v=$(median "$json" 1); c2=$(median "$json" 2); v2=$(median "$json" 3)
        echo "| $name | $(ms "$c") | $(ms "$v") | $(ratio "$v" "$c") | $(ms "$c2") | $(ms "$v2") | $(ratio "$v2" "$c2") | $(ms "$(cpu "$json" 1)") |"
    done
    echo
    echo "The Layer III inputs on 4 and 15 threads (\`VELMO_THREADS\`), and beside them the floor: the same threads only reading the input as the scan does (\`read_floor\`, 32 KiB reads of 2 MiB chunks):"
    echo
    echo "| input | 4 threads | 15 threads | 15 faster by | reading alone, 4 threads | 15 threads | 15 faster by |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    for name in "${inputs[@]}"; do
        case $name in *.mp3) ;; *) continue ;; esac
        big=$data/big_$name
        hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" \
            "env VELMO_THREADS=4 $velmo $big $tmp/out -f -n" \
            "env VELMO_THREADS=15 $velmo $big $tmp/out -f -n" \
            "$read_floor $big 4" "$read_floor $big 15" >/dev/null 2>&1
        v=$(median "$json" 0); v2=$(median "$json" 1); c=$(median "$json" 2); c2=$(median "$json" 3)
        echo "| $name | $(ms "$v") | $(ms "$v2") | $(ratio "$v" "$v2") | $(ms "$c") | $(ms "$c2") | $(ratio "$c" "$c2") |"
    done
    echo
    big=$data/big_${inputs[0]}
    local frames total at length report from bytes dd_command
    frames=$("$velmo" "$big" "$tmp/out" -f -n | sed -n 's/.*total frames: *\([0-9]*\).*/\1/p')
    total=$(python3 -c "print($frames * 1152 / 44100)")
    echo "Cuts of big_${inputs[0]} against \`dd\` copying the same bytes (1 MB blocks), side by side:"
    echo
    echo "| cut | velmo | dd | x dd |"
    echo "|---|---:|---:|---:|"
    for part in "last 10 %:0.9:" "middle 10 %:0.45:0.1"; do
        IFS=: read -r label share span <<<"$part"
        at=$(python3 -c "print(f'{$total * $share:.3f}')")
        length=()
        [ -n "$span" ] && length=(-ls"$(python3 -c "print(f'{$total * $span:.3f}')")")
        report=$("$velmo" "$big" "$tmp/cut" -ss"$at" "${length[@]}")
        from=$(sed -n 's/.*start: .*sec, *\([0-9]*\)byte/\1/p' <<<"$report")
        bytes=$(sed -n 's/.*length: .*sec, *\([0-9]*\)bytes/\1/p' <<<"$report")
        dd_command="dd if=$big of=$tmp/cut_dd bs=1M iflag=skip_bytes,count_bytes skip=$from count=$bytes status=none"
        hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" \
            "$velmo $big $tmp/cut -ss$at ${length[*]}" "$dd_command" >/dev/null 2>&1
        cmp -s "$tmp/cut" "$tmp/cut_dd" || echo "compare.sh: velmo's cut ($label) is not dd's copy" >&2
        v=$(median "$json" 0); c=$(median "$json" 1)
        echo "| $label (-ss$at ${length[*]}, $bytes bytes from byte $from) | $(ms "$v") | $(ms "$c") | $(ratio "$v" "$c") |"
    done
    echo
    new_outputs_table
    echo "Peak resident memory (GNU time) of the whole scan on every processor: $(peak_kb "$velmo" "$big" "$tmp/out" -f -n) KB; with 16 threads: $(VELMO_THREADS=16 peak_kb "$velmo" "$big" "$tmp/out" -f -n) KB; the Layer III VBR input: $(peak_kb "$velmo" "$data/big_l3_vbr_v2_stereo.mp3" "$tmp/out" -f -n) KB. Load average after: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
}

# tag_input BASE OUT: BASE between an ID3v2.3 tag (title, artist, album,
# track, a 16 KB picture frame) and an ID3v1.1 tag, so that a cut has tags to
# carry.
tag_input() {
    [ -s "$2" ] && return
    python3 - "$1" "$2.part" <<'PY'
import shutil, struct, sys
def frame(name, body):
    return name.encode() + struct.pack(">I", len(body)) + b"\0\0" + body
def text(name, value):
    return frame(name, b"\0" + value.encode())
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
body = (text("TIT2", "Scenes") + text("TPE1", "velmo bench") + text("TALB", "Inputs")
        + text("TRCK", "3") + frame("APIC", b"\0image/png\0\3\0" + bytes(16384)))
with open(sys.argv[2], "wb") as out:
    out.write(b"ID3\3\0\0" + syncsafe(len(body)) + body)
    with open(sys.argv[1], "rb") as audio:
        shutil.copyfileobj(audio, out, 1 << 20)
    v1 = b"TAG" + b"Scenes".ljust(30, b"\0") + b"velmo bench".ljust(30, b"\0")
    v1 += b"Inputs".ljust(30, b"\0") + b"2024" + b"\0" * 28 + b"\0\3" + b"\xff"
    out.write(v1)
PY
    mv "$2.part" "$2"
}

# info_input BASE-WAV BIG OUT: the audio frames of BIG (lame -t --cbr -b 128
# -m j of BASE-WAV, repeated) behind the Info frame with a LAME tag that lame
# writes for the same audio, its frame and byte counts made those of OUT and
# its tag CRC summed again: an input whose cuts are gapless.
info_input() {
    [ -s "$3" ] && return
    [ -s "$3.head" ] || lame --quiet --cbr -b 128 -m j "$1" "$3.head"
    python3 - "$3.head" "$2" "$3.part" <<'PY'
import os, shutil, struct, sys
head = bytearray(open(sys.argv[1], "rb").read(417))
assert head[36:40] == b"Info"
frames_of_base = struct.unpack(">I", head[44:48])[0]
big = os.path.getsize(sys.argv[2])
base = os.path.getsize(sys.argv[1]) - 417
struct.pack_into(">II", head, 44, frames_of_base * (big // base), big + 417)
def crc16(data, crc=0):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
lame = 36 + 8 + 4 + 4 + 100 + 4
struct.pack_into(">H", head, lame + 34, crc16(head[:lame + 34]))
with open(sys.argv[3], "wb") as out:
    out.write(head)
    with open(sys.argv[2], "rb") as audio:
        shutil.copyfileobj(audio, out, 1 << 20)
PY
    mv "$3.part" "$3"
}

# The new outputs against what they add to: a cut whose output gets a made
# header frame, a reservoir frame and the input's tags against the -x cut of
# the same range (at most 5 % more), a split into 100 pieces against one
# whole copy (at most 1.1 x), the listing of silences against the scan (at
# most 1.5 x). A row whose option this build does not know says so.
new_outputs_table() {
    local json=$tmp/new.json tagged=$data/tagged_l3_vbr_v2_stereo.mp3 big frames total piece v x
    tag_input "$data/big_l3_vbr_v2_stereo.mp3" "$tagged"
    echo "The new outputs against what they add to, side by side:"
    echo
    echo "| run | velmo | against | x |"
    echo "|---|---:|---:|---:|"
    settle_in_cache "$tagged"
    hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" \
        "$velmo $tagged $tmp/made.mp3 -ss2:00:00 -ls2:00:00" \
        "$velmo $tagged $tmp/slice.mp3 -ss2:00:00 -ls2:00:00 -x" >/dev/null 2>&1
    v=$(median "$json" 0); x=$(median "$json" 1)
    echo "| cut of 2 hours from 2:00:00 of tagged_l3_vbr_v2_stereo.mp3 (header frame, reservoir frame, tags as this build makes them) against the same cut with \`-x\` | $(ms "$v") | $(ms "$x") | $(ratio "$v" "$x") |"
    # gapless cuts: the Info frame rewritten, a reservoir frame, the tags
    local info=$data/info_l3_128k_scenes.mp3 small=$data/tagged_small_l3_128k_scenes.mp3
    if [ ! -s "$info" ]; then
        info_input "$(scenes_audio scenes_44k_stereo 44100)" "$data/big_l3_128k_scenes.mp3" "$data/info_big.mp3"
        tag_input "$data/info_big.mp3" "$info"
        rm -f "$data/info_big.mp3"  # 1 GB that the tagged one holds
    fi
    tag_input "$data/info_big.mp3.head" "$small"
    local inputs_cut=("$info" "$small") options_cut=("-ss3:00:00 -ls3:00:00" "-ss2:00 -ls5:00")
    local labels_cut=("3 hours from 3:00:00" "5 minutes from 2:00") c
    for c in 0 1; do
        settle_in_cache "${inputs_cut[c]}"
        hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" \
            --prepare "rm -f $tmp/gapless.mp3 $tmp/gapless_x.mp3" \
            "$velmo ${inputs_cut[c]} $tmp/gapless.mp3 ${options_cut[c]}" \
            "$velmo ${inputs_cut[c]} $tmp/gapless_x.mp3 ${options_cut[c]} -x" >/dev/null 2>&1
        v=$(median "$json" 0); x=$(median "$json" 1)
        echo "| gapless cut of ${labels_cut[c]} of $(basename "${inputs_cut[c]}") ($(stat -c %s "${inputs_cut[c]}") bytes; Info and LAME tag rewritten, reservoir frame, tags) against the same cut with \`-x\` | $(ms "$v") | $(ms "$x") | $(ratio "$v" "$x") |"
    done
    big=$data/big_${inputs[0]}
    frames=$("$velmo" "$big" "$tmp/out" -f -n | sed -n 's/.*total frames: *\([0-9]*\).*/\1/p')
    total=$(python3 -c "print($frames * 1152 / 44100)")
    piece=$(python3 -c "print(f'{$total / 100:.3f}')")
    mkdir -p "$tmp/pieces"
    # hyperfine -N runs --prepare without a shell too: the shell is named, so
    # that the pattern is expanded and every output is new
    hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" \
        --prepare "sh -c 'rm -f $tmp/pieces/part-*.mp2 $tmp/whole.mp2'" \
        "$velmo $big $tmp/pieces/part.mp2 -ps$piece" "$velmo $big $tmp/whole.mp2" >/dev/null 2>&1
    v=$(median "$json" 0); x=$(median "$json" 1)
    echo "| split of big_${inputs[0]} into 100 new pieces (\`-ps$piece\`) against one whole copy into a new file (\`velmo in out\`) | $(ms "$v") | $(ms "$x") | $(ratio "$v" "$x") |"
    # the same over the outputs of the run before: the old files are freed
    hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" \
        "$velmo $big $tmp/pieces/part.mp2 -ps$piece" "$velmo $big $tmp/whole.mp2" >/dev/null 2>&1
    v=$(median "$json" 0); x=$(median "$json" 1)
    echo "| the same split and whole copy, each over its outputs of the run before | $(ms "$v") | $(ms "$x") | $(ratio "$v" "$x") |"
    rm -f "$tmp"/pieces/part-*.mp2 "$tmp/whole.mp2"
    big=$data/big_l3_128k_scenes.mp3
    settle_in_cache "$big"
    if "$velmo" "$big" -q >/dev/null 2>&1; then
        hyperfine -N --style none -w 2 -r "$runs" --export-json "$json" \
            "$velmo $big -q" "$velmo $big $tmp/out -f -n" >/dev/null 2>&1
        v=$(median "$json" 0); x=$(median "$json" 1)
        echo "| silences of big_l3_128k_scenes.mp3 (\`-q\`) against its whole scan (\`-f -n\`) | $(ms "$v") | $(ms "$x") | $(ratio "$v" "$x") |"
    else
        echo "| silences of big_l3_128k_scenes.mp3 (\`-q\`) against its whole scan | this build has no \`-q\` | | |"
    fi
    echo
}

measure() {
echo "## velmo $("$velmo" 2>/dev/null | head -1 | sed 's/^velmo //') on $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
echo "Binary: $(rel "$velmo") ($(file -b "$velmo" | grep -o 'statically linked\|dynamically linked')), $(nproc) threads by default"
echo
if [ -n "$targets_only" ] || [ "${TARGETS:-1}" = 1 ]; then targets_table; fi
[ -n "$targets_only" ] && return 0

echo "### Instructions per input byte, whole scan on one thread (VELMO_THREADS=1 velmo piece out -f -n, callgrind)"
echo
echo "| input | piece bytes | instructions | per byte |"
echo "|---|---:|---:|---:|"
for name in "${inputs[@]}"; do
    piece=$data/piece_$name
    size=$(stat -c %s "$piece")
    refs=$(VELMO_THREADS=1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$velmo" "$piece" "$tmp/out" -f -n 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    echo "| $name | $size | $refs | $(python3 -c "print(f'{$refs / $size:.2f}')") |"
done
echo

echo "### Whole scan of the 1 GB input against cat (hyperfine, warm cache, median of $runs)"
echo
time_scan() {  # INPUT: hyperfine of cat and the whole scan into $tmp/scan.json
    hyperfine -N --style none -w 2 -r "$runs" --export-json "$tmp/scan.json" \
        "cat $1" "$velmo $1 $tmp/out -f -n" >/dev/null 2>&1 ||
        hyperfine -w 2 -r "$runs" --export-json "$tmp/scan.json" \
            "cat $1 >/dev/null" "$velmo $1 $tmp/out -f -n" >/dev/null
}
time_variants() {  # INPUT: cat and velmo on one thread and on two processors into $tmp/variants.json
    hyperfine -N --style none -w 2 -r "$runs" --export-json "$tmp/variants.json" \
        "env VELMO_THREADS=1 $velmo $1 $tmp/out -f -n" \
        "taskset -c 0,1 cat $1" "taskset -c 0,1 $velmo $1 $tmp/out -f -n" >/dev/null 2>&1
}
echo "| input | cat | velmo -f -n | ratio | velmo MB/s | velmo CPU time | one thread | ratio | cat on 2 processors | velmo on 2 processors | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for name in "${inputs[@]}"; do
    big=$data/big_$name
    settle_in_cache "$big"
    time_scan "$big"
    c=$(median "$tmp/scan.json" 0)
    v=$(median "$tmp/scan.json" 1)
    time_variants "$big"
    one=$(median "$tmp/variants.json" 0)
    c2=$(median "$tmp/variants.json" 1)
    v2=$(median "$tmp/variants.json" 2)
    echo "| $name | $(ms "$c") | $(ms "$v") | $(ratio "$v" "$c") | $(python3 -c "print(f'{$(stat -c %s "$big") / $v / 1e6:.0f}')") | $(ms "$(cpu "$tmp/scan.json" 1)") | $(ms "$one") | $(ratio "$one" "$c") | $(ms "$c2") | $(ms "$v2") | $(ratio "$v2" "$c2") |"
done
echo
echo "The same for ${inputs[0]}, $rounds more times:"
echo
echo "| round | cat | velmo -f -n | ratio |"
echo "|---|---:|---:|---:|"
for round in $(seq "$rounds"); do
    time_scan "$data/big_${inputs[0]}"
    c=$(median "$tmp/scan.json" 0)
    v=$(median "$tmp/scan.json" 1)
    echo "| $round | $(ms "$c") | $(ms "$v") | $(ratio "$v" "$c") |"
done
echo

# The last 10 % of the Layer II 192 kbps input, by time: its play time is
# frames x 1152 / 44100 seconds.
big=$data/big_${inputs[0]}
frames=$("$velmo" "$big" "$tmp/out" -f -n | sed -n 's/.*total frames: *\([0-9]*\).*/\1/p')
total=$(python3 -c "print($frames * 1152 / 44100)")
start=$(python3 -c "print(f'{$total * 0.9:.3f}')")
length=$(python3 -c "print(f'{$total - $total * 0.9 + 1:.3f}')")
echo "### Cut of the last 10 % of big_${inputs[0]} (from ${start} s of ${total%.*} s; hyperfine medians: velmo and dd of $runs runs, ffmpeg of $peer_runs)"
echo
"$velmo" "$big" "$tmp/cut.mp2" -ss"$start" >"$tmp/cut.txt"
cut_start=$(sed -n 's/.*start: .*sec, *\([0-9]*\)byte/\1/p' "$tmp/cut.txt")
cut_bytes=$(sed -n 's/.*length: .*sec, *\([0-9]*\)bytes/\1/p' "$tmp/cut.txt")
dd_command="dd if=$big of=$tmp/cut_dd.mp2 bs=1M iflag=skip_bytes,count_bytes skip=$cut_start count=$cut_bytes status=none"
hyperfine -N -w 1 -r "$runs" --export-json "$tmp/cut_velmo.json" \
    "$velmo $big $tmp/cut.mp2 -ss$start" "$dd_command" >/dev/null
hyperfine -w 0 -r "$peer_runs" --export-json "$tmp/cut_peers.json" \
    "ffmpeg -v error -y -i $big -ss $start -t $length -c copy $tmp/cut_ffmpeg.mp2" >/dev/null
v=$(median "$tmp/cut_velmo.json" 0)
d=$(median "$tmp/cut_velmo.json" 1)
f=$(median "$tmp/cut_peers.json" 0)
echo "| tool | median | velmo faster by |"
echo "|---|---:|---:|"
echo "| velmo -ss$start | $(ms "$v") | |"
echo "| dd, the same $cut_bytes bytes from byte $cut_start | $(ms "$d") | $(ratio "$d" "$v") x (velmo takes $(ratio "$v" "$d") x dd) |"
echo "| ffmpeg -i ... -ss $start -t $length -c copy | $(ms "$f") | $(ratio "$f" "$v") x |"
echo
cmp -s "$tmp/cut.mp2" "$tmp/cut_dd.mp2" || echo "compare.sh: velmo's cut is not dd's copy" >&2
echo "Output sizes: velmo $(stat -c %s "$tmp/cut.mp2"), dd $(stat -c %s "$tmp/cut_dd.mp2"), ffmpeg $(stat -c %s "$tmp/cut_ffmpeg.mp2") bytes."
echo

echo "### A cut of 5 seconds near the start of the 1 GB inputs (velmo in out -ss10 -ls5)"
echo
echo "| input | median |"
echo "|---|---:|"
for name in "${inputs[@]}"; do
    hyperfine -N -w 3 -r 30 --export-json "$tmp/near.json" \
        "$velmo $data/big_$name $tmp/near -ss10 -ls5" >/dev/null 2>&1 ||
        hyperfine -w 3 -r 30 --export-json "$tmp/near.json" \
            "$velmo $data/big_$name $tmp/near -ss10 -ls5" >/dev/null
    echo "| $name | $(ms "$(median "$tmp/near.json" 0)") |"
done
echo

echo "### Peak resident memory (GNU time, KB)"
echo
echo "| run | peak KB |"
echo "|---|---:|"
echo "| velmo whole scan, 1 GB | $(peak_kb "$velmo" "$big" "$tmp/out" -f -n) |"
echo "| velmo whole scan, 1 GB, 16 threads | $(VELMO_THREADS=16 peak_kb "$velmo" "$big" "$tmp/out" -f -n) |"
echo "| velmo whole scan, 1 GB, one thread | $(VELMO_THREADS=1 peak_kb "$velmo" "$big" "$tmp/out" -f -n) |"
echo "| velmo cut of the last 10 % | $(peak_kb "$velmo" "$big" "$tmp/cut.mp2" -ss"$start") |"
echo "| velmo whole scan, 15 MB piece | $(peak_kb "$velmo" "$data/piece_${inputs[0]}" "$tmp/out" -f -n) |"
shared=${VELMO_SHARED:-$root/build/shared/velmo}
if [ -x "$shared" ] && [ "$shared" != "$velmo" ]; then
    echo "| $(rel "$shared") (dynamically linked) whole scan, 1 GB | $(peak_kb "$shared" "$big" "$tmp/out" -f -n) |"
fi
echo "| ffmpeg cut of the last 10 % | $(peak_kb ffmpeg -v error -y -i "$big" -ss "$start" -t "$length" -c copy "$tmp/cut_ffmpeg.mp2") |"
echo "| cat, 1 GB | $(peak_kb cat "$big") |"
}

# WRITE_RESULTS=1: the tables also replace the section of the last run in
# bench/RESULTS.md.
measure | tee "$tmp/report.md"
if [ "${WRITE_RESULTS:-}" = 1 ]; then
    python3 - "$root/bench/RESULTS.md" "$tmp/report.md" <<'PY'
import sys
results, report = sys.argv[1], open(sys.argv[2]).read()
text = open(results).read()
head = "## bench/compare.sh output (the last run)\n"
begin = text.index(head) + len(head)
end = text.find("\n## ", begin)
end = len(text) if end < 0 else end + 1
body = report.replace("\n## velmo", "\n### velmo").lstrip("\n").replace("## velmo", "velmo", 1)
open(results, "w").write(text[:begin] + "\n" + body + "\n" + text[end:])
PY
fi
