#!/usr/bin/env bash
# Sets everything up, builds both architectures and runs every test under Wine;
# then the 32-bit leg runs the shipped 32-bit programs and the 32-bit test
# programs in an emulated x86 machine (scripts/guest/leg32.sh).
# Usage: scripts/test.sh [ctest arguments...]   (with arguments: only those
# 64-bit tests, no 32-bit leg)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRO_BUILD_DIR:-$ROOT/build}"
t0=$SECONDS
export TAVRO_DEPS="$("$ROOT/scripts/setup.sh" | tail -1)"
echo "[test] set-up took $((SECONDS - t0)) s"
# The 32-bit leg's guest machine is made (or found made) meanwhile: mostly
# downloading and unpacking Debian's packages.
mkdir -p "$BUILD"
image=
if [ $# = 0 ]; then
  nice -n 19 "$ROOT/scripts/guest/image.sh" >"$BUILD/guest-image.log" 2>&1 &
  image=$!
fi
t1=$SECONDS
"$ROOT/scripts/build.sh" "$BUILD"
echo "[test] build took $((SECONDS - t1)) s"
t2=$SECONDS
cd "$BUILD"
status=0
ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
# Nothing is left running: the cleanup fixture stops Wine and Xvfb; make sure.
"$ROOT/tests/harness/wine-env.sh" stop "$BUILD/wine" >/dev/null 2>&1 || true
echo "[test] tests took $((SECONDS - t2)) s"
if [ -n "$image" ]; then
  # After the 64-bit tests, not beside them: the emulator takes every core.
  t3=$SECONDS
  wait "$image" || echo "[test] making the guest machine failed (log: $BUILD/guest-image.log)"
  "$ROOT/scripts/guest/leg32.sh" "$BUILD" || status=1
  echo "[test] the 32-bit leg took $((SECONDS - t3)) s"
fi
exit $status
