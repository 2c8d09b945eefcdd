#!/usr/bin/env bash
# Configures and builds both architectures into BUILD_DIR (default: build/).
# Usage: scripts/build.sh [BUILD_DIR]    (run scripts/setup.sh first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DEPS="${TAVRO_DEPS:-$("$ROOT/scripts/setup.sh" | tail -1)}"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTAVRO_DEPS="$DEPS" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
