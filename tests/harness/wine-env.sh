#!/usr/bin/env bash
# Starts or stops the environment the Wine tests run in:
#   wine-env.sh start DIR   Xvfb on a free display, a null ALSA device,
#                           the Wine prefix DIR/prefix and a warm wineserver
#   wine-env.sh stop DIR    ends every Wine process of the prefix and Xvfb
set -u
cmd="$1"; dir="$2"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH="$dir/alsa.conf" WINEARCH=win64
# 64-bit Wine directly: this machine's kernel runs no 32-bit code.
WINE=/usr/lib/wine/wine64; [ -x "$WINE" ] || WINE=wine
WINESERVER=/usr/lib/wine/wineserver64; [ -x "$WINESERVER" ] || WINESERVER=wineserver

case "$cmd" in
start)
  # One start at a time; the lock is not passed on to Xvfb or Wine, which
  # outlive this script.
  if [ -z "${TAVRO_WINE_ENV_LOCKED:-}" ]; then
    TAVRO_WINE_ENV_LOCKED=1 exec flock -o "$dir/.lock" "$0" start "$dir"
  fi
  echo 'pcm.!default { type null }
ctl.!default { type hw card 0 }' > "$dir/alsa.conf"
  if [ -f "$dir/xvfb.pid" ] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
    :
  else
    rm -f "$dir/display"
    # -displayfd picks a free display and writes its number.
    setsid Xvfb -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp 8>"$dir/display.num" \
      </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! > "$dir/xvfb.pid"
    for _ in $(seq 100); do
      [ -s "$dir/display.num" ] && break
      sleep 0.1
    done
    [ -s "$dir/display.num" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
    echo ":$(head -1 "$dir/display.num" | tr -d '[:space:]')" > "$dir/display"
  fi
  export DISPLAY="$(cat "$dir/display")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot -i </dev/null >"$dir/wineboot.log" 2>&1
    # Windows 10, as the program's users have.
    "$WINE" reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >>"$dir/wineboot.log" 2>&1
  fi
  # A persistent wineserver makes each start cheap; the prefix's services are
  # started here, away from any test's output.
  "$WINESERVER" -p </dev/null >>"$dir/wineserver.log" 2>&1
  "$WINE" wineboot </dev/null >>"$dir/wineboot.log" 2>&1 || true
  # Chinese, Japanese and Korean texts. The faces the strings file names for
  # them are Windows' own; here the set-up's CJK font (fonts-wqy-zenhei)
  # stands in for them, and Wine's face for menus and dialogs links to it
  # for those scripts, as Windows' faces link to its CJK fonts.
  if [ ! -f "$dir/.cjk-fonts" ]; then
    subst='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
    link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
    cjk=ok
    for face in "Microsoft YaHei UI" "Yu Gothic UI" "Malgun Gothic"; do
      "$WINE" reg add "$subst" /v "$face" /d "WenQuanYi Zen Hei" /f </dev/null >>"$dir/wineboot.log" 2>&1 || cjk=
    done
    "$WINE" reg add "$link" /v Tahoma /t REG_MULTI_SZ /d "wqy-zenhei.ttc,WenQuanYi Zen Hei" /f \
      </dev/null >>"$dir/wineboot.log" 2>&1 || cjk=
    [ -n "$cjk" ] && touch "$dir/.cjk-fonts"
  fi
  # A crashing program ends at once, with an error code, instead of waiting
  # for a debugger on the virtual display.
  if [ ! -f "$dir/.crash-debugger-off" ]; then
    "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d 'cmd.exe /c exit %ld %ld' /f </dev/null >>"$dir/wineboot.log" 2>&1 && touch "$dir/.crash-debugger-off"
  fi
  echo "wine environment ready: WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY"
  ;;
stop)
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  # Anything of this prefix that outlived its server (a server of an earlier,
  # deleted prefix at the same path, say) goes too.
  # One grep over every process's environment (a process apiece takes a
  # minute on a busy machine); grep itself runs without the variable, and
  # this script is spared.
  for f in $(env -u WINEPREFIX grep -lsxzF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ); do
    p="${f#/proc/}"
    p="${p%/environ}"
    [ "$p" = "$$" ] || kill -9 "$p" 2>/dev/null || true
  done
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$dir/xvfb.pid" "$dir/display"
  fi
  echo "wine environment stopped"
  ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
