# Helpers of the USB real-peer checks (sourced): free loopback ports,
# programs started in process groups of their own and ended by their id on
# exit, and waits for a port to answer.

. "$(dirname "${BASH_SOURCE[0]}")/../harness/skip.sh"
PEER_GROUPS=()

# A TCP port of 127.0.0.1 that nobody uses at the moment.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Starts a command in a new session (its own process group), output to a
# file; records the group so that stop_all ends it.
start_group() { # LOGFILE COMMAND...
  local log="$1"; shift
  setsid "$@" >"$log" 2>&1 </dev/null &
  PEER_GROUPS+=("$!")
}

# Ends every started group by its id: SIGTERM, then SIGKILL after 5 s.
stop_all() {
  local g i
  for g in "${PEER_GROUPS[@]}"; do kill -TERM -- "-$g" 2>/dev/null || true; done
  for g in "${PEER_GROUPS[@]}"; do
    for i in $(seq 50); do kill -0 -- "-$g" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$g" 2>/dev/null || true
    wait "$g" 2>/dev/null || true
  done
  PEER_GROUPS=()
}

# A Unix path as Wine's programs see it (drive Z:).
winpath() { echo "Z:$1" | tr / '\\'; }

# Waits until 127.0.0.1:PORT accepts a connection (at most SECONDS s).
wait_port() { # PORT SECONDS
  local i
  for i in $(seq $(( $2 * 10 ))); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Skips the check when the daemon or the bridge is not installed (a failure
# when CI is set: tests/harness/skip.sh); fails when the daemon cannot be
# kept apart.
need_real_usbmuxd() {
  USBMUXD="$(command -v usbmuxd || ls /usr/sbin/usbmuxd 2>/dev/null || true)"
  [ -n "$USBMUXD" ] || skip_check "usbmuxd not installed (Debian package usbmuxd)"
  need_native_tool socat socat
  command -v unshare >/dev/null || { echo "FAILED: unshare (util-linux) is needed to keep the daemon apart"; exit 1; }
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "FAILED: cannot make a mount namespace (run as root) to keep the daemon apart"; exit 1
  fi
}

# Starts Debian's usbmuxd daemon (no device attached) bridged to
# 127.0.0.1:PORT, as a Windows client expects the service:
#   usbmuxd -f -U root;  socat TCP-LISTEN:PORT UNIX-CONNECT:/run/usbmuxd
# The daemon's socket path is fixed, so the daemon and the bridge run in a
# mount namespace of their own with a private /run: no other test or user
# of this machine sees it, and it sees no other daemon. They are ended by
# their process group (stop_all), and die with the calling script even when
# it is killed (parent-death signals down the chain). The daemon's log goes
# to WORKDIR/daemon.log; returns once the bridge answers.
start_real_usbmuxd() { # PORT WORKDIR DAEMON-OPTIONS...
  local port="$1" work="$2"; shift 2
  cat >"$work/inner.sh" <<INNER
set -e
mount -t tmpfs tavro-usbmuxd /run
setpriv --pdeathsig KILL "$USBMUXD" -f $* -U root &
for i in \$(seq 100); do [ -S /run/usbmuxd ] && break; sleep 0.1; done
[ -S /run/usbmuxd ] || { echo "usbmuxd made no socket"; exit 1; }
exec socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:/run/usbmuxd
INNER
  start_group "$work/daemon.log" setpriv --pdeathsig KILL \
    unshare -m --propagation private --fork --kill-child bash "$work/inner.sh"
  wait_port "$port" 20 || { echo "FAILED: the bridged daemon does not answer"; cat "$work/daemon.log"; exit 1; }
}
