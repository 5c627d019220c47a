#!/usr/bin/env python3
"""End-to-end check of gapless Layer III cuts, a decoder as the oracle.

    decode_check.py VELMO DATA_DIR [NAME_PART]

For each committed Layer III stream (with a LAME tag, with none, with a
VBRI frame), velmo cuts at frame boundaries
(-s/-e, -l) and at arbitrary times (-ss/-es/-ls), and splits (-p, -ps) into 2
to 100 pieces. ffmpeg's and mpg123's PCM of each cut must equal their PCM of
the input over the same samples, and the pieces' PCM joined must equal the
input's; neither decoder may say a word about any output. Prints one line per
failure and exits 1 if there is any.
"""

import concurrent.futures
import math
import os
import struct
import subprocess
import sys
import tempfile

# stream, frame cuts (velmo frame numbers: frame 0 is the first audio frame,
# the header frame has no number), time cuts in seconds
STREAMS = [
    ("cbr128_44k_info.mp3", [(39, 99), (0, 49), (76, 155)], [(0.5, 2.25), (1.234567, 3.0)]),
    ("abr128_44k_xing.mp3", [(39, 99), (119, 155)], [(1.1, 2.9)]),
    ("v2_44k_xing.mp3", [(39, 99), (1, 2), (0, 1)], [(0.05, 1.7), (2.5, 4.0)]),
    ("v5_44k_xing.mp3", [(32, 98)], [(1.0, 2.0)]),
    ("v0_44k_xing.mp3", [(59, 60), (9, 139)], [(3.3333, 3.5)]),
    ("ffmpeg_cbr128_44k.mp3", [(39, 99)], [(0.7, 2.6)]),
    ("ffmpeg_q2_44k.mp3", [(39, 99), (99, 155)], [(1.5, 3.25)]),
    ("cbr128_44k_forced_ms.mp3", [(29, 59)], [(0.4, 1.9)]),
    ("v2_44k_square_shortblocks.mp3", [(5, 39), (9, 10), (10, 34), (76, 78)], [(0.9, 1.5)]),
    ("v4_22k_xing.mp3", [(39, 99), (0, 2)], [(1.0, 3.1)]),
    ("cbr64_22k_info.mp3", [(49, 89)], [(0.3, 2.2)]),
    ("v6_8k_xing.mp3", [(9, 39), (1, 4)], [(0.77, 2.5)]),
    ("cbr32_8k_info.mp3", [(9, 39)], [(1.0, 3.0)]),
    # no LAME tag: every sample of the frames plays, from raw sample 0
    ("cbr128_44k_noheader.mp3", [(39, 99), (0, 49), (76, 155), (0, 1)], [(0.5, 2.25), (0.0, 1.0)]),
    ("v2_44k_noheader.mp3", [(39, 99), (1, 2), (120, 155)], [(0.05, 1.7)]),
    ("cbr16_8k_noinfo.mp3", [(9, 39), (0, 3), (50, 58)], [(0.77, 2.5)]),
    ("v2_44k_vbri.mp3", [(39, 99), (0, 20), (150, 155)], [(1.1, 2.9)]),
    ("../l3_mono_8k_16.mp3", [(5, 12), (0, 4)], [(0.3, 1.0)]),
    ("../l3_joint_22k_64.mp3", [(9, 30), (0, 2)], [(0.2, 0.9)]),
    ("../l3_stereo_11k_32.mp3", [(5, 15)], [(0.25, 0.75)]),
]
SPLITS = [["-p7"], ["-ps0.5"], ["-ps1.3"], ["-ps2.5"]]
# pieces of one to three frames, which get silent frames behind them too
# (ffmpeg's format probe), on a few streams: they are many
SHORT_SPLITS = {
    "v0_44k_xing.mp3": [["-p2"]],
    "cbr128_44k_noheader.mp3": [["-p3"]],
    # frame 0 lies wholly inside lame's delay: a piece that plays nothing
    "v6_8k_xing.mp3": [["-p1"]],
    "../l3_mono_8k_16.mp3": [["-p1"]],
    "../l3_stereo_11k_32.mp3": [["-p1"]],
}


