#!/usr/bin/env bash
# A campaign against velmo's output rules: many runs of a cut and of splits
# into 100 and 1000 pieces of one big input, each attacked at a random moment
# by a signal (INT, TERM, HUP, PIPE, QUIT, KILL), by a rename that must fail
# (the name of an output made a non-empty folder) or by a path change (the
# name of an output made a symbolic link to the input). After each run it
# checks that the files agree with the status:
#   status 0       every output is there, new, whole; no old file is left
#   any other      every old file is as it was, no output of the run is there
# and counts the temporary files left (there should be none, but after SIGKILL
# of a split) and whether the input is unchanged.
#
# Not run by CI: a full campaign (1 GB, 500 runs) takes about an hour.
#
#   tests/campaign/nothing_lost.sh [-s SIZE_MB] [-n RUNS] [-b VELMO] [-w WORKDIR] [-r SEED]
#
# -s 50 -n 30 is a quick try. The input is the committed sample repeated; its
# checksum is taken once, and again after every run that changed a path or
# whose input changed its size, time or inode.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
size_mb=1024
runs=500
velmo="$root/build/release/velmo"
work=""
seed=$$

while getopts "s:n:b:w:r:h" option; do
    case "$option" in
        s) size_mb="$OPTARG" ;;
        n) runs="$OPTARG" ;;
        b) velmo="$OPTARG" ;;
        w) work="$OPTARG" ;;
        r) seed="$OPTARG" ;;
        *) sed -n '2,20p' "$0"; exit 2 ;;
    esac
done
[ -x "$velmo" ] || { echo "no velmo binary at $velmo (build it first)" >&2; exit 2; }
if [ -z "$work" ]; then
    work="$(mktemp -d "${TMPDIR:-/tmp}/velmo-campaign-XXXXXX")"
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in"
RANDOM=$seed
ulimit -c 0  # SIGQUIT dumps no core

sample="$root/tests/data/sample.mp2"
frame_bytes=626
input="$work/in/big.mp2"

make_input() {
    local block="$work/in/block"
    : >"$block"
    for _ in $(seq 64); do cat "$sample" >>"$block"; done
    local blocks=$(((size_mb * 1048576 + $(stat -c %s "$block") - 1) / $(stat -c %s "$block")))
    : >"$input"
    for _ in $(seq "$blocks"); do cat "$block" >>"$input"; done
    rm -f "$block"
}

input_stat() { stat -c '%s %Y %i' "$input"; }

echo "making a ${size_mb} MB input..."
make_input
input_size=$(stat -c %s "$input")
frames=$((input_size / frame_bytes))
input_sum=$(md5sum <"$input" | cut -d' ' -f1)
input_id=$(input_stat)

# the jobs: their arguments and their outputs
split_frames() { echo $(((frames + $1 - 1) / $1)); }
p100=$(split_frames 100)
p1000=$(split_frames 1000)
pieces100=$(((frames + p100 - 1) / p100))
pieces1000=$(((frames + p1000 - 1) / p1000))

