#!/usr/bin/env bash
# korvane-cli --batch over one connection and over eight against one
# korvane-sandbox that waits LATENCY ms before each answer (a slow network's
# round trip): CALLS SendText lines each way, every line checked as answered
# once by the sandbox's message list; prints both times and their ratio
# (the aim: eight connections in at most 1/6 of one connection's time).
#
#   tests/bench/cli_parallel.sh BUILD_DIR [CALLS] [LATENCY_MS] [N]
set -euo pipefail
build=${1:?usage: cli_parallel.sh BUILD_DIR [CALLS] [LATENCY_MS] [N]}
calls=${2:-2000}
latency=${3:-50}
parallel=${4:-8}
cli=$build/tools/cli/korvane-cli
scratch=$(mktemp -d)
sandbox=
trap '[[ -n $sandbox ]] && kill "$sandbox" 2>/dev/null; rm -rf "$scratch"' EXIT
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

"$build/tools/sandbox/korvane-sandbox" --port 0 --balance 10000000 --keep $((2 * calls)) \
    --latency "$latency" >"$scratch/out" 2>&1 &
sandbox=$!
for _ in $(seq 100); do grep -q listening "$scratch/out" 2>/dev/null && break; sleep 0.05; done
endpoint=$(sed -n 's/^korvane-sandbox listening on \(http[^ ]*\)$/\1/p' "$scratch/out")
api=${endpoint%/send.asmx}/api/v1
printf 'demo\n' >"$scratch/pw"
now() { date +%s.%N; }

# One run of the batch with --parallel $1 (texts tagged $2): its seconds;
# every line answered, and the sandbox received each text once.
run() {
    local n=$1 tag=$2 t0 t1
    for ((i = 0; i < calls; i++)); do
        printf '{"operation":"SendText","params":{"User":"demo","Recipient":"+49170%07d","SMSText":"%s %d"}}\n' \
            "$i" "$tag" "$i"
    done >"$scratch/batch"
    t0=$(now)
    "$cli" --endpoint "$endpoint" --password-file "$scratch/pw" --parallel "$n" \
        --batch "$scratch/batch" >"$scratch/lines"
    t1=$(now)
    [[ $(grep -c '"result":"OK JobId=' "$scratch/lines") == "$calls" ]] ||
        { echo "parallel $n: not every line answered" >&2; exit 1; }
    curl -sf "$api/messages?limit=10000&text=$tag" >"$scratch/list"
    local texts
    texts=$(grep -o "\"text\":\"$tag [0-9]*\"" "$scratch/list" | sort | uniq | wc -l)
    local all
    all=$(grep -o "\"text\":\"$tag [0-9]*\"" "$scratch/list" | wc -l)
    [[ $texts == "$calls" && $all == "$calls" ]] ||
        { echo "parallel $n: the sandbox holds $all messages, $texts different, not $calls" >&2; exit 1; }
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

one=$(run 1 serial)
many=$(run "$parallel" parallel)
echo "$calls SendText lines, sandbox --latency $latency ms:"
echo "  --parallel 1: $one s"
echo "  --parallel $parallel: $many s"
awk -v a="$one" -v b="$many" -v n="$parallel" 'BEGIN {
    printf "ratio parallel %d / parallel 1: %.3f (1/%.1f; aim at most 1/6)\n", n, b / a, a / b }'
