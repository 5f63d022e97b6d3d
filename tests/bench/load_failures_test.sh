#!/usr/bin/env bash
# korvane-bench load counts what a gateway refuses as failures: against a
# sandbox that faults every call it reports the faults, no successes and
# exits 1; against one with a balance the run cannot use up, every send
# succeeds and it exits 0.
#
#   load_failures_test.sh KORVANE_BENCH KORVANE_SANDBOX
set -uo pipefail
bench=$1
sandbox=$2
failed=0

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Starts the sandbox with the given options on a free port, its log in a
# file (a pipe nobody reads would fill up); sets url and pid.
start() {
    : >"$log"
    "$sandbox" --port 0 "$@" >"$log" 2>&1 &
    pid=$!
    local line="" i
    for ((i = 0; i < 200; i++)); do
        line=$(head -n 1 "$log")
        [[ $line == *"listening on "* ]] && break
        sleep 0.1
    done
    [[ $line == *"listening on "* ]] || { echo "sandbox did not start: $line"; exit 1; }
    url=${line##* }
}

stop() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

start --fault-rate 1
report=$("$bench" load "$url" --connections 1 --seconds 0.3)
status=$?
stop
if [[ $status != 1 || $report != *" 0 successful sends/s (0 sent, "* ||
      $report == *" 0 SOAP faults"* ]]; then
    printf 'all calls faulted, yet:\n  exit %s\n  %s\n' "$status" "$report"
    failed=1
fi

start --balance 100000000
report=$("$bench" load "$url" --connections 1,2 --seconds 0.3)
status=$?
stop
if [[ $status != 0 || $report != *" 0 failed: "* || $report == *"(0 sent"* ]]; then
    printf 'an unlimited balance, yet:\n  exit %s\n  %s\n' "$status" "$report"
    failed=1
fi
exit $failed