def first_frame(data):
    """Where the first frame begins: behind an ID3v2 tag, if any."""
    if data[:3] == b"ID3":
        return 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9])
    return 0


def lame_trim(path):
    """The encoder delay of the stream's LAME tag, None without one."""
    data = open(path, "rb").read(8192)
    frame = data[first_frame(data):][:200]
    tag = max(frame.find(b"Xing"), frame.find(b"Info"))
    found = [at for at in (frame.find(name, tag) for name in (b"LAME", b"Lavc", b"Lavf")) if at >= 0]
    if tag < 0 or not found:
        return None
    fields = frame[min(found) + 21:min(found) + 24]
    return fields[0] << 4 | fields[1] >> 4


def vbri(path):
    """Whether frame 0 is a VBRI frame (mpg123 plays it as a silent frame)."""
    data = open(path, "rb").read(8192)
    at = first_frame(data) + 36
    return data[at:at + 4] == b"VBRI"


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    rate, channels = out.strip().split(",")[:2]
    return int(rate), int(channels)


def ffmpeg_pcm(path):
    run = subprocess.run(["ffmpeg", "-v", "warning", "-i", path, "-f", "s16le", "-"],
                         capture_output=True)
    return run.stdout, run.stderr.decode(errors="replace").strip()


def mpg123_pcm(path):
    run = subprocess.run(["mpg123", "-q", "-e", "s16", "-s", path], capture_output=True)
    return run.stdout, run.stderr.decode(errors="replace").strip()


def ignorable(line):
    # ffmpeg's guesses at the format and the duration of a file of few frames
    # or without a header frame are no word on its decoding, nor its note on
    # a piece that plays no sample (frame 0 inside lame's delay)
    return ("detected only with low score" in line or "Estimating duration from bitrate" in line
            or "Output file is empty, nothing was encoded" in line
            or line.startswith("piece") and line.endswith(": "))


def rounded(value):
    """Half away from zero, as velmo rounds a time to samples."""
    return math.floor(value + 0.5)


DECODERS = [("ffmpeg", ffmpeg_pcm), ("mpg123", mpg123_pcm)]


def frames_of(width, pcm):
    return len(pcm) // width


def differing(a, b, width):
    n = min(len(a), len(b)) // 2
    sa = struct.unpack("<%dh" % n, a[:n * 2])
    sb = struct.unpack("<%dh" % n, b[:n * 2])
    diffs = [i for i in range(n) if sa[i] != sb[i]]
    worst = max((abs(sa[i] - sb[i]) for i in diffs), default=0)
    return len(diffs), worst


