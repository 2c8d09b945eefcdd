#!/usr/bin/env bash
# Makes the clip of a phone whose encoder reorders its pictures, with
# Debian's ffmpeg (libx264 and its native AAC encoder). The clip is committed;
# run this only to remake it:  tests/data/make-bframes-clip.sh
#
#   bframes-1366x768-mono.flv  2 s, 1366x768, 30 fps (60 pictures), High
#                              profile with B-pictures (three in a row,
#                              pyramid), a key frame every second: the
#                              pictures travel in decoding order, each video
#                              tag with its composition time. Mono 48 kHz
#                              AAC for the whole 2 s. A moving test pattern
#                              under a band over the top ninth of the picture
#                              (rows 0-85) that carries the picture's index,
#                              as the latency clip has it: 16 blocks across,
#                              block 0 white and block 15 black (the levels),
#                              blocks 1-12 the index's bits, the highest first
#                              (white 1, black 0), blocks 13-14 black
#                              (tools/probe/probe_index.h reads it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
FF=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
W=1366
H=768
BAND_ROWS=86  # the top ninth, rounded up
# Luma of the band: 235 white, 16 black; N is the picture's index.
BLOCK="floor(X*16/${W})"
BIT="mod(floor(N/pow(2,12-${BLOCK})),2)"
BAND="if(eq(${BLOCK},0),235,if(between(${BLOCK},1,12),if(${BIT},235,16),16))"
"${FF[@]}" -f lavfi -i "testsrc2=size=${W}x${H}:rate=30:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -filter_complex "[0:v]format=yuv420p,split[pic][top];[top]crop=${W}:${BAND_ROWS}:0:0,geq=lum='${BAND}':cb=128:cr=128[band];[pic][band]overlay=0:0[v]" \
  -map "[v]" -map 1:a -c:v libx264 -threads 1 -profile:v high -pix_fmt yuv420p -bf 3 \
  -x264-params keyint=30:min-keyint=30:scenecut=0:b-pyramid=normal:open-gop=0 -b:v 1000k -flags +bitexact \
  -c:a aac -b:a 64k -ac 1 -ar 48000 -flags +bitexact bframes-1366x768-mono.flv
