#!/usr/bin/env bash
# Runs one fuzz target built by build.sh for a time (and at most RUNS inputs
# when given), from its seeds and its working corpus, and prints one line:
#
#   TARGET  execs N  exec/s N  cov N  ft N  corpus N  findings N
#
#   tests/fuzz/run.sh OUT_DIR TARGET SECONDS [RUNS]
#
# OUT_DIR/corpus/TARGET grows with what the run finds; inputs that crash,
# leak or time out go to OUT_DIR/findings/TARGET; the log is
# OUT_DIR/logs/TARGET.log. Every run adds its figures to OUT_DIR/history.tsv,
# so runs add up. Exits non-zero when the target crashed or leaked.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:?usage: run.sh OUT_DIR TARGET SECONDS [RUNS]}"
NAME="${2:?target}"
SECONDS_EACH="${3:?seconds}"
RUNS="${4:-}"
. "$HERE/../harness/skip.sh"
[ -x "$OUT/$NAME" ] || skip_check "$NAME was not built (see the output of fuzz_build)"
mkdir -p "$OUT/corpus/$NAME" "$OUT/findings/$NAME" "$OUT/logs"
args=(-max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 -max_len=4096
      -artifact_prefix="$OUT/findings/$NAME/")
[ -n "$RUNS" ] && args+=(-runs="$RUNS")
[ -f "$HERE/$NAME.dict" ] && args+=(-dict="$HERE/$NAME.dict")
dirs=("$OUT/corpus/$NAME")
[ -d "$OUT/seeds/$NAME" ] && dirs+=("$OUT/seeds/$NAME")
[ -d "$HERE/corpus/$NAME" ] && dirs+=("$HERE/corpus/$NAME")
log="$OUT/logs/$NAME.log"
# A small quarantine, and freed memory kept rather than handed back to the
# system: otherwise returning every input's buffers costs more than the
# parsing (a tenth of the speed for the property lists and the strings file,
# and time-outs on a busy machine).
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  "$OUT/$NAME" "${args[@]}" "${dirs[@]}" >"$log" 2>&1
status=$?

stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
execs="$(stat number_of_executed_units)"
rate="$(stat average_exec_per_sec)"
last="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1)"
cov="$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")"
ft="$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")"
corpus="$(sed -n 's/.*corp: \([0-9]*\).*/\1/p' <<<"$last")"
findings="$(find "$OUT/findings/$NAME" -type f | wc -l)"
printf '%-16s execs %10s  exec/s %7s  cov %5s  ft %6s  corpus %5s  findings %s\n' \
  "$NAME" "${execs:-0}" "${rate:-0}" "${cov:--}" "${ft:--}" "${corpus:--}" "$findings"
printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$NAME" "${execs:-0}" "${rate:-0}" "${cov:-0}" "${ft:-0}" \
  "$status" >>"$OUT/history.tsv"
if [ "$status" -ne 0 ]; then
  echo "$NAME: the target failed (status $status); see $log and $OUT/findings/$NAME" >&2
  grep -m3 -E 'ERROR|fuzz check failed|runtime error' "$log" >&2 || true
  exit 1
fi
