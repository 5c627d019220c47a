#!/usr/bin/env bash
# Instructions of the silence listing against the whole scan, one thread,
# under callgrind, and prints them as a table (Markdown).
#
#   bench/silence_cost.sh [INPUT...]
#
# The inputs default to the pieces bench/compare.sh makes in
# build/bench-data (base_*: three minutes of each kind, the Layer III
# scenes ten). For each: `velmo INPUT OUT -f -n` (the whole scan, no copy)
# and `velmo INPUT -q` (the listing, default rule: -50 dBFS, 1 s), both
# with VELMO_THREADS=1; the instructions, per input byte, and the listing
# over the scan. The binary is build/release/velmo, or $VELMO.

set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
velmo=${VELMO:-$here/build/release/velmo}
if [ $# -eq 0 ]; then
    data=$here/build/bench-data
    set -- "$data"/base_l2_192k_stereo.mp2 "$data"/base_l2_64k_mono.mp2 "$data"/base_l2_384k_stereo.mp2 \
        "$data"/base_l2_96k_stereo_24khz.mp2 "$data"/base_l3_128k_stereo.mp3 "$data"/base_l3_vbr_v2_stereo.mp3 \
        "$data"/base_l3_64k_stereo_22khz.mp3 "$data"/base_l3_128k_scenes.mp3
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The instructions of one run of velmo with the arguments given.
instructions() {
    VELMO_THREADS=1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$velmo" "$@" 2>&1 >/dev/null |
        awk '/Collected/ {print $NF}'
}

echo "| input | bytes | scan (\`-f -n\`) | per byte | \`-q\` | per byte | x the scan |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for input in "$@"; do
    bytes=$(stat -c %s "$input")
    scan=$(instructions "$input" "$tmp/out" -f -n)
    list=$(instructions "$input" -q)
    awk -v n="$(basename "$input")" -v b="$bytes" -v s="$scan" -v q="$list" 'BEGIN {
        printf "| %s | %d | %.2f M | %.2f | %.2f M | %.2f | %.2f |\n", n, b, s / 1e6, s / b, q / 1e6, q / b, q / s }'
done
