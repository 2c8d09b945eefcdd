#!/usr/bin/env bash
# Checks the program folder: the deliverables are there with the right
# bitness (KestraRender.ax too: without it every start of Tavro.exe ends in
# "Please reinstall Tavro!"), no binary depends on a toolchain DLL (libgcc,
# libstdc++, winpthread) that a user's machine -- or a browser loading the
# camera -- would not have, and the 32-bit FFmpeg was configured with CUDA's
# H.264 decoding (its own configuration string, kept in the avcodec DLL).
set -u
dist="$1"
fail=0
check() { # file expected-file(1)-text objdump
  local f="$dist/$1" want="$2" objdump="$3"
  if [ ! -f "$f" ]; then echo "MISSING $1"; fail=1; return; fi
  local kind; kind="$(file -b "$f")"
  if [[ "$kind" != *"$want"* ]]; then echo "WRONG KIND $1: $kind"; fail=1; fi
  local bad; bad="$("$objdump" -p "$f" | grep -iE 'DLL Name: (libgcc|libstdc|libwinpthread)')"
  if [ -n "$bad" ]; then echo "TOOLCHAIN DLL in $1: $bad"; fail=1; fi
  echo "ok $1 ($kind)"
}
check Tavro.exe "PE32 executable (GUI) Intel 80386" i686-w64-mingw32-objdump
check KestraSource.ax "PE32 executable (DLL)" i686-w64-mingw32-objdump
check x64/KestraSource.ax "PE32+ executable (DLL)" x86_64-w64-mingw32-objdump
check KestraRender.ax "PE32 executable (DLL)" i686-w64-mingw32-objdump
for f in "$dist"/*.dll; do check "$(basename "$f")" "PE32 executable (DLL)" i686-w64-mingw32-objdump; done
configuration="$(strings -n 32 "$dist"/avcodec-*.dll 2>/dev/null | grep -m1 -e '--enable-cross-compile' | tr -d "'")"
for want in --enable-nvdec h264_nvdec h264_dxva2 h264_d3d11va; do
  if [[ " $configuration," != *[\ =,]"$want"[\ ,]* ]]; then
    echo "FFMPEG without $want: ${configuration:-no configuration string in avcodec}"; fail=1
  fi
done
[ $fail = 0 ] && echo "ok FFmpeg's configuration names the nvdec, DXVA2 and D3D11VA hardware decoding"
exit $fail
