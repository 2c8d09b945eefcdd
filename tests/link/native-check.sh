#!/usr/bin/env bash
# Builds the phone link's readers of outside input that need no Windows
# header (discovery question, handshake framing) with the host compiler,
# AddressSanitizer and UBSan, and runs native_check.cpp. Skipped when there
# is no host compiler (tests/harness/skip.sh: a failure when CI is set).
#   tests/link/native-check.sh [OUT_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="${1:-$(mktemp -d)}"
mkdir -p "$OUT"
CXX="${CXX:-g++}"
. "$ROOT/tests/harness/skip.sh"
need_native_tool "$CXX" g++
"$CXX" -std=c++17 -Wall -Wextra -Werror -O1 -g -fno-omit-frame-pointer -I"$ROOT" \
  -fsanitize=address,undefined -fno-sanitize-recover=all \
  "$ROOT/client/link/discovery.cpp" "$ROOT/client/link/handshake_framing.cpp" "$ROOT/client/link/protocol.cpp" \
  "$ROOT/tests/link/native_check.cpp" -o "$OUT/link_native"
"$OUT/link_native"
