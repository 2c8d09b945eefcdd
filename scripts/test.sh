#!/usr/bin/env bash
# Sets everything up, builds both architectures and runs every test under Wine.
# Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRO_BUILD_DIR:-$ROOT/build}"
t0=$SECONDS
export TAVRO_DEPS="$("$ROOT/scripts/setup.sh" | tail -1)"
echo "[test] set-up took $((SECONDS - t0)) s"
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
exit $status
