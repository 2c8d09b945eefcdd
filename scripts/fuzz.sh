#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz, native clang with ASan and UBSan) and
# runs each for SECONDS, keeping a working corpus that grows from run to run.
# Prints one line per target (executions, executions per second, coverage
# as cov/ft, corpus size, findings) and the executions of all runs so far.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# Environment: TAVRO_FUZZ_DIR (build/fuzz) where targets, corpora, findings
# and logs live; TAVRO_FUZZ_RUNS stops a target after that many inputs;
# TAVRO_FUZZ_PARALLEL (1) targets run at a time (the machine is shared:
# keep it small).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}"
shift
OUT="${TAVRO_FUZZ_DIR:-$ROOT/build/fuzz}"
DEPS="${TAVRO_DEPS:-$("$ROOT/scripts/setup.sh" | tail -1)}"
"$ROOT/tests/fuzz/build.sh" "$OUT" "$DEPS/x86_64/include"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^\s*#' "$ROOT/tests/fuzz/targets.txt" | awk 'NF {print $1}')
fi
status=0
printf '%s\n' "${targets[@]}" |
  xargs -P "${TAVRO_FUZZ_PARALLEL:-1}" -I{} "$ROOT/tests/fuzz/run.sh" "$OUT" {} "$SECONDS_EACH" ${TAVRO_FUZZ_RUNS:-} ||
  status=1
echo "executions of all runs so far (from $OUT/history.tsv):"
awk -F'\t' '{n[$2] += $3} END {for (t in n) printf "  %-16s %12d\n", t, n[t]}' "$OUT/history.tsv" | sort
exit $status
