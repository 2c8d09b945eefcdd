#!/usr/bin/env bash
# Sets everything up, builds both architectures and runs every test under Wine;
# then the 32-bit leg runs the shipped 32-bit programs and the 32-bit test
# programs in an emulated x86 machine (scripts/guest/leg32.sh).
# Usage: scripts/test.sh [ctest arguments...]   (with arguments: only those
# 64-bit tests, no 32-bit leg)
#   TAVRO_GUEST_IMAGE_TIMEOUT  how long the leg waits, once the 64-bit tests
#                              are done, for the guest machine still being
#                              made (3600 s)
# Leaves nothing running: the making of the guest machine is stopped on every
# way out of this script (a failed set-up, build or test, an interruption).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRO_BUILD_DIR:-$ROOT/build}"

# The guest machine is made in a session of its own (setsid: the background
# job is no process group leader, so it becomes the session's leader itself
# and $! is the session's id); whatever of it still runs then (the image
# maker, mmdebstrap, apt, the emulator) is ended by that id.
image=
waiter=
stop_image() {
  if [ -n "$waiter" ]; then kill "$waiter" 2>/dev/null || true; waiter=; fi
  [ -n "$image" ] || return 0
  if pgrep -s "$image" >/dev/null; then
    echo "[test] stopping the making of the guest machine"
    pkill -TERM -s "$image" || true
    # mmdebstrap unmounts what it mounted in its root on the way out.
    timeout 120 bash -c 'while pgrep -s "$1" >/dev/null; do sleep 1; done' _ "$image" ||
      pkill -KILL -s "$image" || true
  fi
  image=
}
trap stop_image EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

t0=$SECONDS
TAVRO_DEPS="$("$ROOT/scripts/setup.sh" | tail -1)"
export TAVRO_DEPS
echo "[test] set-up took $((SECONDS - t0)) s"
# The 32-bit leg's guest machine is made (or found made) meanwhile: mostly
# downloading and unpacking Debian's packages.
mkdir -p "$BUILD"
if [ $# = 0 ]; then
  setsid nice -n 19 "$ROOT/scripts/guest/image.sh" >"$BUILD/guest-image.log" 2>&1 </dev/null &
  image=$!
fi
t1=$SECONDS
"$ROOT/scripts/build.sh" "$BUILD"
echo "[test] build took $((SECONDS - t1)) s"
t2=$SECONDS
cd "$BUILD"
status=0
# The tests use the product's fixed ports on loopback: as root they run in a
# network namespace of their own, so that no Tavro.exe (or other checkout's
# tests) on this machine answers in their place.
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
else
  ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
fi
# Nothing is left running: the cleanup fixture stops Wine and Xvfb; make sure.
"$ROOT/tests/harness/wine-env.sh" stop "$BUILD/wine" >/dev/null 2>&1 || true
echo "[test] tests took $((SECONDS - t2)) s"
if [ -n "$image" ]; then
  # After the 64-bit tests, not beside them: the emulator takes every core.
  t3=$SECONDS
  limit="${TAVRO_GUEST_IMAGE_TIMEOUT:-3600}"
  made=0
  # The wait goes on in the background: bash runs a trap (Ctrl-C, TERM) only
  # once its foreground command has ended, and timeout, in a process group
  # of its own, gets no Ctrl-C; `wait` returns as soon as a trapped signal
  # comes.
  timeout "$limit" tail --pid="$image" -f /dev/null &
  waiter=$!
  ready=0
  wait "$waiter" || ready=$?
  waiter=
  if [ "$ready" != 0 ]; then
    echo "[test] FAILED: the guest machine was still being made $limit s after the tests" \
         "(log: $BUILD/guest-image.log)"
    stop_image
  elif ! wait "$image"; then
    tail -5 "$BUILD/guest-image.log" | sed 's/^/    /'
    echo "[test] FAILED: making the guest machine failed (log: $BUILD/guest-image.log)"
  else
    made=1
  fi
  if [ "$made" = 1 ]; then
    echo "[test] the guest machine was ready $((SECONDS - t3)) s after the tests"
    # Its last line: the leg's time and totals.
    TAVRO_GUEST_IMAGE="$(tail -1 "$BUILD/guest-image.log")" "$ROOT/scripts/guest/leg32.sh" "$BUILD" || status=1
  else
    echo "[test] FAILED: the 32-bit leg cannot run without its guest machine"
    status=1
  fi
fi
exit $status
