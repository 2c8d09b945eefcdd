#!/usr/bin/env bash
# Checks the program folder: the deliverables are there with the right
# bitness, and no binary depends on a toolchain DLL (libgcc, libstdc++,
# winpthread) that a user's machine -- or a browser loading the camera --
# would not have.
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
if [ -n "${TAVRO_EXPECT_RENDER:-}" ] || [ -f "$dist/KestraRender.ax" ]; then
  check KestraRender.ax "PE32 executable (DLL)" i686-w64-mingw32-objdump
fi
for f in "$dist"/*.dll; do check "$(basename "$f")" "PE32 executable (DLL)" i686-w64-mingw32-objdump; done
exit $fail
