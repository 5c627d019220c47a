#!/usr/bin/env python3
"""Frame offsets of an MPEG audio stream, walked by the frames' declared lengths.

Used by make-fixtures.sh. For one stream of MPEG-1 (id 1), MPEG-2 half-rate
(id 0) or MPEG-2.5 frames (syncword 0xFF 0xE2 or 0xE3: version bits 00,
Layer III) it:
  * skips an ID3v2 tag at the start ("ID3", size bytes below 0x80, footer flag);
  * walks from syncword to syncword by the length each header declares:
      Layer I                       (12000 * kbps / Hz + padding_bit) * 4 bytes
      Layer II, MPEG-1 Layer III     144000 * kbps / Hz + padding_bit      bytes
      half-rate and 2.5 Layer III     72000 * kbps / Hz + padding_bit      bytes
    and, for free format (bitrate_index 0), by the unpadded length that the
    encoder fixed: the distance from the first syncword to the next one with
    the same constant header bits, less the first frame's padding slot;
  * insists that every step lands on a syncword and that the last frame ends
    exactly at the end of the file;
  * compares the walk with ffprobe's packet positions, when given, allowing
    only the two ways ffprobe is known to start late (see ffprobe_start), and,
    when every frame plays as long as the next, the play time of the frames
    ffprobe read with the sum of its packet durations (where the frame
    duration changes, ffprobe's packets keep the old one for a few frames);
  * writes the offsets, one decimal per line, and prints one row of the
    FIXTURES.md table.

Exit status 1 (with a message on stderr) on any disagreement.

usage: frame_offsets.py STREAM --offsets OUT [--ffprobe FILE] --made "TEXT"

FILE holds `ffprobe -v error -show_entries packet=pos,duration
-of compact=p=0` (durations in ffmpeg's MP3 time base, 1/14112000 s).
"""

import argparse
import sys

# The version of a frame, from the last sync bit and the id bit (header bits
# 20 and 19): 11 MPEG-1, 10 MPEG-2 half-rate, 00 MPEG-2.5, 01 reserved.
MPEG1, MPEG2, MPEG25 = "1", "2", "2.5"
VERSION_BY_BITS = {3: MPEG1, 2: MPEG2, 0: MPEG25}

# [version][layer] -> kbps by bitrate_index
BITRATE_KBPS = {
    MPEG1: {
        1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
        2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
        3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    },
    MPEG2: {
        1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
        2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
        3: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    },
}
BITRATE_KBPS[MPEG25] = {3: BITRATE_KBPS[MPEG2][3]}
SAMPLING_HZ = {
    MPEG1: [44100, 48000, 32000],
    MPEG2: [22050, 24000, 16000],
    MPEG25: [11025, 12000, 8000],
}
MODE_NAMES = ["stereo", "joint", "dual", "mono"]

# ffmpeg's MP3 demuxer gives packet times in units of 1/14112000 s, which
# divides every sampling rate exactly.
FFMPEG_TICKS_PER_SECOND = 14112000

# ffmpeg's mp3 demuxer starts at the first frame whose header equals the next
# one's in these bits: sync, id, layer, sampling rate, mode, copyright,
# original, emphasis (not protection, bitrate, padding, private or
# mode_extension).
FFPROBE_SAME_HEADER_MASK = 0xFFFE0CCF


class Header:
    def __init__(self, word):
        self.word = word
        self.version = VERSION_BY_BITS.get((word >> 19) & 3)
        self.id = (word >> 19) & 1
        self.layer = 4 - ((word >> 17) & 3)
        self.protected = ((word >> 16) & 1) == 0
        self.bitrate_index = (word >> 12) & 15
        self.sampling_frequency = (word >> 10) & 3
        self.padding_bit = (word >> 9) & 1
        self.mode = (word >> 6) & 3
        self.mode_extension = (word >> 4) & 3

    @property
    def channels(self):
        return 1 if self.mode == 3 else 2

    @property
    def hz(self):
        return SAMPLING_HZ[self.version][self.sampling_frequency]

    @property
    def kbps(self):
        return BITRATE_KBPS[self.version][self.layer][self.bitrate_index]

    @property
    def slot(self):
        return 4 if self.layer == 1 else 1

    @property
    def samples(self):
        if self.layer == 1:
            return 384
        if self.layer == 3 and self.version != MPEG1:
            return 576
        return 1152

    def declared_length(self):
        if self.layer == 1:
            return (12000 * self.kbps // self.hz + self.padding_bit) * 4
        if self.layer == 3 and self.version != MPEG1:
            return 72000 * self.kbps // self.hz + self.padding_bit
        return 144000 * self.kbps // self.hz + self.padding_bit

    def layer2_table(self):
        """The Layer II allocation table: the one half-rate table for every
        MPEG-2 frame, else the rule of the per-channel bitrate."""
        if self.version == MPEG2:
            return HALF_RATE_TABLE
        per_channel = self.kbps // self.channels
        rate = self.hz // 1000
        if (rate == 48 and per_channel > 55) or 56 <= per_channel <= 80:
            return 0
        if rate != 48 and per_channel > 95:
            return 1
        if rate == 32 or per_channel > 48:
            return 3
        return 2


HALF_RATE_TABLE = "B.1 (half-rate)"


def fail(message):
    sys.stderr.write("frame_offsets.py: " + message + "\n")
    sys.exit(1)


def id3v2_length(data):
    """Length of an ID3v2 tag at the start of data, 0 when there is none."""
    if len(data) < 10 or data[0:3] != b"ID3" or any(b >= 0x80 for b in data[6:10]):
        return 0
    size = data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]
    return 10 + size + (10 if data[5] & 0x10 else 0)


