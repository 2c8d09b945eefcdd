#!/usr/bin/env bash
# Makes the test clips of this folder with Debian's ffmpeg (libx264 and the
# native AAC encoder). The clips are committed; run this only to remake them:
#   tests/data/make-clips.sh [OUT_DIR]
#
# Every clip is FLV with H.264 video (no B-frames, a key frame every second,
# as a phone's live encoder sends it) and AAC audio, video stream first, so
# the first media tags are the AVC sequence header and the AAC configuration.
#
#   bars-640x480-stereo.flv   3 s, 640x480, 30 fps, SMPTE colour bars (the
#                             top-left bar is 75% grey), 1 kHz tone, stereo
#                             44.1 kHz AAC
#   bars-320x240-mono.flv     2 s, 320x240, 25 fps, colour bars, 440 Hz tone,
#                             mono 48 kHz AAC
#   bench-1920x1080-30.flv    3 s, 1920x1080, 30 fps, moving test pattern,
#                             stereo 44.1 kHz AAC (for benchmarks)
#   busy-1280x720-4m.flv      2 s, 1280x720, 30 fps, a test pattern under
#                             moving noise at 4 Mbit/s, a phone's full rate
#                             (more than a slow disk takes), 1 kHz tone,
#                             stereo 48 kHz AAC
#   size-change.flv           1 s of 640x480 colour bars followed by 1 s of a
#                             320x240 test pattern: the second half starts
#                             with its own AVC sequence header (made by
#                             joining the tags of two FLV files, the second
#                             part's pictures following on at 30 fps)
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:-$HERE}"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

FF=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
VENC=(-c:v libx264 -threads 1 -profile:v main -pix_fmt yuv420p -bf 0 -x264-params keyint=30:min-keyint=30:scenecut=0 -flags +bitexact)
AENC=(-c:a aac -b:a 64k -flags +bitexact)

"${FF[@]}" -f lavfi -i "smptebars=size=640x480:rate=30:duration=3" \
  -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=3" \
  -map 0:v -map 1:a "${VENC[@]}" -crf 28 "${AENC[@]}" -ac 2 -ar 44100 \
  "$OUT/bars-640x480-stereo.flv"

"${FF[@]}" -f lavfi -i "smptebars=size=320x240:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -map 0:v -map 1:a "${VENC[@]}" -x264-params keyint=25:min-keyint=25:scenecut=0 -crf 28 \
  "${AENC[@]}" -b:a 48k -ac 1 -ar 48000 \
  "$OUT/bars-320x240-mono.flv"

"${FF[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=3" \
  -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=3" \
  -map 0:v -map 1:a "${VENC[@]}" -b:v 1200k -maxrate 1500k -bufsize 1500k "${AENC[@]}" -ac 2 -ar 44100 \
  "$OUT/bench-1920x1080-30.flv"

"${FF[@]}" -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=2" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=2" -vf "noise=alls=24:allf=t+u" \
  -map 0:v -map 1:a "${VENC[@]}" -b:v 4000k -maxrate 4000k -bufsize 2000k "${AENC[@]}" -ac 2 -ar 48000 \
  "$OUT/busy-1280x720-4m.flv"

"${FF[@]}" -f lavfi -i "smptebars=size=640x480:rate=30:duration=1" \
  -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=1" \
  -map 0:v -map 1:a "${VENC[@]}" -crf 28 "${AENC[@]}" -ac 2 -ar 44100 "$TMP/part1.flv"
"${FF[@]}" -f lavfi -i "testsrc=size=320x240:rate=30:duration=1" \
  -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=1" \
  -map 0:v -map 1:a "${VENC[@]}" -crf 28 "${AENC[@]}" -ac 2 -ar 44100 "$TMP/part2.flv"

# Joins two FLV files: the header and tags of the first, then the media tags
# of the second (its video sequence header included, its script tag and AAC
# configuration left out) with timestamps moved past the first file's end.
python3 - "$TMP/part1.flv" "$TMP/part2.flv" "$OUT/size-change.flv" <<'PY'
import struct, sys

def tags(data):
    pos = struct.unpack(">I", data[5:9])[0] + 4
    while pos + 11 <= len(data):
        kind = data[pos] & 0x1F
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        ts = int.from_bytes(data[pos + 4:pos + 7], "big") | (data[pos + 7] << 24)
        body = data[pos + 11:pos + 11 + size]
        yield kind, ts, body
        pos += 11 + size + 4

def tag(kind, ts, body):
    head = bytes([kind]) + len(body).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big") \
        + bytes([(ts >> 24) & 0xFF]) + b"\0\0\0"
    return head + body + struct.pack(">I", 11 + len(body))

first = open(sys.argv[1], "rb").read()
second = open(sys.argv[2], "rb").read()
out = bytearray(first[:13])
last_picture = last_sound = 0
for kind, ts, body in tags(first):
    if kind == 9 and body[1] == 2:   # end of sequence: the stream goes on
        continue
    out += tag(kind, ts, body)
    if kind == 9 and body[1] == 1:
        last_picture = max(last_picture, ts)
    if kind == 8:
        last_sound = ts
# The phone's clock goes on: the second part's first picture one frame
# interval (30 fps) after the first part's last.
first_picture = min(ts for kind, ts, body in tags(second) if kind == 9 and body[1] == 1)
shift = last_picture + 33 - first_picture
for kind, ts, body in tags(second):
    if kind == 18 or (kind == 8 and body[1] == 0):
        continue
    # The sound goes on from where the first part's ends.
    if kind == 8 and ts + shift <= last_sound:
        continue
    out += tag(kind, ts + shift, body)
open(sys.argv[3], "wb").write(out)
PY

ls -l "$OUT"/*.flv
