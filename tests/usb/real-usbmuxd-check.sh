#!/usr/bin/env bash
# Our usbmuxd client (under Wine) against Debian's usbmuxd daemon with no
# device attached, bridged to TCP as a Windows client expects the service:
#   usbmuxd -f -U root;  socat TCP-LISTEN:PORT UNIX-CONNECT:/run/usbmuxd
# The daemon's socket path is fixed, so the daemon and the bridge run in a
# mount namespace of their own with a private /run: no other test or user
# of this machine sees it, and it sees no other daemon. The daemon and the
# bridge are ended by their process group on exit, and die with this script
# even when it is killed (parent-death signals down the chain).
#   real-usbmuxd-check.sh WINE_RUN BIN_DIR
set -euo pipefail
WINE_RUN="$1"; BIN="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/peer-lib.sh"
USBMUXD="$(command -v usbmuxd || ls /usr/sbin/usbmuxd 2>/dev/null || true)"
[ -n "$USBMUXD" ] || { echo "skipped: usbmuxd not installed (Debian package usbmuxd)"; exit 77; }
command -v socat >/dev/null || { echo "skipped: socat not installed (Debian package socat)"; exit 77; }
command -v unshare >/dev/null || { echo "FAILED: unshare (util-linux) is needed to keep the daemon apart"; exit 1; }
WORK="$(mktemp -d)"
trap 'stop_all; rm -rf "$WORK"' EXIT
PORT="$(free_port)"

cat >"$WORK/inner.sh" <<INNER
set -e
mount -t tmpfs tavro-usbmuxd /run
setpriv --pdeathsig KILL "$USBMUXD" -f -v -U root &
for i in \$(seq 100); do [ -S /run/usbmuxd ] && break; sleep 0.1; done
[ -S /run/usbmuxd ] || { echo "usbmuxd made no socket"; exit 1; }
exec socat TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:/run/usbmuxd
INNER
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "FAILED: cannot make a mount namespace (run as root) to keep the daemon apart"; exit 1
fi
start_group "$WORK/daemon.log" setpriv --pdeathsig KILL \
  unshare -m --propagation private --fork --kill-child bash "$WORK/inner.sh"
wait_port "$PORT" 20 || { echo "FAILED: the bridged daemon does not answer"; cat "$WORK/daemon.log"; exit 1; }

export USBMUXD_SOCKET_ADDRESS="127.0.0.1:$PORT"
status=0
"$WINE_RUN" "$BIN/usbmux_real_peer.exe" || status=$?
echo "--- usbmuxd's log"
cat "$WORK/daemon.log"
# The daemon saw the port probe and our four clients (the subscription,
# the list, the connect, the phone-link client's subscription).
accepted="$(grep -c "Client .* accepted" "$WORK/daemon.log" || true)"
if [ "$accepted" -lt 5 ]; then echo "FAILED: the daemon accepted $accepted clients, expected 5"; status=1; fi
exit $status
