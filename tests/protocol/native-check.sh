#!/usr/bin/env bash
# Builds the parsers of outside input (phone protocol, FLV reader, client
# message splitting) with the host compiler, AddressSanitizer and UBSan, and
# runs native_fuzz.cpp's driver over the test clips. No Windows header is
# involved: this also proves that the code builds natively.
#
#   tests/protocol/native-check.sh [OUT_DIR]            g++ (or $CXX), driver
#   tests/protocol/native-check.sh --libfuzzer [OUT_DIR] clang++ libFuzzer target
#                                                       (then run OUT_DIR/protocol_libfuzzer)
# Skipped when the host compiler is missing (tests/harness/skip.sh: a failure
# when CI is set). TAVRO_FUZZ_ROUNDS sets
# the mutations per clip (300).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
MODE=driver
if [ "${1:-}" = "--libfuzzer" ]; then MODE=libfuzzer; shift; fi
OUT="${1:-$(mktemp -d)}"
mkdir -p "$OUT"
. "$ROOT/tests/harness/skip.sh"
SOURCES=(
  "$ROOT/client/link/protocol.cpp"
  "$ROOT/tools/phonesim/flv_reader.cpp"
  "$ROOT/tools/phonesim/phone_messages.cpp"
  "$ROOT/tests/protocol/native_fuzz.cpp"
)
FLAGS=(-std=c++17 -Wall -Wextra -Werror -O1 -g -fno-omit-frame-pointer -I"$ROOT")
if [ "$MODE" = libfuzzer ]; then
  CXX="${CXX:-clang++}"
  need_native_tool "$CXX" clang
  "$CXX" "${FLAGS[@]}" -DTAVRO_LIBFUZZER -fsanitize=fuzzer,address,undefined "${SOURCES[@]}" -o "$OUT/protocol_libfuzzer"
  echo "built $OUT/protocol_libfuzzer (seed corpus: $ROOT/tests/data)"
  exit 0
fi
CXX="${CXX:-g++}"
need_native_tool "$CXX" g++
"$CXX" "${FLAGS[@]}" -fsanitize=address,undefined -fno-sanitize-recover=all "${SOURCES[@]}" -o "$OUT/protocol_native"
# The simulator core builds natively as well (it is not run here: its
# transport is Windows Sockets).
"$CXX" -std=c++17 -Wall -Wextra -Werror -I"$ROOT" -c "$ROOT/tools/phonesim/phone_sim.cpp" -o "$OUT/phone_sim.o"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$OUT/protocol_native" "$ROOT"/tests/data/*.flv
