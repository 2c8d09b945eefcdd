#!/usr/bin/env bash
# The 32-bit leg's job, run inside the guest machine (scripts/guest/leg32.sh
# boots it). The program folder as shipped (build/dist) is installed where an
# installer puts it and run as a user would: the 32-bit regsvr32 registers the
# filter libraries, the 32-bit Tavro.exe serves a simulated phone to a 32-bit
# and a 64-bit camera application, records, takes a snapshot and ends as the
# tray's Exit does; then the 32-bit test programs run. Every step is reported
# as "[32-bit] ok|FAILED: what"; what the host checks afterwards (the probes'
# pictures, the recording) is left in OUT.
# Environment: TAVRO_SOURCE_DIR, TAVRO_BUILD_DIR (same paths as on the host),
# OUT (a folder shared with the host), TESTS (a file naming the test programs
# to run, one a line: NAME KIND [GoogleTest filter], KIND serial, free or alone).
set -uo pipefail
ROOT="$TAVRO_SOURCE_DIR"; BUILD="$TAVRO_BUILD_DIR"
mkdir -p "$OUT"
failures=0
last=$SECONDS
# Each report gives the time since the previous one.
ok() { echo "[32-bit] ok: $* ($((SECONDS - last)) s)"; last=$SECONDS; }
fail() { echo "[32-bit] FAILED: $* ($((SECONDS - last)) s)"; last=$SECONDS; failures=$((failures + 1)); }
# check WHAT COMMAND...: runs the command and reports.
check() { local what="$1"; shift; if "$@"; then ok "$what"; else fail "$what"; fi; }
# wait_for SECONDS COMMAND...: polls the command every half second.
wait_for() {
  local limit=$(( $1 * 2 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.5; done
  return 1
}

# --- Wine: the prefix made with the image, a virtual display, no sound card.
export WINEPREFIX=/root/.wine WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
echo 'pcm.!default { type null }
ctl.!default { type hw card 0 }' > /tmp/alsa.conf
export ALSA_CONFIG_PATH=/tmp/alsa.conf
Xvfb :9 -screen 0 1280x1024x24 -nolisten tcp >"$OUT/xvfb.log" 2>&1 &
export DISPLAY=:9
wait_for 60 test -e /tmp/.X11-unix/X9 || fail "Xvfb did not start"
# The phone simulator gets a Wine of its own (why: where the phone goes
# away): a copy of this prefix, made meanwhile. The disk has no room for a
# second one, so its files are links to this one's, but for the registry
# and the files the phone's Wine writes.
PHONE_PREFIX=/root/.wine-phone
copy_prefix() {
  local f
  rm -rf "$PHONE_PREFIX" && cp -al "$WINEPREFIX" "$PHONE_PREFIX" || return 1
  for f in system.reg user.reg userdef.reg .update-timestamp; do
    [ -e "$WINEPREFIX/$f" ] || continue
    rm -f "$PHONE_PREFIX/$f" && cp -p "$WINEPREFIX/$f" "$PHONE_PREFIX/$f" || return 1
  done
}
copy_prefix &
phone_copy=$!
wineserver -p
timeout 300 wine wineboot >"$OUT/wineboot.log" 2>&1 || true
winpath() { echo "Z:${1//\//\\}"; }
query() { # VIEW KEY: the default value of a registry key in the 32- or 64-bit view
  timeout 60 wine reg query "$2" /ve "/reg:$1" 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p'
}
registered() { [ "$(query "$1" "$2")" = "$3" ]; }  # VIEW KEY VALUE
ended() { ! kill -0 "$1" 2>/dev/null; }  # PID

# --- The installation: the program folder where a 32-bit program goes.
DIR_WIN='C:\Program Files (x86)\Tavro'
DIR="$WINEPREFIX/drive_c/Program Files (x86)/Tavro"
mkdir -p "$DIR" && cp -r "$BUILD/dist/." "$DIR/"
REGSVR32='C:\windows\syswow64\regsvr32.exe'
RENDERER_KEY='HKLM\Software\Classes\CLSID\{915421B6-0B73-4786-90CB-9605AC3DC1E3}\InprocServer32'
SOURCE_KEY='HKLM\Software\Classes\CLSID\{4D66D159-3F70-4DE1-BCB0-EB7A2C7065A0}\InprocServer32'
# The debug log goes to d:\tavro.log when there is a drive D:, else to C:.
LOG="$WINEPREFIX/drive_c/tavro.log"
[ -e "$WINEPREFIX/dosdevices/d:" ] && LOG="$(readlink -f "$WINEPREFIX/dosdevices/d:")/tavro.log"
rm -f "$LOG"

# As the installer does: the 32-bit regsvr32 registers the driver renderer.
check "32-bit regsvr32 registers KestraRender.ax" timeout 120 wine "$REGSVR32" /s "$DIR_WIN\\KestraRender.ax"
check "KestraRender.ax is registered in the 32-bit view" registered 32 "$RENDERER_KEY" "$DIR_WIN\\KestraRender.ax"
check "KestraRender.ax is not registered in the 64-bit view" registered 64 "$RENDERER_KEY" ""

# --- Tavro.exe /debug: with no driver camera it chooses the shared-memory
# camera and registers both builds of KestraSource.ax itself.
# Wine traces every exception raised in it: a handled one leaves no other trace.
WINEDEBUG=+seh wine "$DIR_WIN\\Tavro.exe" /debug >"$OUT/tavro.out" 2>&1 &
tavro=$!
logged() { grep -q "$1" "$LOG" 2>/dev/null; }
check "Tavro.exe /debug reaches its message loop" wait_for 300 logged "Message loop"
check "Tavro.exe registered KestraSource.ax (32-bit view)" \
  wait_for 60 registered 32 "$SOURCE_KEY" "$DIR_WIN\\KestraSource.ax"
check "Tavro.exe registered x64\\KestraSource.ax (64-bit view)" \
  wait_for 60 registered 64 "$SOURCE_KEY" "$DIR_WIN\\x64\\KestraSource.ax"

# A second start hands over to the first and exits; the first keeps running.
second() { timeout 120 wine "$DIR_WIN\\Tavro.exe" >"$OUT/tavro-second.out" 2>&1; }
check "a second start of Tavro.exe hands over and exits" second
check "the first Tavro.exe still runs" kill -0 "$tavro"

# --- A phone streams colour bars over Wi-Fi (loopback) and presses record
# and snapshot on the way; it streams until the camera applications are done
# (however slow the machine) and then goes away, as a phone leaving the Wi-Fi.
check "the phone's Wine prefix is ready" wait "$phone_copy"
WINEPREFIX="$PHONE_PREFIX" wine "$(winpath "$BUILD/bin/phonesim.exe")" --clip "$(winpath "$ROOT/tests/data/media-bars.flv")" --loop 300 \
  --command record:1@1500 --command snapshot@3000 --command record:0@8000 >"$OUT/phonesim.txt" 2>&1 &
sim=$!
check "Tavro.exe serves the phone (its video graph is built)" wait_for 300 logged "BuildVideoGraph OK"

# Camera applications of both architectures open "Tavro" and save its frames
# (the host checks their colours).
probe() { # ARCH EXE
  rm -rf "$OUT/probe$1"; mkdir -p "$OUT/probe$1"
  timeout 240 wine "$(winpath "$2")" --format rgb24 --width 640 --height 480 --frames 5 --timeout 60000 \
    --out "$(winpath "$OUT/probe$1")" >"$OUT/probe$1.txt" 2>&1
}
check "a 32-bit camera application receives frames of \"Tavro\"" probe 32 "$BUILD/i686/bin/camera_probe.exe"
check "a 64-bit camera application receives frames of \"Tavro\"" probe 64 "$BUILD/bin/camera_probe.exe"

check "the phone stopped the recording" wait_for 300 logged "Recording stopped"
check "the phone was streaming all along" kill -0 "$sim"
# A phone that goes is its processes and its Wine server gone, as a phone's
# system closes its connections. Wine runs the simulator as a process of its
# own: $sim is the "start.exe /exec" that waits for it, and a kill of that
# one reaches the simulator only through a job object the Wine server
# closes. And Wine's sockets are its server's: with the simulator's process
# killed while it waited to send (Tavro.exe behind), the server kept its
# socket open, and the connection with it, until the end. Hence the Wine of
# its own, ended with it.
phone_pids() { # the simulator's processes, start.exe among them
  local p args
  for p in /proc/[0-9]*; do
    mapfile -d '' args 2>/dev/null <"$p/cmdline" || continue
    [[ "${args[*]}" == *phonesim.exe* ]] && echo "${p#/proc/}"
  done
}
busybox ps >"$OUT/processes-at-kill.txt" 2>&1
# shellcheck disable=SC2046 # one pid a word
kill -KILL "$sim" $(phone_pids) 2>/dev/null; wait "$sim" 2>/dev/null
WINEPREFIX="$PHONE_PREFIX" wineserver -k 2>/dev/null
# The phone's system still delivers what the phone had sent, and only then
# its close. Here Tavro.exe reads the stream at about its own pace, and falls
# behind while it builds its graphs (half a minute) and while the camera
# applications start: what waits in the two sockets can be minutes of the
# stream. So the close is judged once that has been read: bytes still on
# their way from the phone to port 5895 (netstat's Send-Q on the phone's
# side, Recv-Q on Tavro.exe's).
queued() {
  busybox netstat -tn 2>/dev/null | awk '$1 == "tcp" && $5 ~ /:5895$/ { n += $3 }
    $1 == "tcp" && $4 ~ /:5895$/ { n += $2 } END { print n + 0 }'
}
at_kill="$(queued)"
# What the two sockets do meanwhile, for the record (OUT/phone-gone.txt):
# their states and queues, and the system's TCP counters (aborted
# connections among them) at the start and the end.
tcp_counters() { awk '/^TcpExt:/ { if (!names) { names = $0; next } print names; print }' /proc/net/netstat; }
# The processes that hold the phone's end of the connection (its socket's
# inode, from /proc/net/tcp: remote port 5895 is 1707).
phone_holders() {
  local inode fd p
  for inode in $(awk '$3 ~ /:1707$/ && $10 != 0 { print $10 }' /proc/net/tcp); do
    find /proc/[0-9]*/fd -lname "socket:\[$inode\]" 2>/dev/null | while read -r fd; do
      p="${fd#/proc/}"; p="${p%%/*}"
      echo "socket $inode held by $p: $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")"
    done
  done
}
phone_gone() { [ -z "$(phone_pids)" ] && [ -z "$(phone_holders)" ]; }
check "the phone's processes and its Wine server have ended" wait_for 60 phone_gone
{
  echo "--- TCP counters at the kill"; tcp_counters
  while :; do
    echo "--- $(date +%T)"; busybox netstat -tn 2>/dev/null | grep ':5895 '; phone_holders; sleep 2
  done
} >"$OUT/phone-gone.txt" 2>&1 &
watcher=$!
drained() { [ "$(queued)" = 0 ]; }
if wait_for 900 drained; then
  ok "the phone's stream that was on its way when it went reached Tavro.exe ($at_kill bytes)"
else
  fail "Tavro.exe still had $(queued) of $at_kill bytes of the phone's stream to read after 900 s"
fi
check "Tavro.exe notices that the phone has gone" wait_for 60 logged "NET loop end"
kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
{ echo "--- TCP counters at the end"; tcp_counters; } >>"$OUT/phone-gone.txt"
# The tray's confirmed Exit, from outside.
check "tavro_exit asks Tavro.exe to exit" timeout 120 wine "$(winpath "$BUILD/bin/tavro_exit.exe")"
if wait_for 120 ended "$tavro"; then
  ok "Tavro.exe ends"
  # The tray's Exit destroys the main window, which ends the message loop with 1.
  wait "$tavro"; code=$?
  [ "$code" = 1 ] && ok "Tavro.exe exited with 1, as the tray's Exit ends it" || fail "Tavro.exe exited with $code"
else
  # Ended by force, so that it holds up nothing: the test programs still run.
  kill -KILL "$tavro" 2>/dev/null; wait "$tavro" 2>/dev/null
  fail "Tavro.exe did not end within 120 s of tavro_exit (ended by force)"
fi
cp "$LOG" "$OUT/tavro.log" 2>/dev/null || fail "Tavro.exe left no debug log"
# Access violation, illegal instruction, stack overflow, privileged instruction.
faults="$(grep -a 'dispatch_exception code=\(c0000005\|c000001d\|c00000fd\|c0000096\)' "$OUT/tavro.out" | head -3)"
[ -z "$faults" ] && ok "Tavro.exe raised no access violation or other fault" ||
  fail "Tavro.exe raised: $faults (its Wine trace: $OUT/tavro.out)"
saved() { # the file a log line names, copied to OUT/NAME
  local win unix
  win="$(sed -n "s/.*$1 \(.*\)\r\{0,1\}$/\1/p" "$LOG" | tail -1 | tr -d '\r')"
  [ -n "$win" ] || return 1
  unix="$(timeout 60 wine winepath.exe -u "$win" 2>/dev/null | tr -d '\r')"
  cp "$unix" "$OUT/$2"
}
check "the recording was saved" saved "Recording started:" recording.mp4
check "the snapshot was saved" saved "Snapshot:" snapshot.jpg

# --- Uninstalling: the 32-bit regsvr32 removes what it registered.
check "32-bit regsvr32 unregisters KestraSource.ax" timeout 120 wine "$REGSVR32" /u /s "$DIR_WIN\\KestraSource.ax"
check "32-bit regsvr32 unregisters KestraRender.ax" timeout 120 wine "$REGSVR32" /u /s "$DIR_WIN\\KestraRender.ax"
check "64-bit regsvr32 unregisters x64\\KestraSource.ax" \
  timeout 120 wine 'C:\windows\system32\regsvr32.exe' /u /s "$DIR_WIN\\x64\\KestraSource.ax"
check "no KestraSource class is left in the 32-bit view" registered 32 "$SOURCE_KEY" ""
check "no KestraSource class is left in the 64-bit view" registered 64 "$SOURCE_KEY" ""
check "no KestraRender class is left in the 32-bit view" registered 32 "$RENDERER_KEY" ""
# --- The 32-bit test programs, with the test environment ctest gives them.
# (The camera and the renderer are unregistered first: the tests list the
# machine's cameras.) The serial ones (machine-wide names) run one after
# another beside the free ones, which also run one after another; then those
# that check pacing against the clock run alone.
export TAVRO_DIST_DIR="$BUILD/dist" TAVRO_PROGRAM_DIR="$BUILD/dist" TAVRO_BIN_DIR="$BUILD/i686/bin"
export TAVRO_SOURCE_DIR="$ROOT" TAVRO_TEST_TIMEOUT=600
mkdir -p "$OUT/tests"
: > "$OUT/tests/failed.txt"
# One line a test program that ran: NAME CASES LISTED RAN, where CASES is
# every case of the program, LISTED those its filter selects and RAN those
# that ran to their end (passed, or skipped where that is allowed).
: > "$OUT/tests/counts.txt"
# listed NAME [FILTER]: how many cases the program lists (under the filter).
listed() {
  local list="$OUT/tests/$1.list${2:+-filtered}.txt"
  (cd "$BUILD/i686/bin" && timeout 300 wine "$1.exe" --gtest_list_tests ${2:+"--gtest_filter=$2"} \
     >"$list" 2>"$list.err" </dev/null) || return 1
  tr -d '\r' < "$list" | grep -c '^  [^ ]' || true
}
# reported XML RESULT: how many cases of a GoogleTest report ended so
# (completed, skipped). The report is written when the program ends as it
# should; one that ended early left none, and so no case.
reported() { grep -c "<testcase .*status=\"run\" result=\"$2\"" "$1" 2>/dev/null || true; }
run_tests() { # KIND: every test program of that kind, one after another
  local t kind filter s rc out xml cases want passed skipped why counted
  while read -r t kind filter; do
    [ "$kind" = "$1" ] || continue
    s=$SECONDS
    out="$OUT/tests/$t.txt"; xml="$OUT/tests/$t.xml"
    rm -f "$xml"
    why=
    if ! cases="$(listed "$t")"; then
      why="its cases could not be listed (output: $OUT/tests/$t.list.txt)"
    elif [ -n "$filter" ] && ! want="$(listed "$t" "$filter")"; then
      why="its cases could not be listed (output: $OUT/tests/$t.list-filtered.txt)"
    else
      [ -n "$filter" ] || want=$cases
      (cd "$BUILD/i686/bin" && timeout 900 wine "$t.exe" ${filter:+"--gtest_filter=$filter"} \
         "--gtest_output=xml:$(winpath "$xml")" >"$out" 2>&1 </dev/null)
      rc=$?
      passed="$(reported "$xml" completed)"
      skipped="$(reported "$xml" skipped)"
      echo "$t $cases $want $((passed + skipped))" >> "$OUT/tests/counts.txt"
      if [ "$rc" != 0 ]; then
        why="exited with $rc"
      elif [ "$want" = 0 ]; then
        why="its filter '$filter' selects none of its $cases cases"
      elif [ "$((passed + skipped))" != "$want" ]; then
        why="$((passed + skipped)) of the $want cases it lists${filter:+ under its filter} ran"
      elif [ -n "${CI:-}" ] && [ "$skipped" != 0 ]; then
        why="$skipped case(s) skipped, and CI is set"
      fi
    fi
    if [ -z "$why" ]; then
      counted="$passed passed"
      [ "$skipped" = 0 ] || counted+=", $skipped skipped"
      [ "$want" = "$cases" ] || counted+=", $((cases - want)) left out here"
      echo "[32-bit] ok: $t: $counted ($((SECONDS - s)) s)"
    else
      echo "[32-bit] FAILED: $t: $why ($((SECONDS - s)) s; output: $out)"
      grep -a '^\[  FAILED  \] [A-Za-z]' "$out" 2>/dev/null | tr -d '\r' | sort -u | sed 's/^/    /'
      echo "$t" >> "$OUT/tests/failed.txt"
    fi
  done < "$TESTS"
}
run_tests serial &
serial=$!
run_tests free
wait "$serial"
run_tests alone
failures=$((failures + $(wc -l < "$OUT/tests/failed.txt")))

wineserver -k 2>/dev/null
echo "[32-bit] $failures step(s) failed"
[ "$failures" = 0 ]