job_args() {
    case "$1" in
        cut) echo "-s1" ;;
        split100) echo "-p$p100" ;;
        split1000) echo "-p$p1000" ;;
    esac
}
job_pieces() {
    case "$1" in
        cut) echo 1 ;;
        split100) echo "$pieces100" ;;
        split1000) echo "$pieces1000" ;;
    esac
}
piece_name() {  # job, number: the default names, as wide as the count of pieces, at least 3 digits
    [ "$1" = cut ] && { echo out.mp2; return; }
    local count width
    count=$(job_pieces "$1")
    width=${#count}
    ((width >= 3)) || width=3
    printf "p-%0${width}d.mp2" "$2"
}
output_arg() { if [ "$1" = cut ]; then echo out.mp2; else echo p.mp2; fi; }

# how long a job runs unattacked: the window the attacks fall in
declare -A duration_ms
measure() {
    local job=$1 dir="$work/r"
    rm -rf "$dir"; mkdir "$dir"
    local start end
    start=$(date +%s%N)
    (cd "$dir" && "$velmo" "$input" "$(output_arg "$job")" $(job_args "$job") >/dev/null 2>&1)
    end=$(date +%s%N)
    duration_ms[$job]=$(((end - start) / 1000000 + 1))
    rm -rf "$dir"
}
for job in cut split100 split1000; do
    measure "$job"
    echo "  $job: ${duration_ms[$job]} ms unattacked ($(job_pieces "$job") pieces)"
done

random_ms() { echo $((RANDOM * 32768 + RANDOM)) | awk -v max="$1" '{ print $1 % (max * 12 / 10 + 1) }'; }
seconds() { awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }'; }

# the tallies, by job and attack
declare -A count
tally() { count["$1"]=$((${count["$1"]:-0} + ${2:-1})); }

signals=(INT TERM HUP PIPE QUIT KILL)

for ((run = 1; run <= runs; ++run)); do
    jobs_=(cut split100 split1000)
    job=${jobs_[$((run % 3))]}
    pieces=$(job_pieces "$job")
    dir="$work/r"
    rm -rf "$dir"; mkdir "$dir"
    # old files: the cut's output; a split's first and last pieces
    declare -A old=()
    if [ "$job" = cut ]; then
        old[out.mp2]="old output $run"
    else
        old[$(piece_name "$job" 1)]="old first piece $run"
        old[$(piece_name "$job" "$pieces")]="old last piece $run"
    fi
    # the attack
    roll=$((RANDOM % 4))
    victim=""
    if ((roll < 2)); then
        attack="signal ${signals[$((RANDOM % ${#signals[@]}))]}"
    else
        # a name with no old file: the cut's output, or a piece between the first and last
        if [ "$job" = cut ]; then
            unset 'old[out.mp2]'
            victim=out.mp2
        else
            victim=$(piece_name "$job" $((2 + RANDOM % (pieces - 2))))
        fi
        if ((roll == 2)); then attack="rename failure"; else attack="path change"; fi
    fi
    for name in "${!old[@]}"; do printf '%s' "${old[$name]}" >"$dir/$name"; done
    delay=$(random_ms "${duration_ms[$job]}")

    (cd "$dir" && exec "$velmo" "$input" "$(output_arg "$job")" $(job_args "$job") >/dev/null 2>"$work/err") &
    pid=$!
    sleep "$(seconds "$delay")"
    made=no
    case "$attack" in
        signal*) kill -s "${attack#signal }" "$pid" 2>/dev/null && made=yes ;;
        "rename failure")
            mkdir "$dir/$victim" 2>/dev/null && : >"$dir/$victim/x" && made=yes ;;
        "path change") ln -s "$input" "$dir/$victim" 2>/dev/null && made=yes ;;
    esac
    wait "$pid" 2>/dev/null
    status=$?

    # what is there
    verdict=ok
    if ((status == 0)); then
        # every piece new and whole; the pieces together are the range
        total=0
        for ((k = 1; k <= pieces; ++k)); do
            name=$(piece_name "$job" "$k")
            if [ ! -f "$dir/$name" ] || [ -L "$dir/$name" ]; then verdict="status 0, output missing"; break; fi
            if [ -n "${old[$name]:-}" ] && printf '%s' "${old[$name]}" | cmp -s - "$dir/$name"; then
                verdict="status 0, old file kept"; break
            fi
            total=$((total + $(stat -c %s "$dir/$name")))
        done
        want=$input_size
        [ "$job" = cut ] && want=$((input_size - frame_bytes))
        [ "$verdict" = ok ] && ((total != want)) && verdict="status 0, outputs of $total bytes, not $want"
        outcome=replaced
    else
        for name in "${!old[@]}"; do
            if [ ! -f "$dir/$name" ] || ! printf '%s' "${old[$name]}" | cmp -s - "$dir/$name"; then
                verdict="status $status, old file lost"; break
            fi
        done
        if [ "$verdict" = ok ]; then
            for ((k = 1; k <= pieces; ++k)); do
                name=$(piece_name "$job" "$k")
                [ -n "${old[$name]:-}" ] && continue
                [ "$name" = "$victim" ] && [ "$made" = yes ] && continue
                if [ -e "$dir/$name" ]; then verdict="status $status, new output there"; break; fi
            done
        fi
        outcome=kept
    fi
    # temporary files: anything but the pieces' names (and the attack's folder content)
    left=$(find "$dir" -mindepth 1 -maxdepth 1 ! -name 'p-[0-9]*.mp2' ! -name out.mp2 | wc -l)
    # the input
    input_changed=no
    if [ "$(input_stat)" != "$input_id" ] || [ "$attack" = "path change" ]; then
        if [ "$(md5sum <"$input" | cut -d' ' -f1)" != "$input_sum" ]; then
            input_changed=yes
            echo "run $run: the input changed ($job, $attack) - making it again" >&2
            make_input
        fi
        input_id=$(input_stat)
    fi

    key="$job|$attack"
    tally "$key|runs"
    tally "$key|$outcome"
    [ "$verdict" != ok ] && { tally "$key|wrong"; echo "run $run: $job, $attack after $delay ms (made: $made): $verdict" >&2; }
    ((left > 0)) && { tally "$key|tmp_runs"; tally "$key|tmp_files" "$left"; }
    [ "$input_changed" = yes ] && tally "$key|input_changed"
    [ "$made" = no ] && tally "$key|late"
    ((run % 25 == 0)) && echo "  $run of $runs runs" >&2
done

echo
echo "velmo output-rules campaign: ${size_mb} MB input ($frames frames), $runs runs, seed $seed"
printf '%-10s %-16s %5s %9s %6s %8s %8s %10s %10s %8s\n' job attack runs replaced kept wrong late tmp-runs tmp-files input-chg
for job in cut split100 split1000; do
    for attack in "signal INT" "signal TERM" "signal HUP" "signal PIPE" "signal QUIT" "signal KILL" \
                  "rename failure" "path change"; do
        key="$job|$attack"
        [ -z "${count[$key|runs]:-}" ] && continue
        printf '%-10s %-16s %5d %9d %6d %8d %8d %10d %10d %8d\n' "$job" "$attack" \
            "${count[$key|runs]:-0}" "${count[$key|replaced]:-0}" "${count[$key|kept]:-0}" \
            "${count[$key|wrong]:-0}" "${count[$key|late]:-0}" "${count[$key|tmp_runs]:-0}" \
            "${count[$key|tmp_files]:-0}" "${count[$key|input_changed]:-0}"
    done
done
echo
echo "replaced: status 0; kept: any other status. wrong: the files do not agree with the"
echo "status. late: the attack came after the run had ended (or its name was there)."
echo "tmp-runs/tmp-files: runs that left temporary files, and how many. input-chg: the"
echo "input's checksum changed."
