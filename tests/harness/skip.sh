# Sourced by the checks that run native tools (compilers, Debian's usbmuxd,
# libusbmuxd's tools). skip_check REASON ends the check as skipped (exit 77,
# which ctest counts as skipped) -- unless the environment variable CI is set:
# there scripts/setup.sh has installed every tool, so a missing one is a
# missing install step and the check fails. GoogleTest cases follow the same
# policy through SKIP_CHECK (tests/harness/skip.h).
#
# need_native_tool NAME [PACKAGE]: skip_check unless NAME is a command.
# need_native_file PATH PACKAGE:   skip_check unless PATH exists.
skip_check() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED: $* -- CI is set, so every check must run (see scripts/setup.sh)"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

need_native_tool() {
  command -v "$1" >/dev/null || skip_check "no $1${2:+ (Debian package $2)}"
}

need_native_file() {
  [ -e "$1" ] || skip_check "no $1 (Debian package $2)"
}
