#!/usr/bin/env bash
# Builds code that parses outside input natively with AddressSanitizer and
# UBSan, together with its tests, and runs them. No Windows header is
# involved: this also proves that the code builds natively.
# Usage: native-check.sh CXX SOURCE_DIR OUT_DIR NAME SOURCE...
#   (each SOURCE relative to SOURCE_DIR; the tests get TAVRO_SOURCE_DIR)
# Skipped (a failure when CI is set) without the compiler or GoogleTest.
set -euo pipefail
cxx="$1"; src="$2"; out="$3"; name="$4"; shift 4
. "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
need_native_tool "$cxx" g++
need_native_file /usr/include/gtest/gtest.h libgtest-dev
mkdir -p "$out"
sources=()
for f in "$@"; do sources+=("$src/$f"); done
"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$src" "${sources[@]}" -lgtest -lgtest_main -pthread -o "$out/$name"
TAVRO_SOURCE_DIR="$src" "$out/$name"
