#!/usr/bin/env bash
# Builds the media code that takes the phone's bytes first (packet queue,
# length-prefix rewrite, AAC configuration reader) natively with
# AddressSanitizer and UBSan, together with its tests, and runs them. No
# Windows header is involved: this also proves that the code builds natively.
# Usage: native-check.sh CXX SOURCE_DIR OUT_DIR
set -euo pipefail
cxx="$1"; src="$2"; out="$3"
mkdir -p "$out"
"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$src" \
  "$src/client/media/media_packet.cpp" "$src/client/media/annexb.cpp" "$src/client/media/aac_config.cpp" \
  "$src/tests/media/bitstream_test.cpp" \
  -lgtest -lgtest_main -pthread -o "$out/media_native_test"
"$out/media_native_test"
