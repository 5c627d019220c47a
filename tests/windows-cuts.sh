#!/usr/bin/env bash
# The end-to-end table of velmo.exe under wine, driven from Linux: every
# committed stream cut by frames and by seconds (the tagged streams and those
# with a LAME tag, whose cuts get their tags and gapless header frames
# rewritten, split too), a split, a refused command line, an existing output
# replaced, outputs in a folder and in a missing one, the silences of the
# silence streams listed, and names in Greek,
# Japanese and with an emoji give the same standard output, standard error,
# exit status and output bytes as the Linux binary, and the Windows side
# leaves no temporary file behind; a write onto a read-only file fails and
# leaves the old file as it was, and a split that fails at its third piece
# puts the old files of the first two back.
#
#   tests/windows-cuts.sh LINUX_VELMO WINDOWS_VELMO_EXE
#
# VELMO_WINE (default cmake/wine-run) runs the .exe. Prints one line per case
# and a count; exit status 1 when any case differs.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(realpath "$1")
windows=$(realpath "$2")
wine_run=${VELMO_WINE:-$here/../cmake/wine-run}
data=$here/data
# wine turns the command line into UTF-16 with the locale's character set
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

# run NAME SIDE OUTPUT ARGS...: runs one binary in its own folder, keeps
# what it printed, its status and its outputs (OUTPUT is a file name or a
# glob of the split's pieces)
run_side() {
    local side=$1 output=$2
    shift 2
    local folder=$work/$side
    rm -rf "$folder" && mkdir -p "$folder"
    for input in "${inputs[@]}"; do cp "$input" "$folder/"; done
    for sub in "${folders[@]}"; do mkdir -p "$folder/$sub"; done
    (
        cd "$folder" || exit 1
        if [ "$side" = linux ]; then
            "$linux" "$@" >stdout 2>stderr
        else
            "$wine_run" "$windows" "$@" >stdout 2>stderr
        fi
        echo $? >status
    )
}

