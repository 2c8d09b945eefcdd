#!/usr/bin/env bash
# Makes the clip of the latency tool (tools/latency) with Debian's ffmpeg
# (libx264 and its native AAC encoder). The clip is committed; run this only
# to remake it:  tests/data/make-latency-clip.sh
#
#   latency-1920x1080-30.flv  10 s, 1920x1080, 30 fps (300 pictures), no
#                             B-frames, a key frame every second, as a phone
#                             sends it; stereo 44.1 kHz AAC. A moving test
#                             pattern under a band of 16 blocks (rows 0-119,
#                             120 px each) that carries the picture's index:
#                             block 0 white and block 15 black (the levels),
#                             blocks 1-12 the index's bits, the highest first
#                             (white 1, black 0), blocks 13-14 black.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
FF=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
# Luma of the band: 235 white, 16 black; N is the picture's index.
BIT='mod(floor(N/pow(2,12-floor(X/120))),2)'
BAND="if(eq(floor(X/120),0),235,if(between(floor(X/120),1,12),if(${BIT},235,16),16))"
# The band is made from the picture's own top rows, so that N counts the same
# pictures.
"${FF[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10" \
  -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=10" \
  -filter_complex "[0:v]format=yuv420p,split[pic][top];[top]crop=1920:120:0:0,geq=lum='${BAND}':cb=128:cr=128[band];[pic][band]overlay=0:0[v]" \
  -map "[v]" -map 1:a -frames:v 300 -c:v libx264 -threads 1 -profile:v main -pix_fmt yuv420p -bf 0 \
  -x264-params keyint=30:min-keyint=30:scenecut=0 -b:v 1200k -maxrate 1500k -bufsize 1500k -flags +bitexact \
  -c:a aac -b:a 64k -ac 2 -ar 44100 -flags +bitexact latency-1920x1080-30.flv