class Check:
    def __init__(self, velmo, tmp):
        self.velmo = velmo
        self.tmp = tmp
        self.failures = []
        self.notes = []
        # mpg123 differs by 1 LSB in a few samples on one-channel streams (see the README)
        self.lsb_allowed = False

    def run_velmo(self, args):
        run = subprocess.run([self.velmo] + args, capture_output=True, text=True, cwd=self.tmp)
        if run.returncode != 0:
            raise RuntimeError("velmo %s: %s" % (" ".join(args), run.stderr))
        return run.stdout

    def compare(self, what, got, want, width, warning):
        # ffmpeg's guess at the format of a file of few frames is no word on its decoding
        warning = "\n".join(line for line in warning.splitlines() if not ignorable(line))
        if warning:
            self.failures.append("%s: decoder said %r" % (what, warning))
        if got != want:
            count, worst = differing(got, want, width)
            said = ("%s: %d samples against %d expected, %d differ (at most %d)"
                    % (what, len(got) // width, len(want) // width, count, worst))
            if self.lsb_allowed and len(got) == len(want) and worst <= 1:
                self.notes.append("allowed (mpg123, one channel): " + said)
            else:
                self.failures.append(said)


def check_stream(check, data, name, frame_cuts, time_cuts):
    path = os.path.join(data, name)
    rate, channels = probe(path)
    width = 2 * channels
    samples = 1152 if rate >= 32000 else 576
    # player time 0: behind the tag's delay and the decoder's 529 samples, or
    # without a LAME tag the first sample of the first audio frame
    delay = lame_trim(path)
    begin = 0 if delay is None else delay + 529
    cut = os.path.join(check.tmp, "cut.mp3")
    for decoder, decode in DECODERS:
        check.lsb_allowed = decoder == "mpg123" and channels == 1
        whole, warning = decode(path)
        warning = "\n".join(line for line in warning.splitlines() if not ignorable(line))
        if warning:
            check.failures.append("%s %s: decoder said %r on the input" % (name, decoder, warning))
        if decoder == "mpg123" and vbri(path):
            # mpg123 reads no VBRI frame and plays it: one frame of silence
            if whole[:samples * width] != bytes(samples * width):
                check.failures.append("%s mpg123: the VBRI frame is not silence" % name)
            whole = whole[samples * width:]
        end = begin + frames_of(width, whole)
        for first, behind in frame_cuts:
            check.run_velmo([path, cut, "-s%d" % first, "-e%d" % behind])
            lo = max(first * samples, begin) - begin
            hi = min(behind * samples, end) - begin
            got, warning = decode(cut)
            check.compare("%s %s -s%d -e%d" % (name, decoder, first, behind), got,
                          whole[lo * width:hi * width], width, warning)
        for t1, t2 in time_cuts:
            lo = rounded(t1 * rate)
            hi = min(rounded(t2 * rate), end - begin)
            for args in (["-ss%.6f" % t1, "-es%.6f" % t2], ["-ss%.6f" % t1, "-ls%.6f" % (t2 - t1)]):
                if args[1].startswith("-ls"):
                    hi = min(lo + rounded((t2 - t1) * rate), end - begin)
                check.run_velmo([path, cut] + args)
                got, warning = decode(cut)
                check.compare("%s %s %s" % (name, decoder, " ".join(args)), got,
                              whole[lo * width:hi * width], width, warning)
        for _, t2 in time_cuts:
            # a length from the start of play
            check.run_velmo([path, cut, "-ls%.6f" % t2])
            got, warning = decode(cut)
            check.compare("%s %s -ls%.6f" % (name, decoder, t2), got,
                          whole[:min(rounded(t2 * rate), end - begin) * width], width, warning)
        for split in SPLITS + SHORT_SPLITS.get(name, []):
            pieces_dir = tempfile.mkdtemp(dir=check.tmp)
            pattern = os.path.join(pieces_dir, "piece%03d.mp3")
            check.run_velmo([path, pattern, split[0]])
            joined = b""
            said = []
            pieces = sorted(os.listdir(pieces_dir))
            for piece in pieces:
                got, warning = decode(os.path.join(pieces_dir, piece))
                joined += got
                if warning:
                    said.append("%s: %s" % (piece, warning))
            check.compare("%s %s %s (%d pieces)" % (name, decoder, split[0], len(pieces)),
                          joined, whole, width, "; ".join(said))


def check_one(velmo, data, stream):
    name, frame_cuts, time_cuts = stream
    with tempfile.TemporaryDirectory() as tmp:
        check = Check(velmo, tmp)
        check_stream(check, os.path.join(data, "mp3"), name, frame_cuts, time_cuts)
        return check.failures, check.notes


def main():
    velmo, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # the streams side by side, each in a directory of its own
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        chosen = [stream for stream in STREAMS if len(sys.argv) < 4 or sys.argv[3] in stream[0]]
        results = list(pool.map(lambda stream: check_one(velmo, data, stream), chosen))
    failures = [failure for result in results for failure in result[0]]
    for note in (note for result in results for note in result[1]):
        print(note[:400])
    for failure in failures:
        print(failure[:400])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
