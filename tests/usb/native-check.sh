#!/usr/bin/env bash
# Builds the reader of what usbmuxd answers (platform/usbmux's protocol
# module, with the host's libplist) natively with AddressSanitizer and UBSan,
# and runs usbmux_native_check.cpp over it: exact cases, then mutated and
# random packets. No Windows header is involved: this also proves that the
# reader builds natively. Skipped when the host compiler or the host's
# libplist development files are missing (tests/harness/skip.sh: a failure
# when CI is set).
#   tests/usb/native-check.sh [OUT_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="${1:-$(mktemp -d)}"
mkdir -p "$OUT"
CXX="${CXX:-g++}"
. "$ROOT/tests/harness/skip.sh"
need_native_tool "$CXX" g++
PLIST_FLAGS="$(pkg-config --cflags --libs libplist-2.0 2>/dev/null)" ||
  skip_check "no libplist-2.0 development files (Debian package libplist-dev)"
# shellcheck disable=SC2086
"$CXX" -std=c++17 -Wall -Wextra -Werror -O1 -g -fno-omit-frame-pointer -I"$ROOT" \
  -fsanitize=address,undefined -fno-sanitize-recover=all \
  "$ROOT/platform/usbmux/usbmux_protocol.cpp" "$ROOT/tests/usb/usbmux_native_check.cpp" \
  $PLIST_FLAGS -o "$OUT/usbmux_native"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$OUT/usbmux_native"
