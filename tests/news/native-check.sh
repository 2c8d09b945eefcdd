#!/usr/bin/env bash
# Builds the news reply's parser natively with AddressSanitizer and UBSan,
# together with its tests, and runs them.
# Usage: native-check.sh CXX SOURCE_DIR OUT_DIR JSONCPP_INCLUDE_DIR JSONCPP_LIBRARY
# Skipped (a failure when CI is set) without the compiler, GoogleTest or the
# jsoncpp run-time library.
set -euo pipefail
cxx="$1"; src="$2"; out="$3"; jsoninc="$4"; jsonlib="$5"
. "$src/tests/harness/skip.sh"
need_native_tool "$cxx" g++
need_native_file /usr/include/gtest/gtest.h libgtest-dev
need_native_file "$jsonlib" libjsoncpp25
mkdir -p "$out"
"$cxx" -std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$src" -isystem "$jsoninc" \
  "$src/client/app/news/news_reply.cpp" "$src/tests/news/news_reply_test.cpp" \
  "$jsonlib" -lgtest -lgtest_main -pthread -o "$out/news_native_test"
"$out/news_native_test"
