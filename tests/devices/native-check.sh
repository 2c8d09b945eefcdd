#!/usr/bin/env bash
# Builds the pure texts of the driver cameras' renaming natively with
# AddressSanitizer and UBSan, together with their tests, and runs them.
# Usage: native-check.sh CXX SOURCE_DIR OUT_DIR
set -euo pipefail
cxx="$1"; src="$2"; out="$3"
mkdir -p "$out"
"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$src" \
  "$src/client/media/setup_devices_text.cpp" "$src/tests/devices/setup_devices_text_test.cpp" \
  -lgtest -lgtest_main -pthread -o "$out/devices_native_test"
"$out/devices_native_test"
