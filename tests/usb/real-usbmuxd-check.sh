#!/usr/bin/env bash
# A program of ours (under Wine) against Debian's usbmuxd daemon with no
# device attached, bridged to TCP as a Windows client expects the service:
#   usbmuxd -f -v -v -U root;  socat TCP-LISTEN:PORT UNIX-CONNECT:/run/usbmuxd
# The daemon runs in a mount namespace of its own (see start_real_usbmuxd in
# peer-lib.sh). The program finds the bridge in USBMUXD_SOCKET_ADDRESS and
# the daemon's log (Wine's path) in TAVRO_REAL_USBMUXD_LOG; its exit code is
# the check's.
#   real-usbmuxd-check.sh WINE_RUN PROGRAM [ARGUMENTS...]
set -euo pipefail
WINE_RUN="$1"; shift
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/peer-lib.sh"
need_real_usbmuxd
WORK="$(mktemp -d)"
trap 'stop_all; rm -rf "$WORK"' EXIT
PORT="$(free_port)"
start_real_usbmuxd "$PORT" "$WORK" -v -v

export USBMUXD_SOCKET_ADDRESS="127.0.0.1:$PORT"
export TAVRO_REAL_USBMUXD_LOG="$(winpath "$WORK/daemon.log")"
status=0
"$WINE_RUN" "$@" || status=$?
echo "--- usbmuxd's log (its clients)"
grep "Client " "$WORK/daemon.log" || true
exit $status
