#!/usr/bin/env bash
# Makes the sync clips with Debian's ffmpeg (libx264 and its native AAC
# encoder): phones whose picture and sound must stay together in a
# recording. The clips are committed; run this only to remake them:
#   tests/data/make-sync-clips.sh [OUT_DIR]
#
# Every clip: 10 s, 640x360, a dark grey picture under a band over its top
# ninth (rows 0-39) that carries the picture's index as the latency clip has
# it (tools/probe/probe_index.h); at 0.5 s into every second one picture is
# white below the band, and a tone of 1 kHz begins at that same instant. The
# index counts the pictures of the source at its rate, so it stays the same
# for a picture whatever was left out around it. The tone's length tells its
# second: 100 ms in seconds 0, 5, ..., 40 ms longer each second after (100,
# 140, 180, 220, 260 ms), so that a sound moved by whole seconds against the
# pictures does not find a tone of the same length at each white picture.
#
#   sync-30-stereo48.flv      30 fps, a key picture every 2 s, stereo 48 kHz
#   sync-30-mono44.flv        the same with mono 44.1 kHz sound
#   sync-bframes-mono44.flv   30 fps with B-pictures (two in a row), a key
#                             picture every 2 s, mono 44.1 kHz
#   sync-24-stereo48.flv      24 fps (a phone that lowers its rate in low
#                             light), a key picture every 2 s, stereo 48 kHz
#   sync-30-15-30-mono44.flv  30 fps, from 3 s to 6 s every other picture
#                             left out (15 fps), then 30 fps again; mono
#                             44.1 kHz
#   sync-stall-stereo48.flv   30 fps whose pictures stop from 3.6 s to 5.6 s
#                             (the encoder got none) while the sound goes on;
#                             stereo 48 kHz
#   sync-latekey-mono44.flv   30 fps, a key picture every 5 s, mono 44.1 kHz
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:-$HERE}"

FF=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
W=640
H=360
BAND_ROWS=40
SECONDS_LONG=10
# Luma of the band: 235 white, 16 black; N is the picture's index.
BLOCK="floor(X*16/${W})"
BIT="mod(floor(N/pow(2,12-${BLOCK})),2)"
BAND="if(eq(${BLOCK},0),235,if(between(${BLOCK},1,12),if(${BIT},235,16),16))"

# make NAME RATE KEYINT BFRAMES SELECT CHANNELS SAMPLE_RATE
# SELECT: the pictures kept (an expression of the select filter; 1: all).
make() {
  local name=$1 rate=$2 keyint=$3 bframes=$4 select=$5 channels=$6 srate=$7
  local tone="if(between(mod(t,1),0.5,0.6+0.04*mod(floor(t),5)),0.5*sin(2*PI*1000*t),0)"
  local sound="$tone"
  [ "$channels" = 2 ] && sound="$tone|$tone"
  local flash="eq(mod(n,${rate}),$((rate / 2)))"
  "${FF[@]}" -f lavfi -i "color=c=0x303030:size=${W}x${H}:rate=${rate}:duration=${SECONDS_LONG}" \
    -f lavfi -i "aevalsrc='${sound}':s=${srate}:d=${SECONDS_LONG}" \
    -filter_complex "[0:v]format=yuv420p,drawbox=x=0:y=${BAND_ROWS}:w=iw:h=ih-${BAND_ROWS}:color=white:t=fill:enable='${flash}',split[pic][top];[top]crop=${W}:${BAND_ROWS}:0:0,geq=lum='${BAND}':cb=128:cr=128[band];[pic][band]overlay=0:0,select='${select}'[v]" \
    -map "[v]" -map 1:a -fps_mode vfr -c:v libx264 -threads 1 -profile:v high -pix_fmt yuv420p -bf "$bframes" \
    -x264-params "keyint=${keyint}:min-keyint=${keyint}:scenecut=0:open-gop=0:b-pyramid=none" -crf 30 \
    -flags +bitexact -c:a aac -b:a 64k -ac "$channels" -ar "$srate" -flags +bitexact "$OUT/$name.flv"
}

make sync-30-stereo48 30 60 0 1 2 48000
make sync-30-mono44 30 60 0 1 1 44100
make sync-bframes-mono44 30 60 2 1 1 44100
make sync-24-stereo48 24 48 0 1 2 48000
# Odd pictures stay in the slow part: the white ones (15, 45, ...) are odd.
make sync-30-15-30-mono44 30 60 0 "if(between(t,3,6-0.001),mod(n,2),1)" 1 44100
make sync-stall-stereo48 30 60 0 "not(between(t,3.6,5.6-0.001))" 2 48000
make sync-latekey-mono44 30 150 0 1 1 44100
