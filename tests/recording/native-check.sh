#!/usr/bin/env bash
# Builds the recording's byte-level H.264 code natively with AddressSanitizer
# and UBSan, together with its tests, and runs them.
# Usage: native-check.sh CXX SOURCE_DIR OUT_DIR
set -euo pipefail
cxx="$1"; src="$2"; out="$3"
mkdir -p "$out"
"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$src" \
  "$src/client/media/recording_nal.cpp" "$src/tests/media/clip.cpp" "$src/tests/recording/recording_nal_test.cpp" \
  -lgtest -lgtest_main -pthread -o "$out/recording_native_test"
TAVRO_SOURCE_DIR="$src" "$out/recording_native_test"
