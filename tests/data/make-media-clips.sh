#!/usr/bin/env bash
# Makes the media pipeline's test clips (media-*.flv) with Debian's ffmpeg
# (libx264 and its native AAC encoder). The clips are committed; run this only
# to remake them:  tests/data/make-media-clips.sh
#
#   media-bars.flv        640x480, 30 fps, 60 frames, no B-frames: 100% colour
#                         bars (white, yellow, cyan, green, magenta, red, blue,
#                         black; 80 px each) under a white band over rows 0-47;
#                         AAC-LC stereo 44100 Hz, 2 s of a 440 Hz tone
#   media-mono.flv        AAC-LC mono 48000 Hz, 1 s (audio only)
#   media-aac22k.flv      AAC-LC stereo 22050 Hz, 1 s (audio only); the core of
#                         an HE-AAC stream when given an SBR configuration
#   media-1366.flv        the bars at 1366x768 (a width that is no multiple of
#                         4), 30 fps, 30 frames, white band over rows 0-47;
#                         AAC-LC stereo 44100 Hz, 1 s
#   media-sizechange.flv  30 frames of the bars at 640x480, then 30 frames at
#                         320x240 with the white band at the bottom (rows
#                         216-239) instead; the second part's SPS/PPS travel
#                         in-band in its first keyframe
# The 1080p clip of the benchmark and the other general clips come from
# make-clips.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
FF=(ffmpeg -hide_banner -loglevel error -y)
X264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -threads 1)
BARS="pal100bars=size=640x480:rate=30,drawbox=x=0:y=0:w=iw:h=48:color=white:t=fill"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

"${FF[@]}" -f lavfi -i "$BARS" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -frames:v 60 -t 2 "${X264[@]}" -g 30 -c:a aac -b:a 128k -ar 44100 -ac 2 \
  -flvflags no_duration_filesize media-bars.flv

"${FF[@]}" -f lavfi -i "pal100bars=size=1366x768:rate=30,drawbox=x=0:y=0:w=iw:h=48:color=white:t=fill" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -frames:v 30 -t 1 "${X264[@]}" -g 30 -c:a aac -b:a 64k -ar 44100 -ac 2 \
  -flvflags no_duration_filesize media-1366.flv

"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 1 \
  -c:a aac -b:a 64k -ar 48000 -ac 1 -flvflags no_duration_filesize media-mono.flv

"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=22050" -t 1 \
  -c:a aac -b:a 64k -ar 22050 -ac 2 -flvflags no_duration_filesize media-aac22k.flv

"${FF[@]}" -f lavfi -i "$BARS" -frames:v 30 "${X264[@]}" -g 30 -f h264 "$tmp/a.h264"
"${FF[@]}" -f lavfi -i "pal100bars=size=320x240:rate=30,drawbox=x=0:y=216:w=iw:h=24:color=white:t=fill" \
  -frames:v 30 "${X264[@]}" -g 30 -f h264 "$tmp/b.h264"
cat "$tmp/a.h264" "$tmp/b.h264" > "$tmp/ab.h264"
"${FF[@]}" -r 30 -i "$tmp/ab.h264" -c:v copy -flvflags no_duration_filesize media-sizechange.flv
