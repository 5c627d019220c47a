#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), makes their seed corpora from the test streams
# and runs every target for the given number of seconds, side by side.
# Fails on any crash, leak, sanitizer report or timeout; the input that caused
# it is left in build/fuzz/artifacts/. What a run finds worth keeping stays in
# build/fuzz/corpus/, so the next run starts from there.
#
#   fuzz/run.sh [seconds] [fuzzer...]    seconds per target, default 60;
#                                        targets: scan_fuzzer parallel_scan_fuzzer
#                                        command_line_fuzzer header_frame_fuzzer
#                                        tags_fuzzer
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
fuzzers=("$@")
((${#fuzzers[@]})) || fuzzers=(scan_fuzzer parallel_scan_fuzzer command_line_fuzzer header_frame_fuzzer
    tags_fuzzer)

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

# Seeds for the scan: the first 2 KB of every committed stream behind twelve
# settings bytes (see scan_fuzzer.cpp: start rule, end rule, flags, buffer
# size, start value, end value; little endian), plus two Layer I streams,
# as no committed stream is Layer I.
make_scan_seeds() {
    local dir=$1 settings i=0 file
    local -a rules=(
        '\000\000\000\000\000\000\000\000\000\000\000\000'  # no options
        '\001\001\000\000\003\000\000\000\010\000\000\000'  # -s3 -e8
        '\002\004\001\000\144\000\000\000\310\000\000\000'  # -ss0.1 -ls0.2 -f
        '\000\003\000\007\000\000\000\000\005\000\000\000'  # -l5, 7-byte buffer
        '\001\005\003\001\002\000\000\000\000\000\000\000'  # -s2 -e malformed -f -n, 1-byte buffer
        '\002\002\000\040\364\001\000\000\350\003\000\000'  # -ss0.5 -es1, 32-byte buffer
    )
    mkdir -p "$dir"
    for file in tests/data/*.mp2 tests/data/*.mp3; do
        settings=${rules[i % ${#rules[@]}]}
        { printf "$settings"; head -c 2048 "$file"; } >"$dir/$(basename "$file")"
        i=$((i + 1))
    done
    # 32 kbps, 48 kHz, single channel, body all zero: 32 bytes a frame
    { printf "${rules[2]}"; for _ in 1 2 3 4 5 6; do
        printf '\377\377\024\300'; head -c 28 /dev/zero; done; } >"$dir/layer1_silent"
    # 448 kbps, 44.1 kHz, stereo, every allocation 1: 484 bytes a frame
    { printf "${rules[1]}"; for _ in 1 2 3 4 5; do
        printf '\377\377\340\000'; head -c 480 /dev/zero | tr '\0' '\021'; done; } >"$dir/layer1_coded"
}

# Seeds for the scan on threads against the scan on one: the first 3 KB of
# every committed stream behind fifteen settings bytes (see
# parallel_scan_fuzzer.cpp: start rule, end rule, flags and split, threads
# and marks, hand-over, chunk size, start value, end value, failing stretch;
# little endian).
make_parallel_scan_seeds() {
    local dir=$1 settings i=0 file
    local -a rules=(
        '\000\000\001\001\000\000\100\000\000\000\000\000\377\377\000'  # -f, chunks of 65
        '\001\001\000\002\310\000\377\001\003\000\010\000\377\377\000'  # -s3 -e8
        '\002\004\001\000\001\000\006\000\144\000\310\000\377\377\000'  # -ss0.1 -ls0.2 -f, chunks of 7
        '\000\000\001\003\000\001\000\002\000\000\000\000\000\010\377'  # -f, a read fails at 2048
        '\000\000\033\031\001\000\347\003\000\000\000\000\377\377\000'  # -p5 -f, chunks of 1000, marks every 96
        '\002\000\021\122\001\000\267\013\012\000\000\000\377\377\000'  # -ss0.01 -ps0.021 -f, marks every 320
    )
    mkdir -p "$dir"
    for file in tests/data/*.mp2 tests/data/*.mp3; do
        settings=${rules[i % ${#rules[@]}]}
        { printf "$settings"; head -c 3072 "$file"; } >"$dir/$(basename "$file")"
        i=$((i + 1))
    done
}

# Seeds for the command line: argument vectors, the arguments separated by
# NUL bytes.
make_command_line_seeds() {
    local dir=$1 i=0 line
    local -a lines=(
        'in.mp2|out.mp2'
        'in.mp2|out.mp2|-ss1|-ls3'
        '-s5|in.mp2|-e10|out.mp2|-f'
        'in.mp2|out.mp2|-SS1.5e0|-Es2.5|-n'
        'in.mp2|out.mp2|-l|-ex|-f|-f'
        '|in.mp2||out.mp2|-s99999999999'
        'in.mp2|out.mp2|-ss  -1.25E-3|-ls+.5'
        'in.mp2|out.mp2|-s10|-e10'
        'in.mp2|out.mp2|third|-x'
        'in.mp2|out.mp2|-ss1:30|-ls1:00:00.5|-x'
        '-|-|-es 00:59.999|-ps0:10'
        'in.mp2|out.mp2|-p100|-ps2.5|-p0'
        '-h|in.mp2'
        '--help'
        '--version|in.mp2|out.mp2'
        'in.mp2|out.mp2|-s12abc|-s-5|-l-10|-ss5,5|-nfoo'
        'in.mp2|out.mp2|-ss1:60|-es99:59:59.25'
    )
    mkdir -p "$dir"
    for line in "${lines[@]}"; do
        printf '%s' "$line" | tr '|' '\0' >"$dir/seed$i"
        i=$((i + 1))
    done
}

# Seeds for the header frame: the first 256 bytes of every committed lame
# stream behind twelve settings bytes (see header_frame_fuzzer.cpp: frames,
# bytes, music CRC, table of contents), plus a VBRI frame and a Xing frame
# behind a CRC word, both of zeros but for their fields.
make_header_frame_seeds() {
    local dir=$1 file
    local settings='\000\000\000\045\000\000\127\245\276\357\003\002'
    mkdir -p "$dir"
    for file in tests/data/*.mp3; do
        { printf "$settings"; dd if="$file" iflag=skip_bytes,count_bytes status=none \
            skip="$(head -n 1 "$file.offsets")" count=256; } >"$dir/$(basename "$file")"
    done
    { printf "$settings"'\377\373\220\144'; head -c 32 /dev/zero
        printf 'VBRI\000\001\004\121\000\113\000\001\000\000\000\000\000\050'
        printf '\000\004\000\001\000\002\000\012'; head -c 360 /dev/zero; } >"$dir/vbri"
    { printf "$settings"'\377\372\220\144'; head -c 34 /dev/zero
        printf 'Xing\000\000\000\017'; head -c 400 /dev/zero; } >"$dir/xing_crc"
}

# Seeds for the tags: every tagged stream behind nine settings bytes (see
# tags_fuzzer.cpp: what to rewrite for, length, track), its first 2 KB where
# a tag stands in front and its last 2 KB where one stands behind; and each
# front tag alone for the rewriter.
make_tags_seeds() {
    local dir=$1 file name length
    local walk='\003\322\004\000\000\002\000\007\000'  # 1234 ms, piece 2 of 7
    local rewrite='\007\322\004\000\000\002\000\007\000'
    mkdir -p "$dir"
    for file in tests/data/tags/*.mp3; do
        name=$(basename "$file")
        { printf "$walk"; head -c 2048 "$file"; } >"$dir/head_$name"
        { printf "$walk"; tail -c 2048 "$file"; } >"$dir/tail_$name"
        length=$(sed -n 's/^tag_id3v2_2_[234]=0-//p' "$file.facts")
        if [ -n "$length" ]; then
            { printf "$rewrite"; head -c "$length" "$file"; } >"$dir/tag_$name"
        fi
    done
}

rm -rf "$build/seeds"
make_scan_seeds "$build/seeds/scan_fuzzer"
make_parallel_scan_seeds "$build/seeds/parallel_scan_fuzzer"
make_command_line_seeds "$build/seeds/command_line_fuzzer"
make_header_frame_seeds "$build/seeds/header_frame_fuzzer"
make_tags_seeds "$build/seeds/tags_fuzzer"

# One target's run; its verdict goes into $build/$fuzzer.verdict.
run_target() {
    local fuzzer=$1 corpus=$build/corpus/$1 log=$build/$1.log status=0 units
    mkdir -p "$corpus" "$build/artifacts"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$build/artifacts/$fuzzer-" \
        "$corpus" "$build/seeds/$fuzzer" >"$log" 2>&1 || status=$?
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "$status" -ne 0 ] ||
        grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
        echo "fuzz: $fuzzer FAILED (status $status) after ${units:-?} inputs; log in $log" \
            >"$build/$fuzzer.verdict"
    else
        echo "fuzz: $fuzzer ran ${units:-?} inputs in $seconds s without a finding" \
            "(corpus: $(find "$corpus" -type f | wc -l) inputs)" >"$build/$fuzzer.verdict"
    fi
}

# The targets run side by side, each on one thread.
for fuzzer in "${fuzzers[@]}"; do
    rm -f "$build/$fuzzer.verdict"
    run_target "$fuzzer" &
done
wait
failed=0
for fuzzer in "${fuzzers[@]}"; do
    if ! grep -q 'without a finding' "$build/$fuzzer.verdict" 2>/dev/null; then
        tail -n 60 "$build/$fuzzer.log"
        failed=1
    fi
    cat "$build/$fuzzer.verdict" 2>/dev/null || echo "fuzz: $fuzzer gave no verdict"
done
exit "$failed"
