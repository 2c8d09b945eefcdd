#!/usr/bin/env bash
# Builds the pure parsers of the application layer (stored settings values,
# the strings file) natively with AddressSanitizer and UBSan, together with
# their tests, and runs them.
# Usage: native-check.sh CXX SOURCE_DIR OUT_DIR TINYXML2_INCLUDE_DIR TINYXML2_LIBRARY
# Skipped (a failure when CI is set) without the compiler, GoogleTest or the
# tinyxml2 run-time library.
set -euo pipefail
cxx="$1"; src="$2"; out="$3"; xmlinc="$4"; xmllib="$5"
. "$src/tests/harness/skip.sh"
need_native_tool "$cxx" g++
need_native_file /usr/include/gtest/gtest.h libgtest-dev
need_native_file "$xmllib" libtinyxml2-9
mkdir -p "$out"
"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$src" -isystem "$xmlinc" \
  "$src/client/app/settings/settings_values.cpp" "$src/client/app/strings/strings_table.cpp" \
  "$src/tests/appcore/settings_values_test.cpp" "$src/tests/appcore/strings_table_test.cpp" \
  "$xmllib" -lgtest -lgtest_main -pthread -o "$out/appcore_native_test"
"$out/appcore_native_test"