def is_sync(data, pos):
    """The 12-bit syncword of MPEG-1 and half-rate frames."""
    return pos + 1 < len(data) and data[pos] == 0xFF and data[pos + 1] >= 0xF0


def is_mpeg25_sync(data, pos):
    """0xFF, then 0xE2 or 0xE3 (11 sync bits, version bits 00, Layer III),
    then a byte with bitrate_index 1 to 14 and sampling_frequency 0 to 2."""
    if pos + 2 >= len(data) or data[pos] != 0xFF or data[pos + 1] not in (0xE2, 0xE3):
        return False
    third = data[pos + 2]
    return 1 <= third >> 4 <= 14 and (third >> 2) & 3 != 3


def read_header(data, pos):
    if pos + 4 > len(data) or not (is_sync(data, pos) or is_mpeg25_sync(data, pos)):
        fail("no syncword at offset %d" % pos)
    header = Header(int.from_bytes(data[pos:pos + 4], "big"))
    if (header.version is None or header.layer == 4 or header.bitrate_index == 15
            or header.sampling_frequency == 3
            or (header.version == MPEG25 and header.layer != 3)):
        fail("header 0x%08X at offset %d is not an MPEG audio header" % (header.word, pos))
    return header


def free_format_length(data, pos, header):
    """The unpadded length of the free-format frames starting at pos."""
    constant = header.word & 0xFFFFFC00  # sync, id, layer, protection, index 0, rate
    next_pos = pos + 1
    while next_pos + 4 <= len(data):
        if is_sync(data, next_pos) or is_mpeg25_sync(data, next_pos):
            word = int.from_bytes(data[next_pos:next_pos + 4], "big")
            if word & 0xFFFFFC00 == constant:
                return next_pos - pos - header.padding_bit * header.slot
        next_pos += 1
    fail("free format: no second syncword behind offset %d" % pos)


def walk(data, start):
    offsets, headers = [], []
    free_length = None
    pos = start
    while pos < len(data):
        header = read_header(data, pos)
        if header.bitrate_index == 0:
            if free_length is None:
                free_length = free_format_length(data, pos, header)
            length = free_length + header.padding_bit * header.slot
        else:
            length = header.declared_length()
        if pos + length > len(data):
            fail("frame at offset %d declares %d bytes; only %d are left"
                 % (pos, length, len(data) - pos))
        offsets.append(pos)
        headers.append(header)
        pos += length
    if not offsets:
        fail("no frame")
    return offsets, headers, free_length


def has_vbr_tag(data, offset, header):
    """A Xing or Info frame: the tag right behind the Layer III side info."""
    if header.layer != 3:
        return False
    if header.version == MPEG1:
        side_info = 17 if header.channels == 1 else 32
    else:
        side_info = 9 if header.channels == 1 else 17
    tag = offset + 4 + (2 if header.protected else 0) + side_info
    return data[tag:tag + 4] in (b"Xing", b"Info")


def ffprobe_start(data, offsets, headers):
    """How many leading frames ffprobe leaves out, and why."""
    if has_vbr_tag(data, offsets[0], headers[0]):
        return 1, "ffprobe starts behind the Info frame at %d" % offsets[0]
    first = 0
    while (first + 1 < len(headers)
           and headers[first].word & FFPROBE_SAME_HEADER_MASK
           != headers[first + 1].word & FFPROBE_SAME_HEADER_MASK):
        first += 1
    if first:
        return first, ("ffprobe drops frame%s %s: header differs from the next in mode"
                       % ("s" if first > 1 else "",
                          ", ".join("%d (at %d)" % (i, offsets[i]) for i in range(first))))
    return 0, "ffprobe agrees"


def read_ffprobe(path):
    """Packet positions and durations from `ffprobe -show_entries
    packet=pos,duration -of compact=p=0` ("duration=N|pos=N" lines; packets
    with side data print an empty line behind theirs)."""
    positions, durations = [], []
    with open(path) as text:
        for line in text:
            fields = dict(f.split("=", 1) for f in line.strip().split("|") if "=" in f)
            if "pos" in fields:
                positions.append(int(fields["pos"]))
                durations.append(int(fields["duration"]))
    return positions, durations


