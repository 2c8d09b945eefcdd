#!/bin/sh
# Runs in the guest once, when the image is made: the Wine prefix every run
# starts from (wineboot takes minutes in the emulator).
export WINEPREFIX=/root/.wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb :9 -screen 0 1280x1024x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
export DISPLAY=:9
# The 64-bit loader makes the prefix (both architectures' system folders).
# On a slow emulated machine a first start has been seen to find no
# kernel32.dll yet: a second try starts from a clean prefix.
for try in 1 2; do
  /usr/lib/wine/wine64 wineboot -i && wineserver -w &&
    [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] &&
    [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
  echo "wineboot failed (try $try)"
  wineserver -k; wineserver -w
  rm -rf "$WINEPREFIX"
  [ "$try" = 2 ] && exit 1
done
set -e
# Windows 10, as the program's users have.
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f
# A crashing program ends at once, with an error code, instead of waiting for
# a debugger on the virtual display (both registry views).
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd.exe /c exit %ld %ld' /f /reg:64
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd.exe /c exit %ld %ld' /f /reg:32
wineserver -w
echo "Wine prefix ready"
