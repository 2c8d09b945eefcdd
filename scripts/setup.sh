#!/usr/bin/env bash
# Sets up a Debian 12 machine for building and testing Tavro (run as root):
# installs the toolchain, Wine and the test peers, then has
# scripts/build-deps.sh cross-build the dependencies into a cache outside the
# checkout (keyed by that script's content, so adding a package here rebuilds
# nothing). Prints the dependency prefix on its last line. Runs of several
# checkouts on one machine take turns.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
log() { echo "[setup] $*" >&2; }
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

PACKAGES=(
  mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix
  cmake make nasm pkg-config autoconf automake libtool dpkg-dev
  wine wine64 xvfb xauth ffmpeg python3 file
  # The tests' network namespace (ip), and a network that loses a phone's
  # packets in it (ss, nft: tests/program/lost-phone-check.sh).
  iproute2 nftables
  # The 32-bit leg: an emulated x86 machine made from Debian's packages.
  qemu-system-x86 mmdebstrap e2fsprogs
  usbmuxd libusbmuxd-tools socat libplist-dev qrencode sox fonts-font-awesome
  # A font with Chinese, Japanese and Korean glyphs, for the test prefix's
  # stand-ins of the faces Windows draws those languages with.
  fonts-wqy-zenhei
  # Wine's Media Foundation audio resampler runs on GStreamer's audioconvert
  # and audioresample.
  gstreamer1.0-plugins-base
  # The native checks: sanitizer builds of the parsers (g++, GoogleTest, the
  # run-time libraries of tinyxml2 and jsoncpp) and the libFuzzer targets
  # (clang and its compiler run-time). With CI set, a missing one fails them.
  g++ libgtest-dev libtinyxml2-9 libjsoncpp25 clang libclang-rt-14-dev
  # NVIDIA's codec headers, for FFmpeg's CUDA decoding (scripts/build-deps.sh).
  libffmpeg-nvenc-dev
  # Reads the idle screen's QR code back (tests/view/qr-check.sh).
  zbar-tools
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
  # The posix thread model is required (std::thread, std::mutex).
  for a in i686 x86_64; do
    command -v "$a-w64-mingw32-g++-posix" >/dev/null || { log "missing $a-w64-mingw32-g++-posix"; exit 1; }
  done
}

CACHE_ROOT="${TAVRO_DEPS_CACHE:-/var/cache/tavro-deps}"
as_root mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.setup.lock"
# Another checkout's set-up (installing, cross-building) takes minutes, not hours.
lock_limit="${TAVRO_SETUP_LOCK_TIMEOUT:-3600}"
flock -w "$lock_limit" 9 ||
  { log "another set-up has held $CACHE_ROOT/.setup.lock for more than $lock_limit s: giving up"; exit 1; }
install_packages
TAVRO_DEPS_CACHE="$CACHE_ROOT" "$HERE/build-deps.sh"
