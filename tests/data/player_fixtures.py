#!/usr/bin/env python3
"""Writers and fact finder for the player fixtures (mp3/ and tags/).

Used by make-player-fixtures.sh. Subcommands:

  png OUT                       a 16x16 RGB gradient PNG (a few hundred bytes)
  vbri IN OUT                   IN (a lame -t VBR stream) behind a VBRI frame
                                made from its frames
  id3v1 IN OUT --title ... [--title-hex HEX] [--track N]
                                IN with a 128-byte ID3v1(.1) tag appended
  ape IN OUT KEY=VALUE...       IN with an APEv2 tag (header and footer)
                                inserted ahead of its ID3v1 tag (or appended)
  lyrics3 IN OUT --lyrics TEXT  IN with a Lyrics3 v2 tag ahead of its ID3v1
  id3v2 IN OUT --version 2|3|4 [--unsync] [--extended] [--footer] [--append]
        FID=TEXT...             IN with an ID3v2 tag of text frames put in
                                front (or, with --append, at the end)
  facts STREAM --made TEXT      the walk of the frames between the tags,
                                checked against ffprobe; writes STREAM.offsets
                                and STREAM.facts, prints one README row

Every writer is deterministic: the same input gives the same bytes.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_offsets as fo  # noqa: E402


def fail(message):
    sys.stderr.write("player_fixtures.py: " + message + "\n")
    sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsyncsafe(b):
    return b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]


# -- tags: where they stand --------------------------------------------------------------

def leading_id3v2(data):
    """(start, end, version) of an ID3v2 tag at byte 0, or None."""
    n = fo.id3v2_length(data)
    return (0, n, "2.%d" % data[3]) if n else None


def trailing_tags(data):
    """The tags behind the audio, from the last one back: (kind, start, end)."""
    tags = []
    end = len(data)
    while True:
        if end >= 128 and data[end - 128:end - 125] == b"TAG":
            tags.append(("id3v1", end - 128, end))
            end -= 128
            continue
        if end >= 15 and data[end - 9:end] == b"LYRICS200":
            size = int(data[end - 15:end - 9])
            start = end - 15 - size
            if data[start:start + 11] != b"LYRICSBEGIN":
                fail("Lyrics3 v2 size does not lead to LYRICSBEGIN")
            tags.append(("lyrics3v2", start, end))
            end = start
            continue
        if end >= 32 and data[end - 32:end - 24] == b"APETAGEX":
            version, size, _count, flags = struct.unpack("<IIII", data[end - 24:end - 8])
            start = end - size - (32 if flags & 0x80000000 else 0)
            tags.append(("apev2" if version == 2000 else "apev1", start, end))
            end = start
            continue
        if end >= 10 and data[end - 10:end - 7] == b"3DI":
            size = unsyncsafe(data[end - 4:end])
            start = end - 20 - size
            if data[start:start + 3] != b"ID3":
                fail("ID3v2 footer does not lead to a tag")
            tags.append(("id3v2-appended", start, end))
            end = start
            continue
        return tags[::-1], end


# -- writers ------------------------------------------------------------------------------

def make_png(width=16, height=16):
    rows = b"".join(b"\x00" + bytes(v for x in range(width)
                                    for v in (x * 16, y * 16, 255 - x * 8))
                    for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def audio_frames(data):
    """Offsets and headers of the frames between the tags."""
    lead = leading_id3v2(data)
    _tags, end = trailing_tags(data)
    return fo.walk(data[:end], lead[1] if lead else 0)[:2]


VBRI_FRAMES_PER_ENTRY = 4


def make_vbri(data):
    """A VBRI frame in front of a stream without a header frame. The frame has
    the first frame's header with CRC off, padding off and 128 kbps (MPEG-1)
    or 64 kbps, silent side information (all zero) and, 32 bytes behind the
    header, the VBRI fields: version 1, delay 576 (lame's encoder delay),
    quality 75, bytes (this frame and every audio frame), frames (the audio
    frames, not this one), TOC entries, scale 1, 2 bytes an entry, 4 frames an
    entry; entry i is the byte count of audio frames 4i to 4i+3."""
    offsets, headers = audio_frames(data)
    if offsets[0] != 0:
        fail("vbri: the input must start with its first frame")
    first = headers[0]
    index = 9 if first.version == fo.MPEG1 else 8
    word = (first.word | 0x00010000) & ~0x0000F200 | (index << 12)
    header = fo.Header(word)
    length = header.declared_length()
    ends = offsets[1:] + [len(data)]
    sizes = [e - o for o, e in zip(offsets, ends)]
    entries = [sum(sizes[i:i + VBRI_FRAMES_PER_ENTRY])
               for i in range(0, len(sizes), VBRI_FRAMES_PER_ENTRY)]
    fields = (b"VBRI" + struct.pack(">HHHIIHHHH", 1, 576, 75, length + len(data), len(offsets),
                                    len(entries), 1, 2, VBRI_FRAMES_PER_ENTRY)
              + b"".join(struct.pack(">H", e) for e in entries))
    frame = struct.pack(">I", word) + bytes(32) + fields
    if len(frame) > length:
        fail("vbri: %d bytes of fields do not fit a frame of %d" % (len(frame), length))
    return frame + bytes(length - len(frame)) + data


def make_id3v1(title, artist, album, year, comment, track, genre):
    def field(b, n):
        return b[:n].ljust(n, b"\x00")
    body = b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
    if track is None:
        body += field(comment, 30)
    else:
        body += field(comment, 28) + b"\x00" + bytes([track])
    return body + bytes([genre])


def split_id3v1(data):
    if len(data) >= 128 and data[-128:-125] == b"TAG":
        return data[:-128], data[-128:]
    return data, b""


def make_ape(items, with_header):
    """APEv2 with a footer and, when asked, a header; items sorted by value
    length."""
    body = b""
    for key, value in sorted(items, key=lambda kv: (len(kv[1]), kv[0])):
        v = value.encode("utf-8")
        body += struct.pack("<II", len(v), 0) + key.encode("ascii") + b"\x00" + v
    size = len(body) + 32

    def block(is_header):
        flags = (0x80000000 if with_header else 0) | (0x20000000 if is_header else 0)
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags) + bytes(8)
    return (block(True) if with_header else b"") + body + block(False)


def make_lyrics3(lyrics, title):
    def field(fid, text):
        return fid + b"%05d" % len(text) + text
    body = (b"LYRICSBEGIN" + field(b"IND", b"01") + field(b"ETT", title)
            + field(b"LYR", lyrics))
    return body + b"%06d" % len(body) + b"LYRICS200"


def unsynchronise(b):
    out = bytearray()
    for i, x in enumerate(b):
        out.append(x)
        if x == 0xFF and (i + 1 == len(b) or b[i + 1] >= 0xE0 or b[i + 1] == 0):
            out.append(0)
    return bytes(out)


def id3v2_text(version, fid, text):
    """A text frame: ID3v2.2 (3-char id, 3-byte size), 2.3 (4-byte size) or
    2.4 (syncsafe size). Text in UTF-16 with BOM (encoding 1): its 0xFF 0xFE
    is a sync-like pair that unsynchronisation has to escape."""
    if fid.startswith("raw:"):
        fid, hexbytes = fid[4:], text
        payload = bytes.fromhex(hexbytes)
    else:
        payload = b"\x01\xff\xfe" + text.encode("utf-16-le") + b"\x00\x00"
    if version == 2:
        return fid.encode() + struct.pack(">I", len(payload))[1:] + payload
    size = syncsafe(len(payload)) if version == 4 else struct.pack(">I", len(payload))
    return fid.encode() + size + b"\x00\x00" + payload


def make_id3v2(version, frames, unsync, extended, footer, padding):
    body = b"".join(id3v2_text(version, fid, text) for fid, text in frames)
    flags = 0
    if extended:
        flags |= 0x40
        if version == 3:  # size 6 (not counting itself), no flags, padding size
            body = struct.pack(">IHI", 6, 0, padding) + body
        else:  # syncsafe size 6 (counting itself), one flag byte, no flags
            body = syncsafe(6) + b"\x01\x00" + body
    body += bytes(padding)
    if unsync:
        flags |= 0x80
        body = unsynchronise(body)
    if footer:
        flags |= 0x10
    head = b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body))
    return head + body + ((b"3DI" + head[3:]) if footer else b"")


# -- the facts of a stream ---------------------------------------------------------------

def side_info_blocks(data, pos, h):
    """main_data_begin and the block_type of every granule and channel."""
    bits = int.from_bytes(data[pos + 4 + (2 if h.protected else 0):][:32], "big")
    total = 256
    at = [0]

    def take(n):
        at[0] += n
        return (bits >> (total - at[0])) & ((1 << n) - 1)
    ch = h.channels
    mpeg1 = h.version == fo.MPEG1
    main_data_begin = take(9 if mpeg1 else 8)
    take((5 if ch == 1 else 3) if mpeg1 else (1 if ch == 1 else 2))
    if mpeg1:
        take(4 * ch)
    types = []
    for _gr in range(2 if mpeg1 else 1):
        for _c in range(ch):
            take(12 + 9 + 8 + (4 if mpeg1 else 9))
            if take(1):
                types.append(take(2))
                take(1 + 10 + 9)
            else:
                types.append(0)
                take(15 + 4 + 3)
            take(3 if mpeg1 else 2)
    return main_data_begin, types


def header_frame(data, pos, h):
    """('xing'|'info'|'vbri', fields) of a header frame at pos, or None."""
    if h.layer != 3:
        return None
    if data[pos + 36:pos + 40] == b"VBRI":
        v = struct.unpack(">HHHIIHHHH", data[pos + 40:pos + 62])
        return "vbri", {"vbri_version": v[0], "vbri_delay": v[1], "vbri_quality": v[2],
                        "header_bytes": v[3], "header_frames": v[4], "vbri_toc_entries": v[5],
                        "vbri_toc_scale": v[6], "vbri_toc_entry_bytes": v[7],
                        "vbri_toc_frames_per_entry": v[8]}
    if h.version == fo.MPEG1:
        side = 17 if h.channels == 1 else 32
    else:
        side = 9 if h.channels == 1 else 17
    at = pos + 4 + (2 if h.protected else 0) + side
    kind = data[at:at + 4]
    if kind not in (b"Xing", b"Info"):
        return None
    flags = struct.unpack(">I", data[at + 4:at + 8])[0]
    f = {"xing_flags": flags}
    q = at + 8
    if flags & 1:
        f["header_frames"] = struct.unpack(">I", data[q:q + 4])[0]
        q += 4
    if flags & 2:
        f["header_bytes"] = struct.unpack(">I", data[q:q + 4])[0]
        q += 4
    if flags & 4:
        q += 100
    if flags & 8:
        f["xing_quality"] = struct.unpack(">I", data[q:q + 4])[0]
        q += 4
    tag = data[q:q + 36]
    encoder = tag[:9].rstrip(b"\x00").decode("latin-1")
    if encoder and all(32 <= c < 127 for c in tag[:4]):
        f["lame_encoder"] = encoder.replace(" ", "_")
        delay_padding = int.from_bytes(tag[21:24], "big")
        f["encoder_delay"] = delay_padding >> 12
        f["encoder_padding"] = delay_padding & 0xFFF
        f["lame_music_length"] = struct.unpack(">I", tag[28:32])[0]
        f["lame_tag_crc"] = "%04x" % struct.unpack(">H", tag[34:36])[0]
        f["lame_tag_crc_ok"] = "yes" if crc16_lame(data[pos:q + 34]) == f_int(tag[34:36]) \
            else "no"
    return kind.decode().lower(), f


def f_int(b):
    return int.from_bytes(b, "big")


def crc16_lame(b):
    crc = 0
    for byte in b:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def run(cmd):
    return subprocess.run(cmd, capture_output=True)


def ranges(frames):
    """'3-5,9' for [3, 4, 5, 9]."""
    out = []
    for f in frames:
        if out and out[-1][1] == f - 1:
            out[-1][1] = f
        else:
            out.append([f, f])
    return ",".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in out)


def facts(path, made):
    data = read(path)
    lead = leading_id3v2(data)
    tags, audio_end = trailing_tags(data)
    start = lead[1] if lead else 0
    offsets, headers, free = fo.walk(data[:audio_end], start)
    if free is not None:
        fail("free format is not expected here")
    first = headers[0]
    hf = header_frame(data, offsets[0], first)
    skip = 1 if hf else 0
    out = {"file": os.path.basename(path), "made": made, "bytes": len(data)}
    out["header_frame"] = hf[0] if hf else "none"
    out["header_frame_offset"] = offsets[0] if hf else "none"
    out["first_audio_frame_offset"] = offsets[skip]
    out["audio_end"] = audio_end
    out["frames_walked"] = len(offsets)
    out["audio_frames"] = len(offsets) - skip
    out["version"] = "MPEG-" + first.version
    out["hz"] = first.hz
    out["channels"] = first.channels
    out["samples_per_frame"] = first.samples
    out["kbps"] = ",".join(sorted({str(h.kbps) for h in headers[skip:]}, key=int))
    if hf:
        out.update(hf[1])

    # Tags, in file order.
    tag_list = ([("id3v2-" + lead[2], lead[0], lead[1])] if lead else []) + \
        [(k, s, e) for k, s, e in tags]
    out["tags"] = ",".join(k for k, _s, _e in tag_list) or "none"
    for k, s, e in tag_list:
        out["tag_" + k.replace(".", "_").replace("-", "_")] = "%d-%d" % (s, e)

    # Layer III side information: modes, reservoir and short blocks.
    ms = intensity = 0
    short, mixed_types, mdb = [], set(), []
    for i, (o, h) in enumerate(zip(offsets, headers)):
        if i < skip:
            continue
        if h.mode == 1:
            ms += 1 if h.mode_extension & 2 else 0
            intensity += 1 if h.mode_extension & 1 else 0
        begin, types = side_info_blocks(data, o, h)
        mdb.append(begin)
        mixed_types.update(types)
        if 2 in types:
            short.append(i)
    out["mode"] = fo.describe_modes(headers[skip:]).replace(" ", "_")
    out["ms_stereo_frames"] = ms
    out["intensity_stereo_frames"] = intensity
    out["main_data_begin_max"] = max(mdb)
    out["frames_with_main_data_begin"] = sum(1 for b in mdb if b)
    out["short_block_frames"] = ranges(short) or "none"
    out["short_block_frame_count"] = len(short)
    out["block_types"] = ",".join(str(t) for t in sorted(mixed_types))

    # ffprobe: positions against the walk, and its durations.
    probe = run(["ffprobe", "-v", "error", "-select_streams", "a:0",
                 "-show_entries", "packet=pos,duration",
                 "-of", "compact=p=0", path]).stdout.decode()
    positions = []
    for line in probe.splitlines():
        fields = dict(f.split("=", 1) for f in line.strip().split("|") if "=" in f)
        if "pos" in fields:
            positions.append(int(fields["pos"]))
    in_tags = [q for q in positions if q >= audio_end or q < start]
    if [q for q in positions if q not in in_tags] != offsets[skip:]:
        fail("%s: ffprobe's %d packets do not match the walk's %d audio frames"
             % (path, len(positions), len(offsets) - skip))
    # ffprobe takes bytes of some tags for packets: those are facts too.
    out["ffprobe_packets_in_tags"] = ",".join(str(q) for q in in_tags) or "none"
    out["ffprobe_packets"] = len(positions)
    fmt = run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type",
               "-of", "default=nw=1", path]).stdout.decode().split()
    out["ffprobe_duration"] = [x for x in fmt if x.startswith("duration=")][-1].split("=")[1]
    tags_seen = run(["ffprobe", "-v", "error", "-show_entries",
                     "format_tags=title,artist,album,track,encoder", "-of", "default=nw=1", path])
    for line in tags_seen.stdout.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition("=")
        out["ffprobe_" + key.replace("TAG:", "tag_")] = value
    out["ffprobe_streams"] = ",".join(x.split("=")[1] for x in fmt if x.startswith("codec_type="))
    out["frames_play_seconds"] = "%.6f" % ((len(offsets) - skip) * first.samples / first.hz)
    pcm = run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"]).stdout
    out["decoded_samples_ffmpeg"] = len(pcm) // (2 * first.channels)
    mp = run(["mpg123", "-q", "-s", path])
    out["decoded_samples_mpg123"] = len(mp.stdout) // (2 * first.channels)
    out["decoded_samples_mpg123_no_gapless"] = \
        len(run(["mpg123", "-q", "--no-gapless", "-s", path]).stdout) // (2 * first.channels)
    warnings = [ln.strip() for ln in mp.stderr.decode("latin-1").splitlines() if ln.strip()]
    out["mpg123_warnings"] = " / ".join(warnings).replace("\n", " ") or "none"
    val = run(["mp3val", path]).stdout.decode("latin-1").splitlines()
    said = {}
    for ln in val:
        kind, _, rest = ln.partition(": ")
        if kind in ("WARNING", "ERROR", "INFO"):
            text = re.sub(r'^"[^"]*":?\s*', "", rest).strip()
            said.setdefault(kind, []).append(text)
    out["mp3val"] = " / ".join(said.get("ERROR", []) + said.get("WARNING", [])) or "ok"
    out["mp3val_info"] = " / ".join(said.get("INFO", []))
    if "header_frames" in out:
        out["header_frames_match"] = "yes" if out["header_frames"] == out["audio_frames"] else "no"
    if "encoder_delay" in out:
        full = out["audio_frames"] * first.samples
        out["gapless_samples"] = full - out["encoder_delay"] - out["encoder_padding"]
        out["decoder_delay"] = 529

    with open(path + ".offsets", "w") as f:
        f.write("".join("%d\n" % o for o in offsets))
    with open(path + ".facts", "w") as f:
        f.write("".join("%s=%s\n" % (k, v) for k, v in out.items()))
    return out


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("png")
    p.add_argument("out")
    p = sub.add_parser("vbri")
    p.add_argument("inp")
    p.add_argument("out")
    p = sub.add_parser("id3v1")
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("--title", default="")
    p.add_argument("--title-hex")
    p.add_argument("--artist", default="")
    p.add_argument("--album", default="")
    p.add_argument("--year", default="")
    p.add_argument("--comment", default="")
    p.add_argument("--track", type=int)
    p.add_argument("--genre", type=int, default=255)
    p = sub.add_parser("ape")
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("--no-header", action="store_true")
    p.add_argument("items", nargs="+")
    p = sub.add_parser("lyrics3")
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("--lyrics", required=True)
    p.add_argument("--title", required=True)
    p = sub.add_parser("id3v2")
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("--version", type=int, required=True, choices=(2, 3, 4))
    p.add_argument("--unsync", action="store_true")
    p.add_argument("--extended", action="store_true")
    p.add_argument("--footer", action="store_true")
    p.add_argument("--append", action="store_true")
    p.add_argument("--padding", type=int, default=0)
    p.add_argument("frames", nargs="+")
    p = sub.add_parser("facts")
    p.add_argument("stream")
    p.add_argument("--made", required=True)
    a = ap.parse_args()

    if a.cmd == "png":
        write(a.out, make_png())
    elif a.cmd == "vbri":
        write(a.out, make_vbri(read(a.inp)))
    elif a.cmd == "id3v1":
        title = bytes.fromhex(a.title_hex) if a.title_hex else a.title.encode("latin-1")
        tag = make_id3v1(title, a.artist.encode("latin-1"), a.album.encode("latin-1"),
                         a.year.encode("latin-1"), a.comment.encode("latin-1"), a.track,
                         a.genre)
        write(a.out, split_id3v1(read(a.inp))[0] + tag)
    elif a.cmd == "ape":
        audio, v1 = split_id3v1(read(a.inp))
        items = [tuple(i.split("=", 1)) for i in a.items]
        write(a.out, audio + make_ape(items, not a.no_header) + v1)
    elif a.cmd == "lyrics3":
        audio, v1 = split_id3v1(read(a.inp))
        if not v1:
            fail("lyrics3: the input needs an ID3v1 tag")
        write(a.out, audio + make_lyrics3(a.lyrics.encode("latin-1"),
                                          a.title.encode("latin-1")) + v1)
    elif a.cmd == "id3v2":
        frames = [tuple(f.split("=", 1)) for f in a.frames]
        tag = make_id3v2(a.version, frames, a.unsync, a.extended, a.footer, a.padding)
        data = read(a.inp)
        write(a.out, data + tag if a.append else tag + data)
    elif a.cmd == "facts":
        out = facts(a.stream, a.made)
        g = out.get
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            out["file"], out["made"], out["version"] + " " + str(out["hz"]) + " Hz",
            out["header_frame"], out["audio_frames"],
            "%s/%s" % (g("encoder_delay", "-"), g("encoder_padding", "-")),
            out["short_block_frame_count"], out["ffprobe_duration"],
            "%s/%s" % (out["decoded_samples_ffmpeg"], out["decoded_samples_mpg123"]),
            out["tags"], out["mp3val"]))

if __name__ == "__main__":
    main()