# same NAME OUTPUT ARGS...: both sides give the same bytes everywhere
same() {
    local name=$1 output=$2
    shift 2
    cases=$((cases + 1))
    run_side linux "$output" "$@"
    run_side windows "$output" "$@"
    local why=""
    for part in stdout stderr status; do
        cmp -s "$work/linux/$part" "$work/windows/$part" || why+=" $part"
    done
    local -a made
    mapfile -t made < <(cd "$work/linux" && compgen -G "$output" | sort)
    ((${#made[@]})) || [ "$(cat "$work/linux/status")" != 0 ] || why+=" no-output"
    for file in "${made[@]}"; do
        cmp -s "$work/linux/$file" "$work/windows/$file" || why+=" $file"
    done
    local windows_made
    windows_made=$(cd "$work/windows" && compgen -G "$output" | sort | tr '\n' ' ')
    [ "$windows_made" = "$(printf '%s ' "${made[@]}" | sed 's/^ $//')" ] || why+=" pieces"
    [ -z "$(cd "$work/windows" && find . -name '.velmo-*')" ] || why+=" temporary-left"
    if [ -n "$why" ]; then
        failures=$((failures + 1))
        echo "DIFFERS  $name:$why (status $(cat "$work/linux/status") on Linux, $(cat "$work/windows/status") under wine)"
        diff <(cat "$work/linux/stdout" "$work/linux/stderr") \
            <(cat "$work/windows/stdout" "$work/windows/stderr") | head -5
    else
        echo "same     $name (status $(cat "$work/linux/status"), ${#made[@]} file(s))"
    fi
}

folders=()
for stream in "$data"/*.mp2 "$data"/*.mp3 "$data"/tags/*.mp3 "$data"/mp3/*.mp3; do
    inputs=("$stream")
    name=$(basename "$stream")
    extension=${name##*.}
    same "$name by frames" "cut.$extension" "$name" "cut.$extension" -s2 -e12
    same "$name by seconds" "cut.$extension" "$name" "cut.$extension" -ss0.1 -es0.4
done

for stream in "$data"/tags/*.mp3 "$data"/mp3/*xing*.mp3 "$data"/mp3/*info*.mp3; do
    inputs=("$stream")
    name=$(basename "$stream")
    same "$name split" "piece-*.mp3" "$name" piece.mp3 -ps0.5
done

printf 'the old output\n' >"$work/old.mp2"
printf 'the old piece\n' >"$work/old-002.mp2"
inputs=("$data/sample.mp2" "$work/old.mp2" "$work/old-002.mp2")
same "an existing output replaced" "old.mp2" sample.mp2 old.mp2 -s5 -e25
same "pieces replacing an existing one" "old-*.mp2" sample.mp2 old.mp2 -ps2
inputs=("$data/sample.mp2")
folders=(out out/deeper)
same "outputs in folders" "out/deeper/cut.mp2" sample.mp2 out/deeper/cut.mp2 -s5 -e25
same "pieces in a folder" "out/p-*.mp2" sample.mp2 out/p.mp2 -ps2
folders=()
same "a missing folder" "missing/cut.mp2" sample.mp2 missing/cut.mp2 -s5 -e25
same "split of sample.mp2 by seconds" "part-*.mp2" sample.mp2 part.mp2 -ps1.5
same "split of sample.mp2 by frames" "p*.mp2" sample.mp2 p%02d.mp2 -p50 -s3
same "refused command line" "never.mp2" sample.mp2 never.mp2 -s5 -e2 -ss1
same "unknown option" "never.mp2" sample.mp2 never.mp2 -k
same "silences listed" "stdout" sample.mp2 never.mp2 -q
for stream in "$data"/silence/*.mp2 "$data"/silence/*.mp3; do
    inputs=("$stream")
    name=$(basename "$stream")
    same "silences of $name listed" "stdout" "$name" never.mp3 -q
done
inputs=("$data/sample.mp2")
same "output to standard output" "stdout" sample.mp2 - -s10 -e20

unicode_in="ήχος 音楽 🎵.mp2"
unicode_out="κομμάτι 切り取り 🎶.mp2"
cp "$data/sample.mp2" "$work/$unicode_in"
inputs=("$work/$unicode_in")
same "names in Greek, Japanese and with an emoji" "$unicode_out" \
    "$unicode_in" "$unicode_out" -ss1 -ls3
same "a split with such names" "κομμάτι-*.mp2" "$unicode_in" "κομμάτι.mp2" -ps2

# a read-only output (as wine maps it: no write permission) is not written
cases=$((cases + 1))
folder=$work/readonly
mkdir -p "$folder"
cp "$data/sample.mp2" "$folder/"
printf 'the old output\n' >"$folder/old.mp2"
chmod a-w "$folder/old.mp2"
(cd "$folder" && "$wine_run" "$windows" sample.mp2 old.mp2 -s1 -e5 >stdout 2>stderr; echo $? >status)
if [ "$(cat "$folder/old.mp2")" = "the old output" ] && [ "$(cat "$folder/status")" = 1 ] &&
    cat "$folder/stdout" "$folder/stderr" | grep -qF "!! Could not create 'old.mp2' !!" &&
    [ -z "$(cd "$folder" && compgen -G '.velmo-*')" ]; then
    echo "as meant a write onto a read-only file: refused, the old file unchanged, nothing left"
else
    failures=$((failures + 1))
    echo "WRONG    a write onto a read-only file: status $(cat "$folder/status")"
    cat "$folder/stdout" "$folder/stderr" | tail -3
fi
chmod u+w "$folder/old.mp2"

# a split whose third piece cannot take its name (a Windows program holds
# the old file open, with no sharing of its deletion): the first two pieces
# go back to the old files they replaced, and nothing new is left
cases=$((cases + 1))
folder=$work/undo
mkdir -p "$folder"
cp "$data/sample.mp2" "$folder/"
for n in 1 2 3; do printf 'old piece %s\n' "$n" >"$folder/old-00$n.mp2"; done
(cd "$folder" && "$wine_run" cmd /c "ping -n 10 127.0.0.1 >nul < old-003.mp2" >/dev/null 2>&1 &)
for _ in $(seq 100); do
    [ -n "$(find /proc/[0-9]*/fd -lname "$folder/old-003.mp2" 2>/dev/null)" ] && break
    sleep 0.1
done
(cd "$folder" && "$wine_run" "$windows" sample.mp2 old.mp2 -ps2 >stdout 2>stderr; echo $? >status)
kept=yes
for n in 1 2 3; do [ "$(cat "$folder/old-00$n.mp2")" = "old piece $n" ] || kept=no; done
if [ "$kept" = yes ] && [ "$(cat "$folder/status")" = 1 ] && [ ! -e "$folder/old-004.mp2" ] &&
    grep -qF "!! Could not write 'old-003.mp2' !!" "$folder/stdout" &&
    [ -z "$(cd "$folder" && compgen -G '.velmo-*')" ]; then
    echo "as meant a split whose third piece cannot take its name: the old pieces back, nothing left"
else
    failures=$((failures + 1))
    echo "WRONG    a split that fails at its third piece: status $(cat "$folder/status")"
    cat "$folder/stdout" "$folder/stderr" | tail -3
fi

echo "windows cuts: $((cases - failures)) of $cases cases as on Linux"
((failures == 0))
