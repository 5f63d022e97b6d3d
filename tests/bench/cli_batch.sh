#!/usr/bin/env bash
# korvane-cli's calls per second three ways against one korvane-sandbox:
# a --batch of CALLS SendText lines over one connection, a loop of single
# korvane-cli calls (CALLS/10 of them), and raw libcurl posting SendText
# requests on one keep-alive connection (korvane-bench load). Rounds are
# interleaved; prints each round, the medians and the ratios to raw libcurl.
#
#   tests/bench/cli_batch.sh BUILD_DIR [CALLS] [ROUNDS]
set -euo pipefail
build=${1:?usage: cli_batch.sh BUILD_DIR [CALLS] [ROUNDS]}
calls=${2:-1000}
rounds=${3:-5}
cli=$build/tools/cli/korvane-cli
bench=$build/tests/bench/korvane-bench
scratch=$(mktemp -d)
trap 'kill $sandbox 2>/dev/null; rm -rf "$scratch"' EXIT
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

"$build/tools/sandbox/korvane-sandbox" --port 0 --balance 10000000 --keep 100 >"$scratch/out" 2>&1 &
sandbox=$!
for _ in $(seq 100); do grep -q listening "$scratch/out" 2>/dev/null && break; sleep 0.05; done
endpoint=$(sed -n 's/^korvane-sandbox listening on \(http[^ ]*\)$/\1/p' "$scratch/out")
printf 'demo\n' >"$scratch/pw"
for ((i = 0; i < calls; i++)); do
    printf '{"operation":"SendText","params":{"User":"demo","Recipient":"+49170%07d","SMSText":"Nachricht %d"}}\n' "$i" "$i"
done >"$scratch/batch"
now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.0f", n / (b - a) }'; }

singles=$((calls / 10))
batch_rates=() loop_rates=() raw_rates=()
for ((r = 1; r <= rounds; r++)); do
    t0=$(now)
    "$cli" --endpoint "$endpoint" --password-file "$scratch/pw" --batch "$scratch/batch" >"$scratch/lines"
    t1=$(now)
    [[ $(grep -c '"result"' "$scratch/lines") == "$calls" ]] || { echo "batch failed"; exit 1; }
    batch_rates+=("$(rate "$calls" "$t0" "$t1")")

    t0=$(now)
    for ((i = 0; i < singles; i++)); do
        "$cli" --endpoint "$endpoint" --password-file "$scratch/pw" SendText User=demo \
            Recipient=+491700000000 SMSText=x >/dev/null
    done
    t1=$(now)
    loop_rates+=("$(rate "$singles" "$t0" "$t1")")

    # The same account's user and password as the bench's recorded request,
    # so every post is a send; the bench exits non-zero when any failed.
    raw=$("$bench" load "$endpoint" --connections 1 --seconds 1 |
        sed -n 's/.*: \([0-9]*\) successful sends\/s.*/\1/p')
    [[ -n $raw ]] || { echo "korvane-bench load gave no rate"; exit 1; }
    raw_rates+=("$raw")
    echo "round $r: batch ${batch_rates[-1]}/s, single calls ${loop_rates[-1]}/s, raw libcurl $raw/s"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mb=$(median "${batch_rates[@]}") ml=$(median "${loop_rates[@]}") mr=$(median "${raw_rates[@]}")
echo "median calls/s: batch $mb, single calls $ml, raw libcurl $mr"
awk -v b="$mb" -v l="$ml" -v r="$mr" 'BEGIN {
    printf "ratios: batch/raw %.2f, single/raw %.3f, batch/single %.1f\n", b / r, l / r, b / l }'
