#!/usr/bin/env bash
# Loses the packets of chosen TCP connections in this network namespace, as
# a phone that leaves the network does: nothing of theirs arrives any more,
# either way, and no FIN or reset is sent for them. Rules live in the nft
# table "tavro_lost_phone" and go with it.
#   net-control.sh drop PORT   the connections to 127.0.0.1:PORT open now
#   net-control.sh restore     no packet is dropped any more
#   net-control.sh serve       reads such requests, one a line, from its
#                              input and answers each with one line ("ok"
#                              and what was done, or "failed: why")
set -uo pipefail
TABLE=tavro_lost_phone

drop() { # PORT
  local ports p
  ports="$(ss -Htn state established "( dport = :$1 )" | awk '{ n = split($3, a, ":"); print a[n] }' | sort -u)"
  [ -n "$ports" ] || { echo "failed: no connection to port $1"; return 1; }
  nft add table ip "$TABLE" &&
    nft add chain ip "$TABLE" output '{ type filter hook output priority 0; policy accept; }' ||
    { echo "failed: nft could not make the table"; return 1; }
  # Loopback carries both ways through this hook.
  for p in $ports; do
    nft add rule ip "$TABLE" output tcp sport "$p" drop &&
      nft add rule ip "$TABLE" output tcp dport "$p" drop ||
      { echo "failed: nft could not add the rules of port $p"; return 1; }
  done
  echo "ok dropped the packets of port(s)" $ports
}

restore() {
  nft list table ip "$TABLE" >/dev/null 2>&1 && { nft delete table ip "$TABLE" || { echo "failed: nft"; return 1; }; }
  echo "ok"
}

case "${1:-}" in
  drop) drop "$2" ;;
  restore) restore ;;
  serve)
    while read -r what argument; do
      echo "request: $what $argument" >&2
      case "$what" in
        drop) [[ "$argument" =~ ^[0-9]+$ ]] && drop "$argument" || echo "failed: drop takes a port" ;;
        restore) restore ;;
        *) echo "failed: unknown request '$what'" ;;
      esac
    done ;;
  *) echo "usage: net-control.sh drop PORT | restore | serve" >&2; exit 2 ;;
esac
