#!/usr/bin/env bash
# The test command's 32-bit leg: runs the program folder as shipped
# (BUILD/dist: the 32-bit Tavro.exe and filter libraries) and the 32-bit test
# programs in the emulated x86 machine (this machine runs no 32-bit code), in
# one boot, then checks on this side what they left: the camera applications'
# pictures and the recording (Debian's ffprobe and ffmpeg).
# Usage: scripts/guest/leg32.sh [BUILD_DIR]
#   TAVRO_GUEST_TIMEOUT   bound of the guest's whole run, in seconds (1800)
#   TAVRO_TESTS32_RUN     only these 32-bit test programs (names, space-separated)
#   TAVRO_GUEST_IMAGE     an image folder to boot instead of scripts/guest/image.sh's
# Leaves the guest's console, Wine's output and every result in
# BUILD_DIR/guest32. A guest that cannot be made or does not boot fails the leg.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
LIMIT="${TAVRO_GUEST_TIMEOUT:-1800}"
log() { echo "[32-bit] $*"; }
t0=$SECONDS

for f in dist/Tavro.exe dist/KestraRender.ax dist/KestraSource.ax dist/x64/KestraSource.ax \
         i686/bin/camera_probe.exe bin/camera_probe.exe bin/phonesim.exe bin/tavro_exit.exe; do
  [ -f "$BUILD/$f" ] || { log "FAILED: $BUILD/$f is missing (build first)"; exit 1; }
done
# The guest sees the checkout and the build at the same paths as here.
for d in "$ROOT" "$BUILD"; do
  case "$d" in *[[:space:],:]*) log "FAILED: the path $d cannot be shared with the guest"; exit 1 ;; esac
done
shares="$ROOT"
case "$BUILD/" in "$ROOT"/*) ;; *) shares+=" $BUILD" ;; esac

IMAGE="${TAVRO_GUEST_IMAGE:-$("$HERE/image.sh" | tail -1)}" || { log "FAILED: no guest machine to run the 32-bit programs in"; exit 1; }
log "guest machine ready after $((SECONDS - t0)) s: $IMAGE"

# The 32-bit test programs that were built, each with how it may run and its
# filter of cases (cmake/Tavro.cmake: TAVRO_TESTS32).
JOB="$BUILD/guest32"
rm -rf "$JOB"; mkdir -p "$JOB/out"
list="$BUILD/i686/tests32.txt"
[ -f "$list" ] || { log "FAILED: $list is missing (build first)"; exit 1; }
# TAVRO_TESTS32_RUN: only these (names, space-separated).
if [ -n "${TAVRO_TESTS32_RUN+set}" ]; then
  for t in $TAVRO_TESTS32_RUN; do grep "^$t " "$list" || echo "$t free"; done > "$JOB/tests.txt"
else
  cp "$list" "$JOB/tests.txt"
fi
while read -r t _; do
  [ -f "$BUILD/i686/bin/$t.exe" ] || { log "FAILED: $t.exe was not built 32-bit"; exit 1; }
done < "$JOB/tests.txt"

# CI goes along: the skip policy holds in the guest as here.
cat > "$JOB/job.sh" <<EOF
#!/bin/sh
export TAVRO_SOURCE_DIR='$ROOT' TAVRO_BUILD_DIR='$BUILD' OUT=/job/out TESTS=/job/tests.txt CI='${CI:-}'
exec bash '$HERE/leg32-job.sh' >/job/job.log 2>&1
EOF
chmod +x "$JOB/job.sh"

log "booting the guest (at most $LIMIT s)"
t1=$SECONDS
TAVRO_GUEST_SHARES="$shares" "$HERE/boot.sh" "$IMAGE" "$JOB" "$LIMIT" &
boot=$!
# Ended early, the leg ends the guest (boot.sh ends the emulator).
trap 'kill -TERM "$boot" 2>/dev/null' EXIT
trap 'exit 1' INT TERM HUP
# The job's steps as they happen.
touch "$JOB/job.log"
tail -n +1 -f --pid="$boot" "$JOB/job.log" 2>/dev/null | grep --line-buffered '^\[32-bit\]\|^    ' &
follow=$!
status=0
wait "$boot" || status=$?
trap - EXIT INT TERM HUP
# tail ends within a second of the guest, having shown the job's last lines.
wait "$follow" || true
log "the guest ran for $((SECONDS - t1)) s"

failed=0
[ "$status" = 0 ] || failed=1
# What the guest left, checked here.
for arch in 32 64; do
  if python3 "$HERE/check-bars.py" "$JOB/out/probe$arch" >"$JOB/out/bars$arch.txt" 2>&1; then
    log "ok: the $arch-bit camera application saw the phone's colour bars"
  else
    log "FAILED: the $arch-bit camera application's picture: $(cat "$JOB/out/bars$arch.txt")"; failed=1
  fi
done
if [ -f "$JOB/out/recording.mp4" ]; then
  mkdir -p "$JOB/out/recording"
  mv "$JOB/out/recording.mp4" "$JOB/out/recording/"
  echo '{"file": "recording.mp4", "width": 640, "height": 480, "fps": 30, "videoFrames": -1,
    "keyframes": -1, "sampleRate": 44100, "channels": 2, "audioFrames": -1}' > "$JOB/out/recording/recording.json"
  if python3 "$ROOT/tests/recording/check-recordings.py" "$JOB/out/recording" >"$JOB/out/recording.txt" 2>&1; then
    log "ok: Debian's ffprobe and ffmpeg read the recording"
  else
    log "FAILED: the recording: $(cat "$JOB/out/recording.txt")"; failed=1
  fi
else
  log "FAILED: no recording came back from the guest"; failed=1
fi
if [ -f "$JOB/out/snapshot.jpg" ] && ffprobe -v error -show_entries stream=width,height -of csv=p=0 \
     "$JOB/out/snapshot.jpg" >"$JOB/out/snapshot.txt" 2>&1 && grep -qx '640,480' "$JOB/out/snapshot.txt"; then
  log "ok: the snapshot is a 640x480 JPEG"
else
  log "FAILED: the snapshot ($(cat "$JOB/out/snapshot.txt" 2>/dev/null))"; failed=1
fi

# The totals: test programs, the cases that ran, the cases the emulator's
# list leaves out (cmake/Tavro.cmake); every program must have run.
counts="$JOB/out/tests/counts.txt"
mkdir -p "$JOB/out/tests"; [ -f "$counts" ] || : > "$counts"
programs=$(wc -l < "$JOB/tests.txt")
ran=$(wc -l < "$counts")
if [ "$ran" != "$programs" ]; then
  log "FAILED: $ran of the $programs 32-bit test programs ran"; failed=1
fi
totals="$(awk -v n="$programs" '{ run += $4; out += $2 - $3 }
  END { printf "%d test programs, %d tests run, %d left out by the emulator'"'"'s list", n, run, out }' \
  "$counts")"

if [ "$failed" != 0 ]; then
  log "the guest's console, Wine's output and the results: $JOB (console.log, job.log, out/)"
  tail -40 "$JOB/console.log" | sed 's/^/    console: /'
  log "the 32-bit leg FAILED after $((SECONDS - t0)) s: $totals"
  exit 1
fi
log "the 32-bit leg passed in $((SECONDS - t0)) s: $totals"
