#!/usr/bin/env bash
# Runs one fuzz target for a bounded time, starting from its committed seed
# corpus: run_fuzzer.sh FUZZER CORPUS SECONDS [libFuzzer option...].
# What the fuzzer adds goes into a scratch folder, never into the corpus.
# Any crash, sanitizer report, leak or input slower than 10 s fails the run;
# the input that did it is kept in the folder the last line names.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-fuzz.XXXXXX")
mkdir "$work/found"
status=0
"$fuzzer" "$work/found" "$corpus" -max_total_time="$seconds" -timeout=10 \
  -artifact_prefix="$work/" -print_final_stats=1 "$@" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/log"
  echo "$(basename "$fuzzer") failed (exit $status); the input and its log: $work" >&2
  exit 1
fi
grep -E '^stat::number_of_executed_units|^Done ' "$work/log" || true
rm -rf "$work"
