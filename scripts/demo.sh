#!/usr/bin/env bash
# Sets everything up, builds, and runs the client under Wine on a virtual
# display with its debug log on; leaves what it produced in a folder it
# prints at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRO_BUILD_DIR:-$ROOT/build}"
export TAVRO_DEPS="$("$ROOT/scripts/setup.sh" | tail -1)"
"$ROOT/scripts/build.sh" "$BUILD"

OUT="$BUILD/demo"
WINE_DIR="$BUILD/demo-wine"
rm -rf "$OUT"; mkdir -p "$OUT"
export TAVRO_WINE_DIR="$WINE_DIR"
"$ROOT/tests/harness/wine-env.sh" start "$WINE_DIR" >/dev/null
trap '"$ROOT/tests/harness/wine-env.sh" stop "$WINE_DIR" >/dev/null' EXIT
RUN="$BUILD/wine-run.sh"
export TAVRO_TEST_TIMEOUT=120
LOG="$WINE_DIR/prefix/drive_c/tavro.log"
rm -f "$LOG"

winpath() { echo "Z:${1//\//\\}"; }
# Saves what the virtual display shows of Tavro.exe's main window as $OUT/$1.png.
shot() {
  TAVRO_SCREENS_DIR="$(winpath "$OUT")" "$RUN" "$BUILD/bin/window_shot.exe" "$1" | sed 's/^/    /' ||
    echo "[demo] no screenshot $1" >&2
}
# Waits up to 30 s for a line of the debug log; ends the demo with $2 when
# none comes.
wait_for_log() {
  for _ in $(seq 300); do
    grep -q "$1" "$LOG" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "[demo] $2" >&2; exit 1
}
# As an installation has it: the driver renderer library registered. With no
# driver camera on this machine, Tavro.exe then chooses the shared-memory
# camera and registers the camera "Tavro" (KestraSource.ax) itself.
echo "[demo] registering KestraRender.ax, as the installer does"
"$RUN" regsvr32.exe /s "$(winpath "$BUILD/dist64/KestraRender.ax")"

echo "[demo] starting Tavro.exe /debug (64-bit build: this machine's Wine runs 64-bit programs only)"
"$RUN" "$BUILD/dist64/Tavro.exe" /debug &
pid=$!
wait_for_log "Message loop" "Tavro.exe did not reach its message loop"
echo "[demo] Tavro.exe is running (its main window is open on the virtual display)"
echo "[demo] a second start hands over to the first and exits:"
"$RUN" "$BUILD/dist64/Tavro.exe" && echo "[demo]   second start exited with $?"
# Its preview pane plays the camera "Tavro", which shows the idle screen
# while no phone is connected.
sleep 5
echo "[demo] the main window without a phone (the idle screen):"
shot main_window_idle

# A phone: the simulator plays a clip of colour bars (a white band on top)
# with a 440 Hz tone to Tavro.exe over Wi-Fi (loopback), five times over
# (10 s), then hangs up. On the way its user presses the phone's record
# button (at 1.5 s), its snapshot button (at 3 s) and record again to stop
# (at 8 s): Tavro.exe saves both into its save folder.
CLIP="$ROOT/tests/data/media-bars.flv"
echo "[demo] the phone simulator streams $(basename "$CLIP") to Tavro.exe on port 5895"
echo "[demo]   the phone starts a recording at 1.5 s, takes a snapshot at 3 s, stops recording at 8 s"
"$RUN" "$BUILD/bin/phonesim.exe" --clip "$(winpath "$CLIP")" --loop 5 \
  --command record:1@1500 --command snapshot@3000 --command record:0@8000 > "$OUT/phonesim.txt" 2>&1 &
sim=$!
wait_for_log "BuildVideoGraph OK" "Tavro.exe built no video graph for the phone"
sleep 2
echo "[demo] the main window with the phone (its picture in the preview pane, the toolbar below):"
shot main_window_phone
# The camera "Tavro" as a camera application sees it: the camera probe opens
# it by name and saves the frames it receives, the phone's picture.
echo "[demo] a camera application (the camera probe) opens the camera \"Tavro\":"
"$RUN" "$BUILD/bin/camera_probe.exe" --list | sed 's/^/    /'
"$RUN" "$BUILD/bin/camera_probe.exe" --format rgb24 --width 640 --height 480 --frames 5 \
  --out "$(winpath "$OUT/camera")" | sed 's/^/    /'
echo "[demo] the phone hangs up at the end of its clip; then Tavro.exe is ended as its tray menu's Exit does"
wait "$sim" || echo "[demo] the phone simulator ended with $?" >&2
"$RUN" "$BUILD/bin/tavro_exit.exe" | sed 's/^/    /' || true
code=0; wait "$pid" || code=$?
echo "[demo] Tavro.exe exited with $code"
cp "$LOG" "$OUT/tavro.log"
# The recording and the snapshot, from the save folder the log names.
saved() {
  local win
  win="$(sed -n "s/.*$1 \(.*\)\r\{0,1\}$/\1/p" "$LOG" | tail -1 | tr -d '\r')"
  [ -n "$win" ] || { echo "[demo] the log names no file for \"$1\"" >&2; return 1; }
  "$RUN" winepath.exe -u "$win" 2>/dev/null | tr -d '\r'
}
rec="$(saved "Recording started:")" && cp "$rec" "$OUT/recording.mp4"
shot="$(saved "Snapshot:")" && cp "$shot" "$OUT/snapshot.jpg"
echo "[demo] the debug log (c:\\tavro.log in the Wine prefix):"
sed 's/^/    /' "$OUT/tavro.log"
"$RUN" regsvr32.exe /u /s "$(winpath "$BUILD/dist64/KestraSource.ax")"
"$RUN" regsvr32.exe /u /s "$(winpath "$BUILD/dist64/KestraRender.ax")"
echo "[demo]   the main window: $OUT/main_window_idle.png (no phone), $OUT/main_window_phone.png (the phone)"
echo "[demo]   frames of the phone's picture and their sample times: $OUT/camera (frame_*.bmp, frames.txt)"
if [ -f "$OUT/recording.mp4" ]; then
  echo "[demo]   the phone's recording: $OUT/recording.mp4; Debian's ffprobe reads:"
  ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels,nb_frames,duration \
    -of compact "$OUT/recording.mp4" | sed 's/^/    /'
  err="$(ffmpeg -nostdin -v error -i "$OUT/recording.mp4" -f null - 2>&1)"
  [ -z "$err" ] || { echo "[demo] the recording does not decode cleanly: $err" >&2; exit 1; }
else
  echo "[demo] no recording was left" >&2; exit 1
fi
if [ -f "$OUT/snapshot.jpg" ]; then
  echo "[demo]   the snapshot: $OUT/snapshot.jpg ($(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$OUT/snapshot.jpg"))"
else
  echo "[demo] no snapshot was left" >&2; exit 1
fi
echo "[demo] results are in $OUT"
