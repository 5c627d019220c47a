#!/usr/bin/env python3
"""Whole scans of one input by several velmo binaries and cat, alternated.

    bench/alternate.py INPUT ROUNDS VELMO [VELMO ...]

Each round runs `cat INPUT` and then `VELMO INPUT out -f -n` for every binary
given, one after the other, so that the machine's ups and downs fall on all
of them alike (hyperfine times one command's runs in a row). Prints each
one's median and fastest wall time, the ratio of the medians to cat's, and
the median of its user time.
The output goes to a temporary file, removed at the end.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command):
    """Wall time and user time of one run, in seconds."""
    began = time.perf_counter()
    with subprocess.Popen(command, stdout=subprocess.DEVNULL) as process:
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{command[0]} failed with status {process.returncode}")
    return time.perf_counter() - began, usage.ru_utime


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, rounds, binaries = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        commands = [("cat", ["cat", source])]
        commands += [(b, [b, source, out, "-f", "-n"]) for b in binaries]
        times = {name: [] for name, _ in commands}
        user = {name: [] for name, _ in commands}
        for _ in range(rounds):
            for name, command in commands:
                wall, user_time = timed(command)
                times[name].append(wall)
                user[name].append(user_time)
    cat = statistics.median(times["cat"])
    for name, _ in commands:
        median = statistics.median(times[name])
        print(f"{name:40} median {median * 1000:6.0f} ms  fastest "
              f"{min(times[name]) * 1000:6.0f} ms  {median / cat:5.2f} x cat  "
              f"user time median {statistics.median(user[name]) * 1000:6.0f} ms")


if __name__ == "__main__":
    main()
