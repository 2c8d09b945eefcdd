# Helpers of the USB real-peer checks (sourced): free loopback ports,
# programs started in process groups of their own and ended by their id on
# exit, and waits for a port to answer.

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

# Waits until 127.0.0.1:PORT accepts a connection (at most SECONDS s).
wait_port() { # PORT SECONDS
  local i
  for i in $(seq $(( $2 * 10 ))); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
