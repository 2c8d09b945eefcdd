#!/usr/bin/env bash
# Builds the libFuzzer targets of targets.txt natively with clang, AddressSanitizer
# and UBSan into OUT_DIR, and the seed corpora (make_seeds.cpp, from the test
# clips and the shipped strings file) into OUT_DIR/seeds/<target>.
#
#   tests/fuzz/build.sh OUT_DIR [TINYXML2_INCLUDE_DIR]
#
# The strings target needs tinyxml2's header and the news reply's target
# jsoncpp's (the dependency set has both; the host's run-time libraries
# libtinyxml2.so.9 and libjsoncpp.so.25 are linked); each is left out when
# its header or library is missing (and its run then skips). Skipped when
# clang++, its fuzzer run-time or the host's libplist development files are
# missing (tests/harness/skip.sh: a failure when CI is set). CXX overrides
# clang++.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="${1:?usage: build.sh OUT_DIR [TINYXML2_INCLUDE_DIR]}"
XMLINC="${2:-}"
XMLLIB=/usr/lib/x86_64-linux-gnu/libtinyxml2.so.9
JSONLIB=/usr/lib/x86_64-linux-gnu/libjsoncpp.so.25
CXX="${CXX:-clang++}"
. "$ROOT/tests/harness/skip.sh"
need_native_tool "$CXX" clang
need_native_file "$("$CXX" -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" libclang-rt-14-dev
PLIST="$(pkg-config --cflags --libs libplist-2.0 2>/dev/null)" ||
  skip_check "no libplist-2.0 development files (Debian package libplist-dev)"
mkdir -p "$OUT"

COMMON=(-std=c++17 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -Werror -I"$ROOT")
FUZZ=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

build_one() {  # name sources...
  local name="$1"; shift
  local sources=() libs=()
  for s in "$@"; do
    case "$s" in
      :plist) read -r -a libs <<<"$PLIST" ;;
      :tinyxml2)
        if [ -z "$XMLINC" ] || [ ! -f "$XMLINC/tinyxml2.h" ] || [ ! -f "$XMLLIB" ]; then
          echo "fuzz target $name skipped: no tinyxml2 header or run-time library"; return 0
        fi
        libs=(-isystem "$XMLINC" "$XMLLIB") ;;
      :jsoncpp)
        if [ -z "$XMLINC" ] || [ ! -f "$XMLINC/json/json.h" ] || [ ! -f "$JSONLIB" ]; then
          echo "fuzz target $name skipped: no jsoncpp header or run-time library"; return 0
        fi
        libs=(-isystem "$XMLINC" "$JSONLIB") ;;
      *) sources+=("$ROOT/$s") ;;
    esac
  done
  # Up to date when none of its sources, nor a header beside one or in
  # shared/, is newer.
  if [ -x "$OUT/$name" ] && [ -z "$( (find "${sources[@]}" -newer "$OUT/$name"
       find "$ROOT/shared" $(printf '%s\n' "${sources[@]}" | xargs -n1 dirname | sort -u) -maxdepth 1 \
         -name '*.h' -newer "$OUT/$name") 2>/dev/null | head -1)" ]; then
    return 0
  fi
  "$CXX" "${COMMON[@]}" "${FUZZ[@]}" "${sources[@]}" "${libs[@]}" -o "$OUT/$name.tmp" || return 1
  mv "$OUT/$name.tmp" "$OUT/$name"
}
export -f build_one
export ROOT OUT XMLINC XMLLIB JSONLIB CXX PLIST
export COMMON_FLAGS="${COMMON[*]}" FUZZ_FLAGS="${FUZZ[*]}"

# The seed maker: plain build, it only writes files.
SEED_SOURCES=(tests/fuzz/make_seeds.cpp tools/phonesim/flv_reader.cpp tools/phonesim/phone_messages.cpp
              client/link/protocol.cpp platform/usbmux/usbmux_protocol.cpp filters/source/settings_codec.cpp)
(cd "$ROOT" && [ -x "$OUT/make_seeds" ] && [ -z "$(find "${SEED_SOURCES[@]}" -newer "$OUT/make_seeds")" ]) || {
  read -r -a plist_flags <<<"$PLIST"
  "$CXX" "${COMMON[@]}" "${SEED_SOURCES[@]/#/$ROOT/}" "${plist_flags[@]}" -o "$OUT/make_seeds"
} &
seeds=$!

# The targets, a few at a time (the machine is shared).
grep -v '^\s*#' "$ROOT/tests/fuzz/targets.txt" | grep -v '^\s*$' |
  xargs -P "${TAVRO_FUZZ_BUILD_JOBS:-4}" -L 1 bash -c '
    read -r -a COMMON <<<"$COMMON_FLAGS"; read -r -a FUZZ <<<"$FUZZ_FLAGS"; build_one "$@"' _
wait "$seeds"
rm -rf "$OUT/seeds"
"$OUT/make_seeds" "$ROOT" "$OUT/seeds"
echo "fuzz targets built in $OUT"
