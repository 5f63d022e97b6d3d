#!/usr/bin/env bash
# Start-up of the window against a bare Qt 6 window: exec to the window
# being mapped on a private Xvfb display (Qt paints on the first expose),
# measured ROUNDS times, interleaved, medians and the ratio.
#   tests/bench/startup.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-15}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "startup.sh needs Xvfb and xdotool: apt-get install -y xvfb xdotool" >&2; exit 2; }
done
# Xvfb picks a display number no other server holds and writes it once it
# takes clients: a number of our own choosing could be another run's
# server, whose windows of the same titles would be measured instead.
displayFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayFile" >/dev/null 2>&1 &
xvfb=$!
errors=$(mktemp)  # the standard error of the program being measured
trap 'kill $xvfb 2>/dev/null; rm -f "$displayFile" "$errors"' EXIT
until [ -s "$displayFile" ]; do
    kill -0 "$xvfb" 2>/dev/null || { echo "startup.sh: Xvfb did not start" >&2; exit 2; }
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$displayFile")"
export DISPLAY QT_QPA_PLATFORM=xcb

# Milliseconds from exec until a visible window with the title exists, and
# the CPU time its threads had used by then (schedstat: nanoseconds on a
# CPU), which a busy machine disturbs far less than the elapsed time.
measure() {
    local title=$1; shift
    local t0 t1 cpu=0 task status
    t0=$(date +%s%N)
    "$@" >/dev/null 2>"$errors" &
    local pid=$!
    until xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; do
        # A program that ends before its window shows would be waited for
        # for ever; the empty answer ends the run (read fails under set -e).
        kill -0 "$pid" 2>/dev/null || {
            wait "$pid" && status=0 || status=$?
            echo "startup.sh: $1 ended (status $status) before its window showed:" >&2
            cat "$errors" >&2
            return 1
        }
    done
    t1=$(date +%s%N)
    kill -STOP "$pid"
    for task in /proc/"$pid"/task/*/schedstat; do
        read -r ns _ <"$task" && cpu=$((cpu + ns))
    done
    kill "$pid"; kill -CONT "$pid"; wait "$pid" 2>/dev/null || true
    # Tenths of a millisecond: whole ones hide a change of a millisecond or two.
    awk -v t="$(( (t1 - t0) / 100000 ))" -v c="$(( cpu / 100000 ))" \
        'BEGIN {printf "%.1f %.1f\n", t / 10, c / 10}'
}

median() { sort -n | awk '{a[NR]=$1} END {printf "%.1f\n", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

bare=() window=() bareCpu=() windowCpu=()
for ((i = 0; i < rounds; i++)); do
    read -r ms cpu < <(measure "Bare Qt window" "$build/tests/bench/korvane-bare-window")
    bare+=("$ms") bareCpu+=("$cpu")
    read -r ms cpu < <(measure "Korvane mit SOAP" "$build/app/korvane")
    window+=("$ms") windowCpu+=("$cpu")
done
b=$(printf '%s\n' "${bare[@]}" | median)
w=$(printf '%s\n' "${window[@]}" | median)
bc=$(printf '%s\n' "${bareCpu[@]}" | median)
wc=$(printf '%s\n' "${windowCpu[@]}" | median)
echo "bare Qt window: median $b ms, CPU $bc ms (${bare[*]})"
echo "korvane window: median $w ms, CPU $wc ms (${window[*]})"
awk -v b="$b" -v w="$w" -v bc="$bc" -v wc="$wc" \
    'BEGIN {printf "ratio %.2fx the bare window (CPU %.2fx)\n", w / b, wc / bc}'
