#!/bin/sh
# Runs in the guest once, when the image is made: the Wine prefix every run
# starts from (wineboot takes minutes in the emulator).
set -e
export WINEPREFIX=/root/.wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb :9 -screen 0 1280x1024x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
export DISPLAY=:9
wine wineboot -i
# Windows 10, as the program's users have.
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f
# A crashing program ends at once, with an error code, instead of waiting for
# a debugger on the virtual display.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd.exe /c exit %ld %ld' /f
wine reg add 'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd.exe /c exit %ld %ld' /f
wineserver -w
test -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll"
echo "Wine prefix ready"
