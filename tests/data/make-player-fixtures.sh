#!/usr/bin/env bash
# Makes the streams in tests/data/mp3 and tests/data/tags from scratch: real
# lame and ffmpeg streams with and without a header frame (Xing, Info, and a
# VBRI frame built from a lame stream), and lame streams carrying every kind
# of tag (eyeD3, id3v2, lame's own options, and small writers in
# player_fixtures.py for what no tool here writes).
#
#   tests/data/make-player-fixtures.sh
#
# Needs sox, lame, ffmpeg/ffprobe, mpg123, mp3val, eyeD3, id3v2 and python3
# (Debian: apt-get install sox lame ffmpeg mpg123 mp3val eyed3 id3v2 python3).
# Deterministic: sox synthesises with a fixed seed (-R) and no dither (-D);
# the encoders and the writers take fixed options; eyeD3 and id3v2 write no
# dates. Rerun with the tool versions in the READMEs to get the same bytes.
#
# For every stream X it writes X.offsets (the byte offset of every frame,
# the header frame included, walked by the declared lengths between the
# leading and trailing tags, and checked against ffprobe's packet positions)
# and X.facts (key=value lines: header frame, frame counts, LAME tag delay
# and padding, tags and their byte ranges, short-block frames, the decoded
# sample counts of ffmpeg and mpg123; see the READMEs). The script fails if a
# walk does not meet ffprobe's packets.

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in sox lame ffmpeg ffprobe mpg123 mp3val eyeD3 id3v2 python3; do
    command -v "$tool" >/dev/null || { echo "make-player-fixtures.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py() { python3 "$here/player_fixtures.py" "$@"; }

# source NAME RATE CHANNELS SECONDS SYNTH-AND-EFFECTS...
source_audio() {
    local name=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    sox -R -D -r "$rate" -c "$channels" -n "$work/$name.wav" synth "$seconds" "$@"
}

# The mixed source, stereo, 4 s: a C major chord (1 s), a sweep from 100 Hz
# to 8 kHz (0.75 s), two pink-noise bursts (0.4 s each, 0.2 s of silence
# behind each), a 4 Hz square at -10 dB (an edge every 125 ms: sharp
# transients, 0.75 s) and a two-tone fade-out (0.3 s).
make_mixed() {
    local name=$1 rate=$2 seconds=$3 part
    source_audio "$name-chord" "$rate" 3 1 sine C4 sine E4 sine G4 remix 1,2 2,3 vol 0.4
    source_audio "$name-sweep" "$rate" 2 0.75 sine 100-8000 vol 0.5
    source_audio "$name-burst" "$rate" 2 0.4 pinknoise pinknoise vol 0.5 fade 0.002 0.4 0.05
    source_audio "$name-gap" "$rate" 2 0.2 sine 440 vol 0
    source_audio "$name-square" "$rate" 2 0.75 square 4 square 4 vol 0.3
    source_audio "$name-fade" "$rate" 2 0.3 sine 440 sine 660 vol 0.5 fade 0 0.3 0.3
    sox -D "$work/$name-chord.wav" "$work/$name-sweep.wav" "$work/$name-burst.wav" \
        "$work/$name-gap.wav" "$work/$name-burst.wav" "$work/$name-gap.wav" \
        "$work/$name-square.wav" "$work/$name-fade.wav" "$work/$name.wav" trim 0 "$seconds"
}
make_mixed mixed44 44100 4
make_mixed short44 44100 2.5
# Short blocks at known places: the 4 Hz square alone, 2 s.
source_audio square44 44100 2 2 square 4 square 4 vol 0.3

rows_mp3="$work/rows-mp3.md"
rows_tags="$work/rows-tags.md"
: >"$rows_mp3"
: >"$rows_tags"

# record ROWS STREAM MADE: STREAM.offsets, STREAM.facts and a README row.
record() {
    python3 "$here/player_fixtures.py" facts "$2" --made "$3" >>"$1"
}

# mp3 OUT SOURCE LAME-OPTIONS...
mp3() {
    local out=$1 src=$2
    shift 2
    lame --quiet "$@" "$work/$src.wav" "mp3/$out"
    record "$rows_mp3" "mp3/$out" "lame $* on $src"
}

mkdir -p mp3 tags
rm -f mp3/*.mp3 mp3/*.mp3.offsets mp3/*.mp3.facts tags/*.mp3 tags/*.mp3.offsets tags/*.mp3.facts tags/cover.png

## mp3/: header frames of every kind, and none.
mp3 cbr128_44k_info.mp3 mixed44 --cbr -b 128
mp3 abr128_44k_xing.mp3 mixed44 --abr 128
mp3 v0_44k_xing.mp3 mixed44 -V 0
mp3 v2_44k_xing.mp3 mixed44 -V 2
mp3 v5_44k_xing.mp3 mixed44 -V 5
mp3 v4_22k_xing.mp3 mixed44 -V 4 --resample 22.05
mp3 cbr64_22k_info.mp3 mixed44 --cbr -b 64 --resample 22.05
mp3 v6_8k_xing.mp3 mixed44 -V 6 --resample 8
# At 16 kbps the 8 kHz frame (144 bytes) is too small for lame's tag: no
# Info frame, although -t is not given.
mp3 cbr16_8k_noinfo.mp3 mixed44 --cbr -b 16 --resample 8
mp3 cbr32_8k_info.mp3 mixed44 --cbr -b 32 --resample 8
mp3 cbr128_44k_noheader.mp3 mixed44 -t --cbr -b 128
mp3 v2_44k_noheader.mp3 mixed44 -t -V 2
mp3 v2_44k_square_shortblocks.mp3 square44 -V 2
mp3 cbr128_44k_forced_ms.mp3 short44 --cbr -b 128 -m f
mp3 cbr128_44k_stereo.mp3 short44 --cbr -b 128 -m s

# ffmpeg's libmp3lame: its header frame's tag names Lavc, its ID3v2 tag Lavf.
ffmpeg -v error -y -i "$work/mixed44.wav" -c:a libmp3lame -b:a 128k mp3/ffmpeg_cbr128_44k.mp3
record "$rows_mp3" mp3/ffmpeg_cbr128_44k.mp3 "ffmpeg -c:a libmp3lame -b:a 128k on mixed44"
ffmpeg -v error -y -i "$work/mixed44.wav" -c:a libmp3lame -q:a 2 mp3/ffmpeg_q2_44k.mp3
record "$rows_mp3" mp3/ffmpeg_q2_44k.mp3 "ffmpeg -c:a libmp3lame -q:a 2 on mixed44"

# A VBRI frame (no encoder here writes one) ahead of the frames of a lame -t
# VBR stream.
py vbri mp3/v2_44k_noheader.mp3 mp3/v2_44k_vbri.mp3
record "$rows_mp3" mp3/v2_44k_vbri.mp3 "player_fixtures.py vbri on v2_44k_noheader.mp3"

## tags/: every kind of tag on short lame streams (2.5 s).
py png "$work/cover.png"
cp "$work/cover.png" tags/cover.png
lame --quiet -V 5 "$work/short44.wav" "$work/v5.mp3"
lame --quiet --cbr -b 64 "$work/short44.wav" "$work/cbr64_24k.mp3"
lame --quiet -t --cbr -b 64 "$work/short44.wav" "$work/cbr64_24k_noheader.mp3"
texts=(-t "Velmo Title" -a "Velmo Artist" -A "Velmo Album")

# lame --cbr -b 64 on 44.1 kHz input resamples to 24 kHz by itself
# (MPEG-2 half rate): those streams are named _24k.
# tag OUT MADE: record a stream of tags/.
tag() { record "$rows_tags" "tags/$1" "$2"; }

cp "$work/v5.mp3" tags/id3v23_picture_v5.mp3
eyeD3 -Q --no-color --to-v2.3 "${texts[@]}" -n 3 -N 10 \
    --add-image "$work/cover.png:FRONT_COVER" tags/id3v23_picture_v5.mp3 >/dev/null
tag id3v23_picture_v5.mp3 "lame -V 5; eyeD3 --to-v2.3 -t -a -A -n 3 -N 10 --add-image cover.png:FRONT_COVER"

cp "$work/cbr64_24k.mp3" tags/id3v24_trck_tlen_cbr64_24k.mp3
eyeD3 -Q --no-color --to-v2.4 "${texts[@]}" -n 3 -N 10 --text-frame TLEN:2500 \
    --add-image "$work/cover.png:FRONT_COVER" tags/id3v24_trck_tlen_cbr64_24k.mp3 >/dev/null
tag id3v24_trck_tlen_cbr64_24k.mp3 "lame --cbr -b 64 (24 kHz); eyeD3 --to-v2.4 -t -a -A -n 3 -N 10 --text-frame TLEN:2500 --add-image cover.png:FRONT_COVER"

cp "$work/v5.mp3" tags/id3v11_track_v5.mp3
id3v2 -1 -t "Velmo Title" -a "Velmo Artist" -A "Velmo Album" -T 3 tags/id3v11_track_v5.mp3 >/dev/null
tag id3v11_track_v5.mp3 "lame -V 5; id3v2 -1 -t -a -A -T 3"

lame --quiet -V 5 --add-id3v2 --tt "Velmo Title" --ta "Velmo Artist" --tl "Velmo Album" \
    --tn 3/10 --ty 2024 "$work/short44.wav" tags/lame_id3v23_id3v11_v5.mp3
tag lame_id3v23_id3v11_v5.mp3 "lame -V 5 --add-id3v2 --tt --ta --tl --tn 3/10 --ty 2024"

v1=(--title "Velmo Title" --artist "Velmo Artist" --album "Velmo Album" --year 2024 --track 3)
py id3v1 "$work/v5.mp3" "$work/v5_v1.mp3" "${v1[@]}"
apeitems=("Title=Velmo Title" "Artist=Velmo Artist" "Album=Velmo Album" "Track=3/10")
py ape "$work/v5_v1.mp3" tags/apev2_id3v11_v5.mp3 "${apeitems[@]}"
tag apev2_id3v11_v5.mp3 "lame -V 5; player_fixtures.py id3v1 --track 3, then ape (header and footer) ahead of it"

py ape --no-header "$work/cbr64_24k_noheader.mp3" tags/apev2_footer_only_cbr64_24k_noheader.mp3 "${apeitems[@]}"
tag apev2_footer_only_cbr64_24k_noheader.mp3 "lame -t --cbr -b 64 (24 kHz); player_fixtures.py ape --no-header (footer only, at the end)"

py id3v1 "$work/cbr64_24k.mp3" "$work/cbr64_24k_v1.mp3" "${v1[@]}"
py lyrics3 "$work/cbr64_24k_v1.mp3" tags/lyrics3v2_id3v11_cbr64_24k.mp3 \
    --title "Velmo Title" --lyrics "[00:00]Velmo test lyrics line one
[00:01]line two"
tag lyrics3v2_id3v11_cbr64_24k.mp3 "lame --cbr -b 64 (24 kHz); player_fixtures.py id3v1 --track 3, then lyrics3 ahead of it"

frames=("TIT2=Velmo Title" "TPE1=Velmo Artist" "TALB=Velmo Album" "TRCK=3/10")
py id3v2 --version 4 --footer --append "$work/v5.mp3" tags/id3v24_appended_footer_v5.mp3 "${frames[@]}"
tag id3v24_appended_footer_v5.mp3 "lame -V 5; player_fixtures.py id3v2 --version 4 --footer --append (3DI at the end)"

py id3v2 --version 4 --footer "$work/v5.mp3" tags/id3v24_front_footer_v5.mp3 "${frames[@]}"
tag id3v24_front_footer_v5.mp3 "lame -V 5; player_fixtures.py id3v2 --version 4 --footer (in front, footer behind it)"

py id3v2 --version 3 --unsync --padding 64 "$work/v5.mp3" tags/id3v23_unsync_v5.mp3 \
    "${frames[@]}" "raw:PRIV=76656c6d6f00fffb9064fff3e0ff00"
tag id3v23_unsync_v5.mp3 "lame -V 5; player_fixtures.py id3v2 --version 3 --unsync (UTF-16 text and a PRIV frame with sync-like bytes)"

py id3v2 --version 3 --extended --padding 32 "$work/v5.mp3" tags/id3v23_extended_v5.mp3 "${frames[@]}"
tag id3v23_extended_v5.mp3 "lame -V 5; player_fixtures.py id3v2 --version 3 --extended"

py id3v2 --version 4 --extended "$work/v5.mp3" tags/id3v24_extended_v5.mp3 "${frames[@]}"
tag id3v24_extended_v5.mp3 "lame -V 5; player_fixtures.py id3v2 --version 4 --extended"

py id3v2 --version 2 --padding 16 "$work/cbr64_24k.mp3" tags/id3v22_cbr64_24k.mp3 \
    "TT2=Velmo Title" "TP1=Velmo Artist" "TAL=Velmo Album" "TRK=3/10"
tag id3v22_cbr64_24k.mp3 "lame --cbr -b 64 (24 kHz); player_fixtures.py id3v2 --version 2 (TT2 TP1 TAL TRK)"

# The title starts with a frame header (MPEG-1 Layer III, 128 kbps, 44.1 kHz:
# 417 bytes declared, more than the tag holds) and holds two more sync pairs.
py id3v1 "$work/cbr64_24k_noheader.mp3" tags/id3v1_framelike_title_cbr64_24k_noheader.mp3 \
    --title-hex fffb9064000000fffb9064 --artist "Velmo Artist" --album "Velmo Album" --track 3
tag id3v1_framelike_title_cbr64_24k_noheader.mp3 "lame -t --cbr -b 64 (24 kHz); player_fixtures.py id3v1 --title-hex fffb9064000000fffb9064"

py id3v1 "$work/v5.mp3" tags/id3v1_framelike_title_v5.mp3 \
    --title-hex fffb9064000000fffb9064 --artist "Velmo Artist" --album "Velmo Album" --track 3
tag id3v1_framelike_title_v5.mp3 "lame -V 5; player_fixtures.py id3v1 --title-hex fffb9064000000fffb9064"

## The READMEs.
versions=$(printf '%s; %s; %s; mpg123 %s; %s; eyeD3 %s; %s; Python %s' \
    "$(sox --version | sed 's/^sox: *//')" "$(lame --version | head -n 1)" \
    "$(ffmpeg -version | head -n 1 | cut -d' ' -f1-3)" \
    "$(mpg123 --version | cut -d' ' -f2)" "$(mp3val 2>&1 | sed -n 2p | sed 's/^Version/mp3val/')" \
    "$(eyeD3 --version 2>&1 | head -n 1)" "$(id3v2 --version | head -n 1)" \
    "$(python3 -c 'import platform; print(platform.python_version())')")
header='| file | made with | version, rate | header frame | audio frames | delay/padding (LAME tag) | frames with short blocks | ffprobe duration (s) | decoded samples ffmpeg/mpg123 | tags | mp3val |
|---|---|---|---|---|---|---|---|---|---|---|'
{
    cat "$here/mp3/README.in"
    echo
    echo "$header"
    cat "$rows_mp3"
    printf '\nMade with: %s.\n' "$versions"
} >mp3/README.md
{
    cat "$here/tags/README.in"
    echo
    echo "$header"
    cat "$rows_tags"
    printf '\nMade with: %s.\n' "$versions"
} >tags/README.md

echo "make-player-fixtures.sh: $(wc -l <"$rows_mp3") streams in mp3/, $(wc -l <"$rows_tags") in tags/"