def frame_ticks(header):
    """Play time of one frame in ffmpeg's time base: samples / Hz, exactly."""
    return header.samples * (FFMPEG_TICKS_PER_SECOND // header.hz)


def ticks(headers):
    return sum(frame_ticks(h) for h in headers)


def sync_patterns_inside(data, start, offsets):
    """Byte-aligned syncword patterns that are not a frame's syncword: those in
    the tag, those inside frames, and how many of the latter are a frame's
    last byte (0xFF) followed by the next frame's syncword."""
    frame_starts = set(offsets)
    in_tag = sum(1 for p in range(0, start) if is_sync(data, p))
    inside = sum(1 for p in range(start, len(data)) if is_sync(data, p) and p not in frame_starts)
    inside25 = sum(1 for p in range(start, len(data))
                   if is_mpeg25_sync(data, p) and p not in frame_starts)
    at_end = sum(1 for p in offsets[1:] if data[p - 1] == 0xFF)
    return in_tag, inside, inside25, at_end


def unique_in_order(values):
    seen = []
    for value in values:
        if value not in seen:
            seen.append(value)
    return seen


def describe_modes(headers):
    seen = {}
    for header in headers:
        name = MODE_NAMES[header.mode]
        if header.mode == 1:
            name += " ext %d" % header.mode_extension
        seen[name] = seen.get(name, 0) + 1
    if len(seen) == 1:
        return next(iter(seen))
    return ", ".join("%s x%d" % (name, count) for name, count in seen.items())


def table_row(path, made, data, start, offsets, headers, free_length, source):
    first = headers[0]
    layer = "I" * first.layer if first.layer < 4 else "?"
    versions = sorted({h.version for h in headers}, key=float)
    if versions != [MPEG1]:
        layer += ", " + " + ".join("MPEG-" + v for v in versions)
    rates = ", ".join("%g" % (hz / 1000.0) for hz in unique_in_order(h.hz for h in headers))
    if first.bitrate_index == 0:
        bitrate = "free (%d bytes unpadded)" % free_length
    else:
        bitrate = ", ".join(sorted({str(h.kbps) for h in headers}, key=int))
    table = ""
    if first.layer == 2:
        table = ", ".join(sorted({str(h.layer2_table()) for h in headers}))
    extras = []
    protected = sum(1 for h in headers if h.protected)
    if protected == len(headers):
        extras.append("CRC")
    elif protected:
        extras.append("%d with CRC" % protected)
    padded = sum(h.padding_bit for h in headers)
    if padded:
        extras.append("%d padded" % padded)
    in_tag, inside, inside25, at_end = sync_patterns_inside(data, start, offsets)
    if start:
        extras.append("ID3v2 tag of %d bytes, %d sync patterns in it" % (start, in_tag))
    patterns = str(inside)
    if at_end:
        patterns += " (%d are a frame's last byte 0xFF)" % at_end
    if inside25:
        patterns += "; %d MPEG-2.5" % inside25
    name = path.rsplit("/", 1)[-1]
    seconds = ticks(headers) / FFMPEG_TICKS_PER_SECOND
    return ("| %s | %s | %s | %s | %s | %s | %s | %d | %.3f | %s | %s | %s |"
            % (name, made, layer, describe_modes(headers), rates, bitrate,
               table, len(offsets), seconds, "; ".join(extras), source, patterns))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stream")
    parser.add_argument("--offsets", required=True)
    parser.add_argument("--ffprobe", help="ffprobe's packet positions; omit when it cannot read the stream")
    parser.add_argument("--made", required=True)
    args = parser.parse_args()

    with open(args.stream, "rb") as stream:
        data = stream.read()
    start = id3v2_length(data)
    offsets, headers, free_length = walk(data, start)

    if free_length is not None:
        if args.ffprobe:
            fail("%s: free format, but ffprobe's positions were given" % args.stream)
        source = "declared-length walk (ffprobe cannot read free format)"
    else:
        if not args.ffprobe:
            fail("%s: ffprobe's positions are needed for this stream" % args.stream)
        probed, durations = read_ffprobe(args.ffprobe)
        skipped, how = ffprobe_start(data, offsets, headers)
        if probed != offsets[skipped:]:
            fail("%s: ffprobe and the declared-length walk disagree (%s): %d against %d packets"
                 % (args.stream, how, len(probed), len(offsets) - skipped))
        source = ("declared-length walk = ffprobe" if skipped == 0
                  else "declared-length walk; " + how)
        if len({frame_ticks(h) for h in headers}) == 1:
            if sum(durations) != ticks(headers[skipped:]):
                fail("%s: ffprobe's packets play %d ticks, the frames %d"
                     % (args.stream, sum(durations), ticks(headers[skipped:])))
        else:
            source += " in positions (its packet durations lag where the frame duration changes)"

    with open(args.offsets, "w") as out:
        out.write("".join("%d\n" % offset for offset in offsets))
    print(table_row(args.stream, args.made, data, start, offsets, headers, free_length, source))


if __name__ == "__main__":
    main()
