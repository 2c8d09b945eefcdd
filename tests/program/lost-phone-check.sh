#!/usr/bin/env bash
# Runs the lost-phone test program (under Wine) with control of the network
# it runs in: the test asks, on TAVRO_NET_CONTROL (127.0.0.1:PORT, one line a
# request, answered by net-control.sh), for the packets of a phone's
# connection to be dropped, and for the network to be whole again. Only in a
# network namespace of the tests' own (scripts/test.sh makes one when run as
# root): the rules would otherwise touch this machine's own network.
#   lost-phone-check.sh WINE_RUN PROGRAM [ARGUMENTS...]
set -euo pipefail
WINE_RUN="$1"; shift
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/../usb/peer-lib.sh"
need_native_tool nft nftables
need_native_tool ss iproute2
need_native_tool socat socat
# The tests' own namespace has loopback alone.
if ip -o link show | grep -qv ': lo:'; then
  skip_check "not in a network namespace of the tests' own, with loopback alone (scripts/test.sh makes one" \
    "when run as root)"
fi
nft list tables >/dev/null 2>&1 || skip_check "nft cannot change this network namespace's rules (run as root)"

WORK="$(mktemp -d)"
trap 'stop_all; "$HERE/net-control.sh" restore >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
PORT="$(free_port)"
start_group "$WORK/control.log" socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork" \
  "EXEC:$HERE/net-control.sh serve"
wait_port "$PORT" 20 || { echo "FAILED: the network control does not answer"; cat "$WORK/control.log"; exit 1; }

export TAVRO_NET_CONTROL="127.0.0.1:$PORT"
status=0
"$WINE_RUN" "$@" || status=$?
echo "--- the network control's log"
cat "$WORK/control.log"
exit $status
