#!/usr/bin/env bash
# Builds, then runs one benchmark under Wine and prints its figures (the
# benchmarks measure and print; none of them is a test):
#
#   bash scripts/bench.sh shmem      the camera's per-frame read, scale and
#                                    conversion against a memcpy (shmem_bench)
#   bash scripts/bench.sh media      the client's decode path against a bare
#                                    FFmpeg decode (mediabench)
#   bash scripts/bench.sh latency    per picture, phone simulator to a camera
#                                    application through Tavro.exe (tools/latency;
#                                    --record on: while Tavro.exe records)
#   bash scripts/bench.sh soak       30 minutes (--minutes N) of good and hostile
#                                    phones over Wi-Fi and USB through Tavro.exe
#                                    with a camera application reading: checks,
#                                    memory, handles, threads (tools/soak)
#
# Further arguments go to the program (see each one's usage). latency and
# soak run the 64-bit Tavro.exe (dist64) in a network namespace of their own,
# so that its phone port collides with nobody's. TAVRO_BENCH_DIST names
# another program folder (Tavro.exe and KestraSource.ax, 64-bit) to measure
# with this build's tools, e.g. an older build's dist64 for a before/after;
# TAVRO_BENCH_WINE another Wine environment folder, so that two runs can go
# side by side.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRO_BUILD_DIR:-$ROOT/build}"
what="${1:-}"; shift || true
case "$what" in
  shmem|media|latency|soak) ;;
  *) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

if [ -z "${TAVRO_BENCH_BUILT:-}" ]; then
  export TAVRO_DEPS="$("$ROOT/scripts/setup.sh" | tail -1)"
  "$ROOT/scripts/build.sh" "$BUILD" >/dev/null
  # The benchmarks are no part of the default build (no test runs them).
  cmake --build "$BUILD" -j"$(nproc)" --target shmem_bench mediabench latency >/dev/null
fi
# The phone port of Tavro.exe: a network namespace of our own.
if [ "$what" = latency ] || [ "$what" = soak ]; then
  if [ -z "${TAVRO_BENCH_NETNS:-}" ]; then
    exec unshare -n env TAVRO_BENCH_NETNS=1 TAVRO_BENCH_BUILT=1 bash -c \
      'ip link set lo up && exec bash "$0" "$@"' "${BASH_SOURCE[0]}" "$what" "$@"
  fi
fi

export TAVRO_SOURCE_DIR="$ROOT"
export TAVRO_WINE_DIR="${TAVRO_BENCH_WINE:-$BUILD/bench-wine}"
"$ROOT/tests/harness/wine-env.sh" start "$TAVRO_WINE_DIR" >/dev/null
trap '"$ROOT/tests/harness/wine-env.sh" stop "$TAVRO_WINE_DIR" >/dev/null' EXIT
RUN="$BUILD/wine-run.sh"
DIST="${TAVRO_BENCH_DIST:-$BUILD/dist64}"
winpath() { echo "Z:${1//\//\\}"; }

case "$what" in
  shmem) "$RUN" "$BUILD/bin/shmem_bench.exe" "$@" ;;
  media) "$RUN" "$BUILD/bin/mediabench.exe" "$@" 2>&1 | grep --line-buffered -v "Failed to get HW surface format" ;;
  latency|soak)
    # As an installation has it: the renderer library registered (else the
    # client registers it itself at its start); the camera "Tavro" for the
    # camera application (64-bit, as it runs here).
    for lib in KestraRender.ax KestraSource.ax; do "$RUN" regsvr32.exe /s "$(winpath "$DIST/$lib")"; done
    unregister() {
      for lib in KestraSource.ax KestraRender.ax; do "$RUN" regsvr32.exe /u /s "$(winpath "$DIST/$lib")" || true; done
    }
    trap 'unregister; "$ROOT/tests/harness/wine-env.sh" stop "$TAVRO_WINE_DIR" >/dev/null' EXIT
    if [ "$what" = latency ]; then
      TAVRO_TEST_TIMEOUT=900 "$RUN" "$DIST/Tavro.exe" /silent &
      client=$!
      TAVRO_TEST_TIMEOUT=900 "$RUN" "$BUILD/bin/latency.exe" "$@" || status=$?
      # As the tray's confirmed exit ends it (closing the window only hides it).
      "$RUN" "$BUILD/bin/tavro_exit.exe" >/dev/null 2>&1 || "$RUN" taskkill /f /im Tavro.exe >/dev/null 2>&1 || true
      wait "$client" || true
      exit "${status:-0}"
    else
      minutes=30 previous=
      for a in "$@"; do [ "$previous" = --minutes ] && minutes="$a"; previous="$a"; done
      TAVRO_TEST_TIMEOUT="$(awk -v m="$minutes" 'BEGIN {printf "%d", m * 60 + 900}')" \
        "$RUN" "$BUILD/bin/soak_memory.exe" --client "$(winpath "$DIST/Tavro.exe")" "$@" 2>&1 |
        grep --line-buffered -v -E "HW surface format|no frame!|AVHWFramesContext|hwaccel initialisation"
    fi
    ;;
esac
