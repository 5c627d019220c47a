#!/usr/bin/env python3
"""A split of the 1 GB Layer II input into pieces in one run, side by side
with one whole copy by velmo and with the shell loop that split before.

    bench/split.py [DATA_DIR]

Each round runs, one after the other, the whole copy (`velmo in out`), the
split by frames (`-pN`, N the frames of one piece), the split by seconds
(`-psT`) and, every LOOP_EVERY rounds, the loop the README showed before: one
velmo run per piece, each scanning from the start of the file to its piece,
until the start frame lies past the end. So the machine's ups and downs fall
on all of them alike. The outputs go to a directory on the same file system
as TMPDIR and are removed before every run, outside the timing. Prints the
medians of wall and processor time (Markdown), then the peak resident memory
(GNU time) of splits into 100, 1000 and 10000 pieces.

DATA_DIR (default build/bench-data) holds big_l2_192k_stereo.mp2, which
bench/compare.sh makes; where it is missing it is made here the same way
(sox and twolame). The binary is build/bench/velmo, or $VELMO. PIECES
(default 100), ROUNDS (default 15), LOOP_EVERY (default 5).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GIGABYTE = 1000 * 1000 * 1000


def make_input(data):
    """The input as compare.sh makes it: three minutes of sox audio, twolame
    -b 192 -m s, repeated byte for byte to 1 GB."""
    big = os.path.join(data, "big_l2_192k_stereo.mp2")
    if os.path.exists(big):
        return big
    os.makedirs(data, exist_ok=True)
    wav = os.path.join(data, "src_44k_stereo.wav")
    base = os.path.join(data, "base_l2_192k_stereo.mp2")
    if not os.path.exists(wav):
        subprocess.run(["sox", "-R", "-D", "-r", "44100", "-c", "2", "-n", wav, "synth", "180",
                        "pinknoise", "synth", "180", "sine", "mix", "110-5000", "tremolo", "0.7",
                        "40", "vol", "0.6"], check=True, stderr=subprocess.DEVNULL)
    if not os.path.exists(base):
        subprocess.run(["twolame", "--quiet", "-b", "192", "-m", "s", wav, base], check=True)
    with open(base, "rb") as f:
        one = f.read()
    with open(big + ".part", "wb") as f:
        for _ in range(-(-GIGABYTE // len(one))):
            f.write(one)
    os.rename(big + ".part", big)
    return big


def timed(command, cwd=None, shell=False):
    """Wall time and processor time (user + system) of one run, in seconds."""
    began = time.perf_counter()
    with subprocess.Popen(command, cwd=cwd, shell=shell, stdout=subprocess.DEVNULL) as process:
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - began
    return process.returncode, wall, usage.ru_utime + usage.ru_stime


def empty(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)


def peak_kb(command):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return result.stderr.strip().splitlines()[-1]


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench-data")
    velmo = os.environ.get("VELMO", os.path.join(ROOT, "build", "bench", "velmo"))
    pieces = int(os.environ.get("PIECES", "100"))
    rounds = int(os.environ.get("ROUNDS", "15"))
    loop_every = int(os.environ.get("LOOP_EVERY", "5"))
    if not os.access(velmo, os.X_OK):
        sys.exit(f"{velmo} is missing: cmake --preset bench && cmake --build --preset bench")
    big = make_input(data)

    report = subprocess.run([velmo, big, "/dev/null", "-f", "-n"], capture_output=True,
                            text=True).stdout
    frames = int(report.split("total frames:")[1].split()[0])
    per_piece = -(-frames // pieces)
    seconds = f"{frames * 1152 / 44100 / pieces:.3f}"

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        loop = (f"n=0; while {velmo} {big} part$n.mp2 -s$((n * {per_piece})) -l{per_piece} "
                f">/dev/null; do n=$((n + 1)); done")
        runs = [
            ("whole copy, `velmo in out`", [velmo, big, os.path.join(out, "whole.mp2")]),
            (f"split by frames, `-p{per_piece}`", [velmo, big, os.path.join(out, "p.mp2"),
                                                   f"-p{per_piece}"]),
            (f"split by seconds, `-ps{seconds}`", [velmo, big, os.path.join(out, "p.mp2"),
                                                   f"-ps{seconds}"]),
        ]
        walls = {name: [] for name, _ in runs}
        cpus = {name: [] for name, _ in runs}
        loop_name = "the loop, one run per piece"
        walls[loop_name], cpus[loop_name] = [], []
        for round_number in range(rounds):
            for name, command in runs:
                empty(out)
                status, wall, cpu = timed(command)
                if status != 0:
                    sys.exit(f"{' '.join(command)} failed with status {status}")
                walls[name].append(wall)
                cpus[name].append(cpu)
            if round_number % loop_every == 0:
                empty(out)
                # the loop ends with the failed run past the end: status 1
                _, wall, cpu = timed(loop, cwd=out, shell=True)
                walls[loop_name].append(wall)
                cpus[loop_name].append(cpu)
        empty(out)

        whole = statistics.median(walls[runs[0][0]])
        print(f"## Split of {os.path.basename(big)} ({os.path.getsize(big)} bytes, {frames} "
              f"frames) into {pieces} pieces")
        print()
        print(f"{os.cpu_count()} cores; load average at the end "
              f"{os.getloadavg()[0]:.1f}; {rounds} rounds, the loop in one round of every {loop_every}")
        print()
        print("| run | runs | median wall | x whole copy | fastest | median CPU (user + sys) |")
        print("|---|---:|---:|---:|---:|---:|")
        for name in walls:
            median = statistics.median(walls[name])
            print(f"| {name} | {len(walls[name])} | {median * 1000:.0f} ms | "
                  f"{median / whole:.2f} | {min(walls[name]) * 1000:.0f} ms | "
                  f"{statistics.median(cpus[name]) * 1000:.0f} ms |")
        print()
        print("Peak resident memory (GNU time):")
        print()
        print("| run | pieces | peak KB |")
        print("|---|---:|---:|")
        empty(out)
        print(f"| whole copy | 1 | {peak_kb(runs[0][1])} |")
        for count in (pieces, 1000, 10000):
            for option in (f"-p{-(-frames // count)}", f"-ps{frames * 1152 / 44100 / count:.3f}"):
                empty(out)
                kb = peak_kb([velmo, big, os.path.join(out, "p.mp2"), option])
                print(f"| split `{option}` | {len(os.listdir(out))} | {kb} |")
        empty(out)


if __name__ == "__main__":
    main()
