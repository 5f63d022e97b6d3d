#!/usr/bin/env bash
# korvane-sandbox under load beside a fixed-answer yardstick: nginx (one
# worker) answering every POST with one fixed SendText answer. Each server
# is pinned to one CPU, the load (korvane-bench load) to others; SendText
# from 1, 8 and 64 keep-alive connections against nginx, the sandbox in
# memory and the sandbox with a store file, then the inbox listing beside
# the message listing (GET /api/v1/inbox and /api/v1/messages, both holding
# the same number of entries, on the sandbox in memory). Prints each figure
# with its ratio to the yardstick of the same run, and the server's CPU per
# answer.
#
#   tests/bench/sandbox.sh BUILD_DIR [SECONDS] [CONNECTIONS]
#
# SECONDS per figure (default 4), CONNECTIONS a comma list (default
# 1,8,64). SERVER_CPU (default the last CPU this shell may use) is the
# servers' CPU, CLIENT_CPUS (default the others) the load's. Without nginx
# (scripts/install-deps.sh --bench installs it) the sandbox's figures come
# alone. Exits 1 when a request failed or a server did not start.
set -uo pipefail
build=${1:?usage: sandbox.sh BUILD_DIR [SECONDS] [CONNECTIONS]}
seconds=${2:-4}
connections=${3:-1,8,64}
bench=$build/tests/bench/korvane-bench
sandbox=$build/tools/sandbox/korvane-sandbox
# The CPUs this shell may use: the last for the servers, the others for the load.
cpus=$(python3 -c 'import os; print(" ".join(str(c) for c in sorted(os.sched_getaffinity(0))))')
server_cpu=${SERVER_CPU:-${cpus##* }}
if [ -z "${CLIENT_CPUS:-}" ]; then
    CLIENT_CPUS=$(tr ' ' '\n' <<<"$cpus" | grep -vx "$server_cpu" | paste -sd, -)
    [ -n "$CLIENT_CPUS" ] || CLIENT_CPUS=$server_cpu
fi

work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failed=0

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the sandbox pinned, its log in a file; sets url, base and pid.
start_sandbox() {
    local log=$work/sandbox-$RANDOM.log line="" i
    taskset -c "$server_cpu" "$sandbox" --port 0 --balance 100000000 "$@" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    for ((i = 0; i < 200; i++)); do
        line=$(head -n 1 "$log")
        [[ $line == *"listening on "* ]] && break
        sleep 0.05
    done
    [[ $line == *"listening on "* ]] || { echo "sandbox did not start: $line"; exit 1; }
    url=${line##* }
    base=${url%/send.asmx}
}

stop() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# korvane-bench load's lines for URL, with its options; keeps them in $out.
load() {
    local target=$1
    shift
    out=$(taskset -c "$CLIENT_CPUS" "$bench" load "$target" --seconds "$seconds" "$@") || failed=1
    echo "$out"
}

# "rate p99 cpu" of the line for N connections in $2.
figures() {
    awk -v n="$1" '
        $0 ~ (", " n " keep-alive connection") {
            for (i = 1; i <= NF; i++) {
                if ($(i + 1) == "successful") rate = $i
                if ($i == "p99") p99 = $(i + 1)
                if ($i == "CPU") cpu = $(i + 1)
            }
            print rate, p99, (cpu == "" ? "-" : cpu)
        }' <<<"$2"
}

declare -A rate p99 cpu
record() {  # record NAME (from $out)
    local n
    for n in ${connections//,/ }; do
        read -r "rate[$1,$n]" "p99[$1,$n]" "cpu[$1,$n]" < <(figures "$n" "$out")
    done
}

echo "servers on CPU $server_cpu, the load on CPUs $CLIENT_CPUS, $seconds s per figure"

# The yardstick: nginx with one worker and the answer a send gets, fixed.
have_nginx=0
if command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ]; then
    have_nginx=1
    nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
    port=$(free_port)
    answer='<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body><SendTextResponse xmlns="http://velmora.de/"><SendTextResult>OK JobId=1001 Recipients=1 Cost=0.09 Balance=99999999.91</SendTextResult></SendTextResponse></soap:Body></soap:Envelope>'
    mkdir -p "$work/nginx/logs"
    cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log stderr warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$port;
    location / { default_type "text/xml; charset=utf-8"; return 200 '$answer'; }
  }
}
EOF
    taskset -c "$server_cpu" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e stderr \
        2>"$work/nginx/stderr" &
    nginx_pid=$!
    pids+=("$nginx_pid")
    for ((i = 0; i < 100; i++)); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        sleep 0.05
    done
    echo "== nginx, fixed answer"
    load "http://127.0.0.1:$port/send.asmx" --connections "$connections" --server-pid "$nginx_pid"
    record nginx
    stop "$nginx_pid"
else
    echo "== nginx not found: the sandbox's figures come without the yardstick"
fi

echo "== korvane-sandbox in memory"
start_sandbox
load "$url" --connections "$connections" --server-pid "$pid"
record memory
stop "$pid"

echo "== korvane-sandbox with a store file"
start_sandbox --db "$work/store.db"
load "$url" --connections "$connections" --server-pid "$pid"
record disk
stop "$pid"

# Both listings hold `keep` entries: the sends fill the messages, a file of
# received SMS the inbox.
keep=100
for ((i = 0; i < keep; i++)); do
    echo "{\"from\": \"+49170$((1000000 + i))\", \"text\": \"Antwort $i: ja, passt\"}"
done >"$work/inbox.jsonl"
start_sandbox --keep "$keep" --inbox-file "$work/inbox.jsonl"
taskset -c "$CLIENT_CPUS" "$bench" load "$url" --connections 1 --seconds 0.2 >/dev/null || failed=1
listing=${connections##*,}
[ "$listing" -gt 8 ] && listing=8
echo "== listings of $keep entries, $listing connections"
load "$base/api/v1/messages?limit=$keep" --get --connections "$listing" --server-pid "$pid"
read -r messages_rate _ messages_cpu < <(figures "$listing" "$out")
load "$base/api/v1/inbox?limit=$keep" --get --connections "$listing" --server-pid "$pid"
read -r inbox_rate _ inbox_cpu < <(figures "$listing" "$out")
stop "$pid"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
echo
echo "== summary (answers/s, p99 ms, server CPU us per answer; ratio to nginx in this run)"
printf '%-12s %-20s %-34s %-34s\n' connections nginx "sandbox in memory" "sandbox with a store file"
for n in ${connections//,/ }; do
    ng="-"
    [ $have_nginx = 1 ] && ng="${rate[nginx,$n]}"
    mem="${rate[memory,$n]} p99 ${p99[memory,$n]} cpu ${cpu[memory,$n]}"
    dsk="${rate[disk,$n]} p99 ${p99[disk,$n]} cpu ${cpu[disk,$n]}"
    if [ $have_nginx = 1 ]; then
        mem="$mem ($(ratio "${rate[memory,$n]}" "$ng"))"
        dsk="$dsk ($(ratio "${rate[disk,$n]}" "$ng"))"
        ng="$ng p99 ${p99[nginx,$n]}"
    fi
    printf '%-12s %-20s %-34s %-34s\n' "$n" "$ng" "$mem" "$dsk"
done
echo "inbox listing $inbox_rate/s (cpu $inbox_cpu us), message listing $messages_rate/s (cpu $messages_cpu us): $(ratio "$inbox_rate" "$messages_rate")"
exit $failed
