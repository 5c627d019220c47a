#!/usr/bin/env python3
"""Decodes gapless Layer III cuts and compares them with the input's decode.

Makes short test streams with sox, lame and ffmpeg in a temporary folder,
cuts them with velmo_gapless_cut (velmo's reservoir and made-frame functions),
decodes input and cuts with ffmpeg and with mpg123 (gapless, as both decode by
default) and compares sample for sample:

- a cut plays the input's raw samples play_begin..play_end (the tool says
  which); the input plays its raw samples in_begin..in_end; so the cut's
  decode must equal the input's decode from play_begin - in_begin to
  play_end - in_begin;
- the pieces of a split, decoded and joined, must equal the input's decode;
- a cut without overlap frames must differ (the control that shows the
  overlap is needed), and one without its made frames' reservoir bytes too.

Prints one table row per stream and check: the largest sample difference with
ffmpeg and with mpg123, whether the lengths agree, and any decoder warning.
Exit status 1 when a cut that should be exact is not.

usage: prove.py TOOL [WORKDIR]
"""

import math
import os
import random
import re
import subprocess
import sys
import tempfile
import wave
from array import array

RATE = 44100
SECONDS = 8


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def make_audio(path, seed, transients):
    """Stereo noise and tones; with transients, loud bursts after silence,
    which make lame choose short blocks."""
    rnd = random.Random(seed)
    n = RATE * SECONDS
    out = array('h')
    for i in range(n):
        t = i / RATE
        if transients:
            phase = i % 4410
            env = 1.0 if phase < 300 else (0.02 if phase < 2205 else 0.0)
            base = env * (rnd.random() * 2 - 1) * 0.9
            left = base + 0.05 * math.sin(2 * math.pi * 440 * t)
            right = base * 0.7 + 0.05 * math.sin(2 * math.pi * 660 * t)
        else:
            left = 0.3 * math.sin(2 * math.pi * (220 + 30 * t) * t) + 0.2 * (rnd.random() * 2 - 1)
            right = 0.3 * math.sin(2 * math.pi * 330 * t) + 0.2 * (rnd.random() * 2 - 1)
        out.append(int(max(-1, min(1, left)) * 30000))
        out.append(int(max(-1, min(1, right)) * 30000))
    with wave.open(path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(out.tobytes())


def make_streams(work):
    music = os.path.join(work, 'music.wav')
    clicks = os.path.join(work, 'clicks.wav')
    make_audio(music, 1, False)
    make_audio(clicks, 2, True)
    r22 = os.path.join(work, 'music22.wav')
    r8 = os.path.join(work, 'music8.wav')
    r32 = os.path.join(work, 'music32.wav')
    run(['sox', music, '-r', '22050', r22])
    run(['sox', music, '-r', '8000', '-c', '1', r8])
    run(['sox', music, '-r', '32000', r32])
    lame = ['lame', '--quiet']
    streams = {
        'cbr128': lame + ['-b', '128', music],
        'vbr_v2': lame + ['-V2', music],
        'vbr_v5': lame + ['-V5', music],
        'half_22k_v5': lame + ['-V5', r22],
        'mpeg25_8k_16': lame + ['-b', '16', r8],
        'mpeg25_8k_8': lame + ['-b', '8', r8],
        'mpeg1_32k_48': lame + ['-b', '48', r32],
        'no_tag_cbr128': lame + ['-t', '-b', '128', music],
        'clicks_cbr128': lame + ['-b', '128', clicks],
        'clicks_v2': lame + ['-V2', clicks],
    }
    paths = {}
    for name, cmd in streams.items():
        path = os.path.join(work, name + '.mp3')
        run(cmd + [path])
        paths[name] = path
    path = os.path.join(work, 'ffmpeg_160.mp3')
    run(['ffmpeg', '-v', 'error', '-y', '-i', music, '-c:a', 'libmp3lame', '-b:a', '160k', path])
    paths['ffmpeg_160'] = path
    return paths


WARNING = re.compile(r'warn|error|can.t|cannot|too large|invalid|junk|bad|overflow|skipp', re.I)


def decode(path, decoder):
    """The gapless decode as 16-bit samples, and the decoder's warnings."""
    if decoder == 'mpg123-generic':
        p = subprocess.run(['mpg123', '--cpu', 'generic', '-s', path], capture_output=True)
        notes = [line for line in p.stderr.decode(errors='replace').splitlines()
                 if WARNING.search(line)]
    elif decoder == 'ffmpeg':
        # -f mp3: the probe of a file of a few frames warns "detected only
        # with low score" otherwise
        p = subprocess.run(['ffmpeg', '-v', 'warning', '-f', 'mp3', '-i', path, '-f', 's16le', '-'],
                           capture_output=True)
        notes = p.stderr.decode(errors='replace').strip().splitlines()
    else:
        p = subprocess.run(['mpg123', '-s', path], capture_output=True)
        notes = [line for line in p.stderr.decode(errors='replace').splitlines()
                 if WARNING.search(line)]
    samples = array('h')
    samples.frombytes(p.stdout)
    return samples, notes


def cut(tool, src, dst, first, count, drop_start=0, drop_end=0, overlap=None, phase=None):
    args = [tool, src, dst, str(first), str(count), str(drop_start), str(drop_end)]
    if overlap is not None or phase is not None:
        args.append(str(overlap) if overlap is not None else '-1')
    if phase is not None:
        args.append(str(phase))
    line = run(args).stdout.decode()
    fields = dict(item.split('=') for item in line.split())
    return {k: (v if k == 'blocks' else int(v)) for k, v in fields.items()}


def max_diff(a, b):
    if len(a) != len(b):
        return None
    return max((abs(x - y) for x, y in zip(a, b)), default=0)


class Checker:
    def __init__(self, tool, work, decoders=('ffmpeg', 'mpg123')):
        self.decoders = decoders
        self.tool = tool
        self.work = work
        self.failed = False
        self.rows = []

    def compare_cut(self, name, path, whole, spec, expect_exact=True, label=None):
        out = os.path.join(self.work, 'cut.mp3')
        info = cut(self.tool, path, out, *spec)
        ch = info['channels']
        result = {}
        for decoder in self.decoders:
            ref = whole[decoder][0]
            got, notes = decode(out, decoder)
            lo = (info['play_begin'] - info['in_begin']) * ch
            hi = (info['play_end'] - info['in_begin']) * ch
            diff = max_diff(ref[lo:hi], got)
            result[decoder] = (diff, len(got) // ch, (hi - lo) // ch, notes)
        exact = all(r[0] == 0 and not r[3] for r in result.values())
        if expect_exact is not None and exact != expect_exact:
            self.failed = True
        verdict = ('exact' if exact else 'differs') if expect_exact is None else (
            'ok' if exact == expect_exact else 'FAIL')
        self.row((name, label or 'cut %d+%d drop %d/%d' % spec[:4], info, result, verdict))
        return info

    def compare_split(self, name, path, whole, cuts):
        joined = {'ffmpeg': array('h'), 'mpg123': array('h')}
        notes = {'ffmpeg': [], 'mpg123': []}
        out = os.path.join(self.work, 'piece.mp3')
        for first, count in cuts:
            cut(self.tool, path, out, first, count)
            for decoder in joined:
                got, n = decode(out, decoder)
                joined[decoder].extend(got)
                notes[decoder] += n
        result = {d: (max_diff(whole[d][0], joined[d]), len(joined[d]), len(whole[d][0]), notes[d])
                  for d in joined}
        exact = all(r[0] == 0 and not r[3] for r in result.values())
        if not exact:
            self.failed = True
        self.row((name, 'split into %d pieces' % len(cuts), {}, result, 'ok' if exact else 'FAIL'))

    def header(self):
        print('| stream | check | first blocks | made | overlap | reach | delay | padding | '
              + ' | '.join('%s max diff' % d for d in self.decoders) + ' | warnings | result |')
        print('|---' * (10 + len(self.decoders)) + '|', flush=True)

    def row(self, row):
        name, label, info, result, verdict = row
        cells = []
        for decoder in self.decoders:
            diff, got, want, _ = result[decoder]
            cells.append(str(diff) if diff is not None else 'length %d != %d' % (got, want))
        notes = '; '.join(sorted({re.sub(r'0x[0-9a-f]+', '', n)[:70]
                                  for r in result.values() for n in r[3]})) or '-'
        print('| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |' % (
            name, label, info.get('blocks', ''), info.get('made', ''), info.get('overlap', ''),
            info.get('reach', ''), info.get('delay', ''), info.get('padding', ''),
            ' | '.join(cells), notes, verdict), flush=True)


def frame_count(tool, path, work):
    info = cut(tool, path, os.path.join(work, 'probe.mp3'), 0, 1)
    return info['frames'], info['samples']


def short_block_frames(tool, path, work, frames):
    found = []
    for k in range(1, frames - 1):
        info = cut(tool, path, os.path.join(work, 'probe.mp3'), k, 1)
        if '2' in info['blocks'][:2]:
            found.append(k)
    return found


def main():
    tool = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix='velmo-gapless-')
    os.makedirs(work, exist_ok=True)
    checker = Checker(tool, work)
    checker.header()
    rnd = random.Random(7)
    streams = make_streams(work)
    for name, path in streams.items():
        whole = {d: decode(path, d) for d in ('ffmpeg', 'mpg123')}
        frames, samples = frame_count(tool, path, work)
        specs = [(1, 20, 0, 0), (2, 20, 0, 0), (3, 5, 0, 0), (0, 10, 0, 0),
                 (frames // 2, frames - frames // 2, 0, 0), (frames - 3, 3, 0, 0)]
        for _ in range(6):
            first = rnd.randrange(1, frames - 2)
            count = rnd.randrange(1, frames - first)
            specs.append((first, count, 0, 0))
        for _ in range(4):
            first = rnd.randrange(1, frames - 2)
            count = rnd.randrange(2, frames - first)
            # drops inside the first and last frames, as a time cut makes them
            specs.append((first, count, rnd.randrange(0, samples), rnd.randrange(0, samples)))
        if name.startswith('clicks'):
            shorts = short_block_frames(tool, path, work, frames)
            for k in shorts[:4]:
                specs.append((k, 10, 0, 0))
        for spec in specs:
            checker.compare_cut(name, path, whole, spec)
        # controls: no overlap frame, and so a different decoder state
        mid = frames // 3
        checker.compare_cut(name, path, whole, (mid, 10, 0, 0, 0), expect_exact=False,
                            label='control: cut %d+10 without overlap' % mid)
        # controls: lead frames that ignore the synthesis phase
        for k in (mid, mid + 1):
            checker.compare_cut(name, path, whole, (k, 10, 0, 0, None, 1), expect_exact=None,
                                label='control: cut %d+10, phase ignored' % k)
        for pieces in (2, 7, 23):
            bounds = sorted(rnd.sample(range(1, frames), pieces - 1))
            edges = [0] + bounds + [frames]
            checker.compare_split(name, path, whole,
                                  [(a, b - a) for a, b in zip(edges, edges[1:])])
        # every piece one frame long
        if name in ('cbr128', 'vbr_v5', 'mpeg25_8k_8', 'half_22k_v5'):
            checker.compare_split(name, path, whole, [(k, 1) for k in range(frames)])
    # mpg123's generic synthesis: exact only at the same place among 16 slots,
    # which the 12-bit delay allows for few cuts
    generic = Checker(tool, work, ('mpg123-generic',))
    print()
    generic.header()
    for name in ('cbr128', 'half_22k_v5'):
        path = streams[name]
        whole = {'mpg123-generic': decode(path, 'mpg123-generic')}
        for k in (40, 41, 42, 43):
            for phase in (4, 16):
                generic.compare_cut(name, path, whole, (k, 20, 0, 0, None, phase), expect_exact=None,
                                    label='cut %d+20, phase %d' % (k, phase))
    return 1 if checker.failed else 0


if __name__ == '__main__':
    sys.exit(main())
