#!/usr/bin/env bash
# Builds the pure texts of the driver cameras' renaming natively with
# AddressSanitizer and UBSan, together with their tests, and runs them.
# Usage: native-check.sh CXX SOURCE_DIR OUT_DIR
# Skipped (a failure when CI is set) without the compiler or GoogleTest.
set -euo pipefail
cxx="$1"; src="$2"; out="$3"
. "$src/tests/harness/skip.sh"
need_native_tool "$cxx" g++
need_native_file /usr/include/gtest/gtest.h libgtest-dev
mkdir -p "$out"
"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$src" \
  "$src/client/media/setup_devices_text.cpp" "$src/tests/devices/setup_devices_text_test.cpp" \
  -lgtest -lgtest_main -pthread -o "$out/devices_native_test"
"$out/devices_native_test"
