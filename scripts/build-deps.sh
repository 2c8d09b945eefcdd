#!/usr/bin/env bash
# Cross-builds the dependencies from Debian's source packages into a cache
# outside the checkout, keyed by this script's content; called by setup.sh,
# which installs the toolchain first. Prints the dependency prefix on its last
# line.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
KEY="$(sha256sum "$HERE/build-deps.sh" | cut -c1-16)"
CACHE_ROOT="${TAVRO_DEPS_CACHE:-/var/cache/tavro-deps}"
PREFIX="$CACHE_ROOT/$KEY"
JOBS="$(nproc)"
log() { echo "[setup] $*" >&2; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# A deb-src entry derived from the machine's own Debian sources.
add_deb_src() {
  local src=/etc/apt/sources.list.d/tavro-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    if ! grep -qs '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources "$src"; then
      sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$src" >/dev/null
      NEED_UPDATE=1
    fi
  elif [ -f /etc/apt/sources.list ]; then
    if ! grep -qs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/tavro-src.list; then
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee /etc/apt/sources.list.d/tavro-src.list >/dev/null
      NEED_UPDATE=1
    fi
  fi
  if [ "${NEED_UPDATE:-0}" = 1 ]; then as_root apt-get update -qq; fi
}

fetch_source() { # name -> extracted directory
  local name="$1" dir="$PREFIX/src/$1"
  if [ ! -f "$dir/.fetched" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$name" >/dev/null 2>&1) || { log "apt-get source $name failed"; exit 1; }
    touch "$dir/.fetched"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

cmake_dep() { # name arch srcdir extra-args...
  local name="$1" arch="$2" srcdir="$3"; shift 3
  local b="$PREFIX/build/$name-$arch"
  rm -rf "$b"
  cmake -S "$srcdir" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$HERE/../cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX/$arch" "$@" >"$b.log" 2>&1 \
    || { tail -30 "$b.log" >&2; exit 1; }
}

# NVIDIA's codec headers (Debian's libffmpeg-nvenc-dev, headers only: FFmpeg
# loads the driver's nvcuda.dll and nvcuvid.dll at run time when they exist),
# copied beside the dependencies with a pkg-config file of their own, so that
# FFmpeg's configure finds them and nothing else of the host's.
stage_ffnvcodec() {
  local pc=/usr/share/pkgconfig/ffnvcodec.pc dir="$PREFIX/ffnvcodec"
  [ -f "$pc" ] && [ -d /usr/include/ffnvcodec ] \
    || { log "NVIDIA's codec headers are missing (Debian package libffmpeg-nvenc-dev)"; exit 1; }
  rm -rf "$dir"; mkdir -p "$dir/include" "$dir/pkgconfig"
  cp -r /usr/include/ffnvcodec "$dir/include/"
  sed "s|^prefix=.*|prefix=$dir|" "$pc" >"$dir/pkgconfig/ffnvcodec.pc"
}

build_ffmpeg() { # arch
  local arch="$1" src; src="$(cat "$PREFIX/src/ffmpeg.dir")"
  local fa=x86; [ "$arch" = x86_64 ] && fa=x86_64
  local b="$PREFIX/build/ffmpeg-$arch"; rm -rf "$b"; mkdir -p "$b"
  log "ffmpeg ($arch)"
  # H.264 hardware decoding: CUDA (nvdec), DXVA2, D3D11VA. QSV would need
  # Intel's libmfx for Windows, which no Debian package provides.
  (cd "$b" && PKG_CONFIG_LIBDIR="$PREFIX/ffnvcodec/pkgconfig" "$src/configure" --prefix="$PREFIX/$arch" \
      --enable-cross-compile --pkg-config=pkg-config \
      --target-os=mingw32 --arch=$fa --cross-prefix=$arch-w64-mingw32- \
      --enable-shared --disable-static --disable-programs --disable-doc \
      --disable-avdevice --disable-avfilter --disable-network --disable-pthreads --enable-w32threads \
      --disable-everything --enable-decoder=h264,aac --enable-parser=h264,aac \
      --enable-muxer=mp4 --enable-protocol=file --enable-bsf=aac_adtstoasc,h264_mp4toannexb \
      --enable-swscale --enable-swresample \
      --enable-dxva2 --enable-d3d11va --enable-ffnvcodec --enable-nvdec --disable-cuvid --disable-nvenc \
      --enable-hwaccel=h264_nvdec,h264_dxva2,h264_d3d11va,h264_d3d11va2 \
      --extra-ldflags=-static-libgcc >"$b.log" 2>&1 && make -j"$JOBS" >>"$b.log" 2>&1 && make install >>"$b.log" 2>&1) \
    || { tail -30 "$b.log" >&2; exit 1; }
  grep -q '^#define CONFIG_H264_NVDEC_HWACCEL 1' "$b/config_components.h" \
    || { log "ffmpeg ($arch) was configured without the nvdec H.264 decoding"; exit 1; }
}

build_libyuv() {
  local src; src="$(fetch_source libyuv)"
  for arch in i686 x86_64; do
    log "libyuv ($arch)"
    cmake_dep libyuv "$arch" "$src" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
    local b="$PREFIX/build/libyuv-$arch"
    cmake --build "$b" --target yuv -j"$JOBS" >>"$b.log" 2>&1 || { tail -30 "$b.log" >&2; exit 1; }
    mkdir -p "$PREFIX/$arch/lib" "$PREFIX/$arch/include"
    cp "$b/libyuv.a" "$PREFIX/$arch/lib/"
    cp -r "$src/include/." "$PREFIX/$arch/include/"
  done
}

build_cmake_simple() { # name arches extra-args...
  local name="$1" arches="$2"; shift 2
  local src; src="$(fetch_source "$name")"
  for arch in $arches; do
    log "$name ($arch)"
    cmake_dep "$name" "$arch" "$src" "$@"
    local b="$PREFIX/build/$name-$arch"
    cmake --build "$b" -j"$JOBS" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 \
      || { tail -30 "$b.log" >&2; exit 1; }
  done
}

build_libplist() { # arch
  local src; src="$(fetch_source libplist)"
  local arch="$1" b="$PREFIX/build/libplist-$1"
  log "libplist ($arch)"
  rm -rf "$b"; cp -r "$src" "$b"
  (cd "$b" && NOCONFIGURE=1 ./autogen.sh && CC=$arch-w64-mingw32-gcc-posix CXX=$arch-w64-mingw32-g++-posix \
      ./configure --host=$arch-w64-mingw32 --prefix="$PREFIX/$arch" \
      --without-cython --enable-static --disable-shared && make -j"$JOBS" -C libcnary && make -j"$JOBS" -C src \
      && make -C src install && mkdir -p "$PREFIX/$arch/include" \
      && cp -r include/plist "$PREFIX/$arch/include/") >"$b.log" 2>&1 || { tail -30 "$b.log" >&2; exit 1; }
  # configure takes a native compiler it finds (clang) over the host triplet's:
  # make sure what was built is Windows code.
  "$arch-w64-mingw32-objdump" -f "$PREFIX/$arch/lib/libplist-2.0.a" | grep -q 'file format pe-' \
    || { log "libplist ($arch) was not built for Windows"; exit 1; }
}

main() {
  if [ -f "$PREFIX/.done" ]; then log "dependencies cached in $PREFIX"; echo "$PREFIX"; return; fi
  add_deb_src
  mkdir -p "$PREFIX/src" "$PREFIX/build"
  local t0=$SECONDS
  fetch_source ffmpeg > "$PREFIX/src/ffmpeg.dir"
  stage_ffnvcodec
  build_ffmpeg i686 &
  local ff32=$!
  build_ffmpeg x86_64 &
  local ff64=$!
  build_libyuv
  build_cmake_simple tinyxml2 "i686 x86_64" -DBUILD_SHARED_LIBS=OFF -Dtinyxml2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF
  build_cmake_simple libjsoncpp "i686 x86_64" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF
  build_cmake_simple googletest "i686 x86_64" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
  build_libplist i686
  build_libplist x86_64
  wait "$ff32"
  wait "$ff64"
  rm -rf "$PREFIX/build" "$PREFIX/src"
  touch "$PREFIX/.done"
  log "dependencies built in $((SECONDS - t0)) s into $PREFIX"
  echo "$PREFIX"
}
main "$@"
